// The program's own voice-file processing, without the media engine: reading 8000 Hz voice files
// (WAV A-law, mu-law or 16-bit PCM, or raw A-law), finding the stretches of speech in a recording
// and trimming the silence around them, loading with a volume or automatic gain, mixing two
// voices, and appending voices to a growing WAV file. Paths are file-system paths (already
// through plat::ResolvePath).
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// An open file that closes itself.
struct VocFileCloser {
    void operator()(FILE* f) const {
        if (f) std::fclose(f);
    }
};
using VocFilePtr = std::unique_ptr<FILE, VocFileCloser>;
inline VocFilePtr OpenVocFile(const std::string& path, const char* mode) {
    return VocFilePtr(std::fopen(path.c_str(), mode));
}

enum VocFormat : int { kVocAlaw = 0, kVocUlaw = 1, kVocPcm16 = 2 };

// Audio bytes of a voice file and their format.
struct VocData {
    int format = kVocAlaw;
    std::vector<uint8_t> bytes;
};

// Reads the audio of an open voice file, at most `capacity` bytes: a WAV file's data chunk
// (8000 Hz; A-law and mu-law of 8 bits, PCM of 16; other format tags read as A-law), or the
// whole file as raw A-law when it is not a RIFF file. False, with a log line, for a wrong rate
// or sample size.
bool ReadVoiceData(FILE* f, uint64_t capacity, VocData& out);

// The system's own 8-bit expander: the G.711 mu-law rule, applied to A-law bytes after
// XOR 0x2A (so A-law magnitudes come out 132 lower than G.711's); the speech threshold and the
// gain rules are measured with these values.
int16_t G711Expand(uint8_t b, bool alaw);

// One stretch of speech: `frames` frames of 20 samples from sample `start` to `end`.
struct VocUnit {
    int frames = 0;
    int start = 0;
    int end = 0;
};
constexpr int kVocFrame = 20;
constexpr int kVoicedEnergy = 450;  // mean absolute sample of a voiced frame
constexpr int kMinUnitFrames = 21;

std::vector<VocUnit> FindVoiceUnits(const uint8_t* data, size_t n, int format);

// Trims the silence before the first and after the last stretch of speech, through "<path>.tmp"
// renamed over the file: the number of stretches less one; -2 nothing to trim (no speech, a file
// that cannot be read or is under 1000 bytes), -3 data shorter than the stretches, -4 the
// temporary file cannot be written. On failure the file stays as it was.
int TrimVoiceFile(const std::string& path);

// A voice file as 16-bit samples. A volume below 0.0001 switches on the automatic gain (8-bit
// sources only); 16-bit PCM sources are taken unchanged.
class VocSamples {
public:
    VocSamples(const std::string& path, double volume);
    bool Loaded() const { return loaded_; }
    int Format() const { return format_; }
    std::vector<int16_t>& Samples() { return samples_; }
    // 44-byte header WAV: 16-bit PCM for a PCM source, A-law otherwise. 0, or -1.
    int Write(const std::string& path) const;

private:
    void GainPass(const std::string& path);
    bool loaded_ = false;
    int format_ = kVocAlaw;
    std::vector<int16_t> samples_;
};

constexpr int kVocClip = 32467;
inline int16_t ClipVoc(long v) { return int16_t(v > kVocClip ? kVocClip : v < -kVocClip ? -kVocClip : v); }

// The factor for a stretch whose loudest 160-sample block sums to `peak`: -2 lower to two
// thirds, 1 leave, 2..10 raise.
int AutoGainFactor(long peak);

// Mixes the second voice into the first from `offsetMs` on (a negative offset counts as 0), or
// the first into the second when the second is the longer; the longer carries the result into
// `out`. 0, or -1 when a voice cannot be loaded or the output cannot be written.
int MixVoiceFiles(const std::string& first, double v1, int offsetMs, const std::string& second, double v2,
                  const std::string& out);

// Appends a voice's audio to `out` (open for reading and writing) and keeps its WAV header up to
// date. An empty output gets a 46-byte header in the voice's format (A-law for a raw voice);
// later voices are converted to the output's format. 0, or -1 when the voice cannot be read.
int AppendVoiceFile(FILE* out, const std::string& voicePath);
// Same, from audio already in memory (a cached voice image).
int AppendVoiceImage(FILE* out, const uint8_t* image, size_t size, const std::string& name);
