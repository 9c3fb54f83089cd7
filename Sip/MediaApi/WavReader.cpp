#include "WavReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace media {
namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr uint32_t kRate = 8000;

bool LooksLikeId(const uint8_t* p) {
    for (int i = 0; i < 4; ++i) {
        if (p[i] < 0x20 || p[i] > 0x7E) return false;
    }
    return true;
}

}  // namespace

// Chunks are walked from the one after "RIFF....WAVE" until "data". "Fake" and any other chunk
// ("fact", "LIST", ...) are skipped; the format block comes from "fmt ". The audio is the data
// chunk when its size fits in the file, otherwise everything from the data header to the end
// (files written while recording often carry a size of 0 or 0xFFFFFFFF).
WavAudio ParseWav(const uint8_t* data, size_t size) {
    WavAudio out;
    if (size < 12 || std::memcmp(data, "RIFF", 4) != 0) {
        out.format = kWavAlaw;  // not a RIFF file: no audio is loaded, so the player is refused
        return out;
    }
    size_t pos = 12;
    bool haveFmt = false;
    while (pos + 8 <= size) {
        const uint8_t* hdr = data + pos;
        const uint32_t chunkSize = Le32(hdr + 4);
        pos += 8;
        const size_t left = size - pos;
        if (std::memcmp(hdr, "fmt ", 4) == 0) {
            if (chunkSize < 16 || left < 16) break;  // a format block too short to read
            const uint8_t* fmt = data + pos;
            const uint16_t tag = Le16(fmt);
            const uint16_t channels = Le16(fmt + 2);
            const uint32_t rate = Le32(fmt + 4);
            const uint16_t bits = Le16(fmt + 14);
            if (rate != kRate) {
                out.format = kWavBadRate;
                return out;
            }
            if (tag == 6) {
                if (bits != 8) {
                    out.format = kWavBadAlawBits;
                    return out;
                }
                out.format = kWavAlaw;
            } else if (tag == 1) {
                out.format = kWavLinear16;
            } else {
                out.format = kWavUnsupported;
                return out;
            }
            // The player sends one mono sample per 8000th of a second: stereo would play at half
            // speed and 8-bit PCM as noise.
            if (channels != 1 || (tag == 1 && bits != 16)) {
                out.format = kWavBadLayout;
                return out;
            }
            haveFmt = true;
        } else if (std::memcmp(hdr, "data", 4) == 0) {
            if (!haveFmt) {
                out.format = kWavUnsupported;
                return out;
            }
            const size_t n = (chunkSize > 0 && chunkSize <= left) ? chunkSize : left;
            out.audio.assign(data + pos, data + pos + n);
            return out;
        }
        // Skip the chunk body. RIFF pads odd sizes to a word; some writers leave the pad out,
        // which shows when only the unpadded place holds a chunk id.
        uint64_t skip = uint64_t(chunkSize) + (chunkSize & 1);
        if (chunkSize & 1) {
            const auto idAt = [&](uint64_t off) { return off + 4 <= left && LooksLikeId(data + pos + off); };
            if (idAt(chunkSize) && !idAt(chunkSize + 1ull)) skip = chunkSize;
        }
        if (skip > left) break;
        pos += size_t(skip);
    }
    if (!haveFmt) out.format = kWavUnsupported;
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
