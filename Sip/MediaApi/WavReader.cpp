#include "WavReader.h"

#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {

// The layout comes from the shared chunk walker; this reader takes 8000 Hz mono 16-bit PCM or
// 8-bit A-law only.
WavAudio ParseWav(const uint8_t* data, size_t size) {
    WavAudio out;
    const wav::Layout w = wav::Walk(data, size);
    if (!w.riff) {
        out.format = kWavAlaw;  // not a RIFF file: no audio is loaded, so the player is refused
        return out;
    }
    if (!w.haveFmt || w.dataBeforeFmt) {
        out.format = kWavUnsupported;
        return out;
    }
    if (w.fmt.rate != 8000) {
        out.format = kWavBadRate;
        return out;
    }
    if (w.fmt.tag == wav::kTagAlaw) {
        if (w.fmt.bits != 8) {
            out.format = kWavBadAlawBits;
            return out;
        }
        out.format = kWavAlaw;
    } else if (w.fmt.tag == wav::kTagPcm) {
        out.format = kWavLinear16;
    } else {
        out.format = kWavUnsupported;
        return out;
    }
    // The player sends one mono sample per 8000th of a second: stereo would play at half speed
    // and 8-bit PCM as noise.
    if (w.fmt.channels != 1 || (w.fmt.tag == wav::kTagPcm && w.fmt.bits != 16)) {
        out.format = kWavBadLayout;
        return out;
    }
    if (w.haveData) out.audio.assign(data + w.dataOffset, data + w.dataOffset + w.dataSize);
    return out;  // no data chunk: nothing to play
}

WavAudio LoadWavFile(const std::string& path) {
    WavAudio out;
    // Non-blocking, so that opening a FIFO does not wait for a writer; only a regular file has an
    // end the player can load up to.
    struct File {
        int fd;
        ~File() {
            if (fd >= 0) ::close(fd);
        }
    } file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    const int fd = file.fd;
    if (fd < 0) return out;
    struct stat st{};
    if (::fstat(fd, &st) != 0) return out;
    if (!S_ISREG(st.st_mode)) {
        out.format = kWavNotAFile;
        return out;
    }
    if (uint64_t(st.st_size) > kWavMaxFileBytes) {
        out.format = kWavTooLarge;
        return out;
    }
    // Up to the size seen at open: a file that keeps growing ends there.
    std::vector<uint8_t> image(size_t(st.st_size));
    size_t got = 0;
    while (got < image.size()) {
        const ssize_t n = ::read(fd, image.data() + got, std::min<size_t>(image.size() - got, 1 << 20));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    image.resize(got);
    return ParseWav(image.data(), image.size());
}

}  // namespace media
