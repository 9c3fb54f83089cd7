// Temporary folder and WAV helpers of the sound-card tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

// Gives a test its own temporary folder, deleted with its contents when the object goes, and
// builds and reads WAV files as byte strings. Samples pass through Pcm16 into Wav, and Write puts
// the result on disk for the code being tested; afterwards Read fetches an output file and
// WavSamples turns it back into samples. A file that does not exist reads as an empty string and
// so yields no samples.
class SoundDir {
public:
    SoundDir() {
        char tmpl[] = "/tmp/hbsound_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
    }
    ~SoundDir() {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string dir_;
};

inline std::string Le16(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }
inline std::string Le32(uint32_t v) { return Le16(uint16_t(v)) + Le16(uint16_t(v >> 16)); }
inline uint32_t Get32(const std::string& s, size_t at) {
    // The bytes pass through uint8_t because a char of 0x80 or more may be negative and would
    // spread its sign over the higher bytes.
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}

inline std::string Pcm16(const std::vector<int16_t>& samples) {
    std::string out;
    for (int16_t v : samples) out += Le16(uint16_t(v));
    return out;
}

// A WAV file: the fmt chunk of fmtSize bytes (16 or more), `between` inserted before the data.
inline std::string Wav(uint16_t tag, uint32_t rate, uint16_t bits, const std::string& audio,
                       const std::string& between = "", uint32_t fmtSize = 16) {
    const uint16_t align = uint16_t(bits / 8);
    std::string fmt = Le16(tag) + Le16(1) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits);
    fmt.resize(fmtSize, '\0');
    std::string body = "WAVEfmt " + Le32(fmtSize) + fmt + between + "data" + Le32(uint32_t(audio.size())) + audio;
    // The RIFF size leaves out its own 8 bytes: 400 16-bit samples behind a 16-byte fmt chunk give
    // 36 + 800 = 836, in a file of 844 bytes.
    return "RIFF" + Le32(uint32_t(body.size())) + body;
}

inline std::vector<int16_t> Ramp(size_t n) {
    std::vector<int16_t> v(n);
    // The values start -1000, -963 and repeat only after 2000 samples, so audio that starts at the
    // wrong sample does not compare equal.
    for (size_t i = 0; i < n; ++i) v[i] = int16_t((i * 37) % 2000 - 1000);
    return v;
}

// The samples of a 16-bit WAV file (the data chunk found by walking the chunks).
inline std::vector<int16_t> WavSamples(const std::string& file) {
    std::vector<int16_t> out;
    size_t pos = 12;
    while (pos + 8 <= file.size()) {
        const uint32_t size = Get32(file, pos + 4);
        if (file.compare(pos, 4, "data") == 0) {
            // Both limits count: the chunk's stated size and the real end of the file, so a size
            // larger than the file is cut short and an odd last byte is dropped.
            for (size_t i = pos + 8; i + 1 < file.size() && i < pos + 8 + size; i += 2)
                out.push_back(int16_t(uint8_t(file[i]) | uint8_t(file[i + 1]) << 8));
            break;
        }
        pos += 8 + size;
    }
    return out;
}
