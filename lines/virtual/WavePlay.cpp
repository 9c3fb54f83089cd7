/*
 * Loads a voice file whole, converts it to 16-bit samples and feeds them to the sound card from a
 * thread. Start stops any earlier play, turns a .vox name into its converted WAV, loads the
 * samples, opens the device and only then launches Run. The sample buffer is written only while no
 * play thread runs, so it needs no lock; stop, loop, volume and end pass between threads as
 * atomics. The second half decodes ADPCM into a WAV file in pieces.
 */
#include "WavePlay.h"

#include "LeBytes.h"
#include "ProgramLog.h"
#include "SoundDevice.h"
#include "G711.h"
#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

namespace {

// The last bytes of a headerless file are not audio.
constexpr long kHeaderlessTail = 90;
constexpr size_t kMinAudioBytes = 100;
constexpr size_t kChunkFrames = 160;  // 20 ms per write


bool ReadWhole(const std::string& path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return true;
}

// How the bytes of a voice's audio carry its samples.
enum class Coding { Alaw, Ulaw, Pcm8, Pcm16 };

// The coding of a RIFF voice the card can play: 8000 Hz mono, 16-bit or unsigned 8-bit linear,
// 8-bit A-law or 8-bit mu-law (every layout this program writes). False for anything else.
bool CardCoding(const wav::Layout& w, Coding& coding) {
    if (!w.haveFmt || w.dataBeforeFmt || w.fmt.rate != 8000 || w.fmt.channels != 1) return false;
    if (w.fmt.tag == wav::kTagPcm && (w.fmt.bits == 16 || w.fmt.bits == 8))
        coding = w.fmt.bits == 16 ? Coding::Pcm16 : Coding::Pcm8;
    else if (w.fmt.tag == wav::kTagAlaw && w.fmt.bits == 8)
        coding = Coding::Alaw;
    else if (w.fmt.tag == wav::kTagUlaw && w.fmt.bits == 8)
        coding = Coding::Ulaw;
    else
        return false;
    return true;
}

// n counts bytes, so 16-bit audio gives n / 2 samples and the other codings n. Unsigned 8-bit maps
// 0 to -32768, 128 to 0 and 255 to 32512.
std::vector<int16_t> ToLinear(const uint8_t* audio, size_t n, Coding coding) {
    if (coding == Coding::Pcm16) return AudioToLinear(std::vector<uint8_t>(audio, audio + n), false);
    std::vector<int16_t> samples;
    samples.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t b = audio[i];
        if (coding == Coding::Alaw) samples.push_back(g711::AlawToLinear(b));
        else if (coding == Coding::Ulaw) samples.push_back(g711::UlawToLinear(b));
        else samples.push_back(int16_t((int(b) - 128) * 256));   // 8-bit PCM is unsigned
    }
    return samples;
}

// The file's audio as linear samples; startOffset counts bytes of the audio (one per sample but
// for 16-bit linear, two). 0, -1 not opened, -2 less than 100 bytes of playable audio.
int LoadVoice(const std::string& path, int startOffset, std::vector<int16_t>& samples, size_t& start) {
    std::vector<uint8_t> image;
    if (!ReadWhole(path, image)) return -1;
    Coding coding = Coding::Alaw;
    const uint8_t* audio = image.data();
    size_t size = 0;
    if (image.size() >= 4 && std::memcmp(image.data(), "RIFF", 4) == 0) {
        const wav::Layout w = wav::Walk(image.data(), image.size());
        if (!CardCoding(w, coding)) {
            LogCallMsg(("Play(): '" + path + "' is no 8000 Hz mono WAV the sound card plays").c_str());
            return -2;
        }
        if (w.haveData) {
            audio += w.dataOffset;
            size = size_t(w.dataSize);
        }
    } else if (image.size() > size_t(kHeaderlessTail)) {
        // A 190-byte file leaves exactly the 100 bytes needed; 189 bytes give 99 and -2.
        size = image.size() - kHeaderlessTail;
    }
    if (size < kMinAudioBytes) return -2;
    samples = ToLinear(audio, size, coding);
    const size_t off = startOffset > 0 ? size_t(startOffset) : 0;
    // Offset 16000 in 16-bit audio is sample 8000, one second in. An offset beyond the end is not
    // refused: Run then ends at once, or starts from 0 when looping.
    start = coding == Coding::Pcm16 ? off / 2 : off;
    return 0;
}

}  // namespace

TagWavePlay::TagWavePlay(const std::string& file, int volume, int, int, int startOffset, bool loop) {
    status = Start(file, volume, startOffset, loop);
}

TagWavePlay::~TagWavePlay() { Stop(); }

int TagWavePlay::Open(const std::string& file, int volume, int, int startOffset, bool loop) {
    const int r = Start(file, volume, startOffset, loop);
    // Renumbers Start's codes: -1 and -3 become -2, and -2 becomes -3.
    return r == -1 || r == -3 ? -2 : r == -2 ? -3 : 0;
}

int TagWavePlay::Start(const std::string& file, int volume, int startOffset, bool loop) {
    // The old thread must be gone before samples_ is replaced and thread_ assigned; assigning over
    // a joinable std::thread ends the program.
    Stop();
    out_.reset();
    std::string path = file;
    std::string wavName;
    if (PrepareVoxFile(file, wavName) == 1) path = wavName;
    const int r = LoadVoice(path, startOffset, samples_, startSample_);
    if (r == -1) {
        LogCallMsg(("Play(): cannot open '" + path + "'").c_str());
        return -1;
    }
    if (r < 0) return r;
    std::string err;
    out_ = OpenSoundOut(SoundFormat{}, &err);
    if (!out_) {
        LogCallMsg(("waveOutOpen Err. [" + err + "], id=-1").c_str());
        return -3;
    }
    // Needs out_ open, or SetVolume refuses. A negative volume becomes 0 here, because as unsigned
    // it would be huge and end up as 100.
    SetVolume(unsigned(volume < 0 ? 0 : volume));
    // Stop left stop_ true; uncleared, Run would leave at once.
    stop_ = false;
    ended_ = false;
    loop_ = loop;
    thread_ = std::thread([this] { Run(); });
    return 0;
}

void TagWavePlay::Run() {
    size_t pos = startSample_;
    std::vector<int16_t> chunk(kChunkFrames);
    while (!stop_) {
        if (pos >= samples_.size()) {
            if (!loop_) {
                // Only a natural end waits for the card to finish; a stop skips the wait.
                out_->Drain();
                break;
            }
            pos = 0;
        }
        const size_t n = std::min(kChunkFrames, samples_.size() - pos);
        const int vol = volume_;
        // Volume 50 turns 1000 into 500. The product is computed as int, and at most 100 percent
        // keeps the result within 16 bits.
        for (size_t i = 0; i < n; ++i) chunk[i] = int16_t(samples_[pos + i] * vol / 100);
        if (!out_->Write(chunk.data(), n)) {
            LogCallMsg("Play(): the sound device failed");
            break;
        }
        pos += n;
    }
    ended_ = true;
}

void TagWavePlay::Stop() {
    stop_ = true;
    // Waits out the chunk being written or the drain in progress; must not be called from the play
    // thread, which would join itself.
    if (thread_.joinable()) thread_.join();
    ended_ = true;
}

int TagWavePlay::SetVolume(unsigned percent) {
    if (!out_) return -1;
    volume_ = int(std::min(percent, 100u));
    return 0;
}

// ---------------------------------------------------------------- .VOX files

int PrepareVoxFile(const std::string& file, std::string& wavName) {
    if (file.size() <= 4 || strcasecmp(file.c_str() + file.size() - 4, ".vox") != 0) return 0;
    wavName = file + ".wav";
    struct stat vox{}, wav{};
    // With the .vox file gone the name still stands, so an earlier conversion can be played.
    if (::stat(file.c_str(), &vox) != 0) return 1;
    if (::stat(wavName.c_str(), &wav) != 0 || wav.st_mtime < vox.st_mtime) VoxToWav(file, wavName);
    return 1;
}

namespace {

const int kStepSizes[49] = {16,  17,  19,  21,  23,  25,  28,  31,  34,  37,  41,  45,   50,   55,   60,   66,  73,
                            80,  88,  97,  107, 118, 130, 143, 157, 173, 190, 209, 230,  253,  279,  307,  337, 371,
                            408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552};
const int kIndexMoves[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// Each nibble depends on the sample and step index left by the one before, so one decoder must see
// the whole file in order.
struct VoxDecoder {
    int sample = 0;
    int index = 16;
    // From the start, nibble 7 uses step 73: 9 + 73 + 36 + 18 = 136, so the sample is 136, the
    // index moves to 24 and 1360 is returned. The clamp to 12 bits keeps the tenfold value within
    // -20480 to 20470.
    int16_t Next(int nibble) {
        const int step = kStepSizes[index];
        int diff = step >> 3;
        if (nibble & 4) diff += step;
        if (nibble & 2) diff += step >> 1;
        if (nibble & 1) diff += step >> 2;
        if (nibble & 8) diff = -diff;
        sample = std::clamp(sample + diff, -2048, 2047);
        index = std::clamp(index + kIndexMoves[nibble & 7], 0, 48);
        return int16_t(sample * 10);
    }
};

void VoxHeader(uint8_t* h, uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    PutLe32(h + 4, 38 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe32(h + 16, 18);
    PutPcm16Format(h + 20, 8000, 1);
    PutLe16(h + 36, 0);
    std::memcpy(h + 38, "data", 4);
    PutLe32(h + 42, dataBytes);
}

}  // namespace

// Decoded in pieces, so that a file of any size needs little memory.
int VoxToWav(const std::string& vox, const std::string& wav) {
    FILE* in = std::fopen(vox.c_str(), "rb");
    if (!in) return -1;
    FILE* out = std::fopen(wav.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return -2;
    }
    uint8_t header[46];
    // Holds the place with zero sizes; the real header overwrites it once the total is known.
    VoxHeader(header, 0);
    bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
    VoxDecoder dec;
    uint8_t buf[16384];
    std::vector<uint8_t> pcm(sizeof buf * 4);
    uint64_t total = 0;
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0) {
        for (size_t i = 0; i < n; ++i) {
            PutLe16(&pcm[4 * i], uint16_t(dec.Next(buf[i] >> 4)));
            PutLe16(&pcm[4 * i + 2], uint16_t(dec.Next(buf[i] & 0x0F)));
        }
        ok = std::fwrite(pcm.data(), 1, 4 * n, out) == 4 * n;
        total += 4 * n;
    }
    std::fclose(in);
    // Capped so that adding 38 cannot overflow the 32-bit RIFF size.
    VoxHeader(header, uint32_t(std::min<uint64_t>(total, 0xFFFFFFFFu - 38)));
    ok = ok && std::fseek(out, 0, SEEK_SET) == 0 && std::fwrite(header, 1, sizeof header, out) == sizeof header;
    // fclose stands first so it runs even after an error, and its own failure to flush counts.
    ok = std::fclose(out) == 0 && ok;
    return ok ? 0 : -2;
}
