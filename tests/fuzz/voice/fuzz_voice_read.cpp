// The program's voice-file reader, speech finder and appender over arbitrary file images: nothing is read past the image, and an appended output always describes its audio.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "VocFile.h"
#include "WavFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::unique_ptr<uint8_t[]> image(new uint8_t[size ? size : 1]);  // exact size: overreads show
    if (size) std::memcpy(image.get(), data, size);

    if (size) {
        FILE* f = ::fmemopen(image.get(), size, "rb");
        if (f) {
            VocData d;
            if (ReadVoiceData(f, size, d) && d.bytes.size() > size) __builtin_trap();
            std::fclose(f);
            const size_t width = d.format == kVocPcm16 ? 2 : 1;
            for (const VocUnit& u : FindVoiceUnits(d.bytes.data(), d.bytes.size(), d.format)) {
                if (u.start < 0 || size_t(u.end) * width > d.bytes.size() || u.frames < kMinUnitFrames) __builtin_trap();
            }
        }
    }

    static const int fd = ::memfd_create("joined.wav", 0);
    if (fd >= 0 && ::ftruncate(fd, 0) == 0) {
        FILE* out = ::fdopen(::dup(fd), "w+b");
        if (out) {
            AppendVoiceImage(out, image.get(), size, "fuzz");
            AppendVoiceImage(out, image.get(), size, "fuzz");
            std::fflush(out);
            const wav::Layout w = wav::Walk(out);
            std::fseek(out, 0, SEEK_END);
            const long end = std::ftell(out);
            if (end > 0 && (!w.riff || !w.haveData || w.dataOffset + w.dataSize != uint64_t(end))) __builtin_trap();
            std::fclose(out);
        }
    }
    return 0;
}
