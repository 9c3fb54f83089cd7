// The WAV reader over arbitrary file images, from memory and from a file: both give the same
// result, and only a playable format comes with audio.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "WavReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace media;
    static const int fd = ::memfd_create("fuzz.wav", 0);  // a regular file kept in memory
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::unique_ptr<uint8_t[]> image(new uint8_t[size]);  // exact size: overreads show
    if (size) std::memcpy(image.get(), data, size);
    const WavAudio mem = ParseWav(image.get(), size);
    if (mem.Playable() && mem.format != kWavAlaw && mem.format != kWavLinear16) __builtin_trap();
    if (mem.audio.size() > size) __builtin_trap();

    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size)) return 0;
    const WavAudio file = LoadWavFile(path);
    if (file.format != mem.format || file.audio != mem.audio) __builtin_trap();
    return 0;
}
