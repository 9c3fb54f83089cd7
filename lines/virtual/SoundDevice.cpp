/*
 * Opens a sound device by name and moves 16-bit samples through it: names starting with "file:"
 * are backed by WAV files, all others go to ALSA. An empty name argument falls back to the
 * program-wide default, which is read under g_nameLock. File devices sleep after a transfer so
 * that callers see the timing of a real card; with ALSA the blocking calls set the pace. Play
 * devices on the same path share one FileSink, whose own lock keeps their blocks whole.
 */
#include "SoundDevice.h"

#include "Clock.h"
#include "FileName.h"
#include "LeBytes.h"
#include "G711.h"
#include "MediaApi/WavReader.h"

#include <alsa/asoundlib.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_nameLock;
std::string g_outName = "default";
std::string g_inName = "default";

constexpr char kFilePrefix[] = "file:";
// Searching backwards from position 0 can match only at the start, so this is a prefix test.
bool IsFileDevice(const std::string& name) { return name.rfind(kFilePrefix, 0) == 0; }
// sizeof counts the terminating zero, hence the -1: five characters are cut, and "file:/tmp/a.wav"
// leaves "/tmp/a.wav" to resolve.
std::string FilePath(const std::string& name) { return plat::ResolvePath(name.substr(sizeof kFilePrefix - 1)); }


// Sleeps until `frames` frames at `rate` have passed since `startMs`: the pace of a real card.
void PaceTo(int64_t startMs, uint64_t frames, int rate) {
    // Due times count from the start, not from the previous call, so small sleep errors do not add
    // up. At 8000 Hz, 160 frames are due 20 ms after startMs and 320 frames after 40 ms. A caller
    // that is already late is not delayed.
    const int64_t due = startMs + int64_t(frames * 1000 / uint64_t(rate));
    const int64_t now = plat::NowMs();
    if (due > now) plat::SleepMs(due - now);
}

// ---------------------------------------------------------------- file: play device

// One WAV file that every play device of the same path appends to, so that a process's plays
// follow each other in it as they would on a speaker. Its header is kept current after each
// write, so the file is complete at any moment. It stays open for the life of the process.
class FileSink {
public:
    // The first opening of a path empties the file and sets the format in its header; later
    // openings receive the same sink and append. The static lock covers lookup and creation
    // together, so two threads cannot both create the file.
    static std::shared_ptr<FileSink> Get(const std::string& path, const SoundFormat& fmt, std::string* err) {
        static std::mutex lock;
        static std::map<std::string, std::shared_ptr<FileSink>> sinks;
        std::lock_guard<std::mutex> g(lock);
        auto& s = sinks[path];
        if (!s) {
            FILE* f = std::fopen(path.c_str(), "wb");
            if (!f) {
                if (err) *err = "cannot create " + path;
                // The lookup above has already inserted an empty entry, which is removed here. s
                // refers to that entry and must not be used afterwards.
                sinks.erase(path);
                return nullptr;
            }
            // The constructor is private, so std::make_shared could not call it.
            s.reset(new FileSink(f, fmt));
        }
        return s;
    }
    ~FileSink() { std::fclose(f_); }

    bool Append(const int16_t* samples, size_t count) {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<uint8_t> bytes(count * 2);
        for (size_t i = 0; i < count; ++i) PutLe16(&bytes[2 * i], uint16_t(samples[i]));
        // WriteHeader leaves the file position just behind the header, so each block must seek to
        // the end first or it would overwrite the earliest samples.
        if (std::fseek(f_, 0, SEEK_END) != 0 || std::fwrite(bytes.data(), 1, bytes.size(), f_) != bytes.size())
            return false;
        // Counted only after the whole block is written, so the header does not announce samples
        // from a failed write.
        dataBytes_ += uint32_t(bytes.size());
        return WriteHeader() && std::fflush(f_) == 0;
    }

private:
    // Writing the header at once reserves its 44 bytes, and the first samples appended at the end
    // then land behind it.
    FileSink(FILE* f, const SoundFormat& fmt) : f_(f), fmt_(fmt) { WriteHeader(); }

    bool WriteHeader() {
        uint8_t h[44];
        std::memcpy(h, "RIFF", 4);
        // 36 is the header without the 8 bytes of RIFF tag and size: 4 for "WAVE", 24 for the
        // format chunk and 8 for the data chunk header.
        PutLe32(h + 4, 36 + dataBytes_);
        std::memcpy(h + 8, "WAVEfmt ", 8);
        PutLe32(h + 16, 16);
        PutPcm16Format(h + 20, uint32_t(fmt_.rate), uint16_t(fmt_.channels));
        std::memcpy(h + 36, "data", 4);
        PutLe32(h + 40, dataBytes_);
        return std::fseek(f_, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof h, f_) == sizeof h;
    }

    std::mutex lock_;
    FILE* f_;
    SoundFormat fmt_;
    uint32_t dataBytes_ = 0;
};

class FileOut : public SoundOut {
public:
    FileOut(std::shared_ptr<FileSink> sink, const SoundFormat& fmt) : sink_(std::move(sink)), fmt_(fmt) {}
    bool Write(const int16_t* samples, size_t frames) override {
        // The sink counts single samples, not frames: 160 stereo frames are 320 samples.
        if (!sink_->Append(samples, frames * size_t(fmt_.channels))) return false;
        frames_ += frames;
        PaceTo(startMs_, frames_, fmt_.rate);
        return true;
    }

private:
    std::shared_ptr<FileSink> sink_;
    SoundFormat fmt_;
    // The pace runs from the opening of this device, independent of how much other devices have
    // already put into the shared sink.
    int64_t startMs_ = plat::NowMs();
    uint64_t frames_ = 0;
};

// ---------------------------------------------------------------- file: capture device

// Reads the file from its start at each opening; past its end the microphone is silent.
class FileIn : public SoundIn {
public:
    explicit FileIn(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
    bool Read(int16_t* out, size_t frames) override {
        // Zeros replace the samples once the file is used up, so reading goes on at the same pace
        // and does not report an end.
        for (size_t i = 0; i < frames; ++i) out[i] = pos_ < samples_.size() ? samples_[pos_++] : 0;
        frames_ += frames;
        // The fixed rate holds because OpenFileIn refuses formats other than 8000 Hz mono.
        PaceTo(startMs_, frames_, 8000);
        return true;
    }

private:
    std::vector<int16_t> samples_;
    size_t pos_ = 0;
    int64_t startMs_ = plat::NowMs();
    uint64_t frames_ = 0;
};

std::unique_ptr<SoundIn> OpenFileIn(const std::string& path, const SoundFormat& fmt, std::string* err) {
    if (fmt.rate != 8000 || fmt.channels != 1) {
        if (err) *err = "a file microphone gives 8000 Hz mono only";
        return nullptr;
    }
    const media::WavAudio wav = media::LoadWavFile(path);
    // A negative format means the load failed, and its value goes into the message. 16-bit linear
    // audio is accepted even when Playable() is false, because it is converted to samples here.
    if (wav.format < 0 || (!wav.Playable() && wav.format != media::kWavLinear16)) {
        if (err) *err = "cannot read " + path + " (" + std::to_string(wav.format) + ")";
        return nullptr;
    }
    return std::make_unique<FileIn>(AudioToLinear(wav.audio, wav.format == media::kWavAlaw));
}

// ---------------------------------------------------------------- ALSA

struct PcmCloser {
    void operator()(snd_pcm_t* p) const { snd_pcm_close(p); }
};
using Pcm = std::unique_ptr<snd_pcm_t, PcmCloser>;

Pcm OpenPcm(const std::string& name, snd_pcm_stream_t dir, const SoundFormat& fmt, std::string* err) {
    snd_pcm_t* raw = nullptr;
    int r = snd_pcm_open(&raw, name.c_str(), dir, 0);
    // The handle is owned before the parameters are set, so a failure there closes it on return.
    // After a failed open raw is still null, and the deleter does not run.
    Pcm pcm(raw);
    if (r >= 0) {
        // 200 ms of device buffer: a stop is heard within that time.
        r = snd_pcm_set_params(raw, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, unsigned(fmt.channels),
                               unsigned(fmt.rate), 1, 200000);
    }
    if (r < 0) {
        if (err) *err = name + ": " + snd_strerror(r);
        return nullptr;
    }
    return pcm;
}

class AlsaOut : public SoundOut {
public:
    AlsaOut(Pcm pcm, int channels) : pcm_(std::move(pcm)), channels_(channels) {}
    // Drop discards what is still queued, so a caller that wants the end of the sound heard must
    // call Drain first. It runs before the pcm_ member closes the handle.
    ~AlsaOut() override { snd_pcm_drop(pcm_.get()); }
    bool Write(const int16_t* samples, size_t frames) override {
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_.get(), samples, frames);
            // Recovery handles an underrun or a suspended device and returns 0 on success. The
            // loop then advances by nothing and offers the same samples again; other errors come
            // back negative and end the write.
            if (n < 0) n = snd_pcm_recover(pcm_.get(), int(n), 1);
            if (n < 0) return false;
            // ALSA counts frames while the pointer counts samples: 100 frames accepted in stereo
            // move it by 200. A partial write continues from there.
            samples += size_t(n) * size_t(channels_);
            frames -= size_t(n);
        }
        return true;
    }
    void Drain() override { snd_pcm_drain(pcm_.get()); }

private:
    Pcm pcm_;
    int channels_;
};

class AlsaIn : public SoundIn {
public:
    AlsaIn(Pcm pcm, int channels) : pcm_(std::move(pcm)), channels_(channels) {}
    ~AlsaIn() override { snd_pcm_drop(pcm_.get()); }
    bool Read(int16_t* samples, size_t frames) override {
        // The call returns true only when the whole buffer is filled. After a recovered overrun n
        // is 0, so filling resumes at the same place.
        while (frames > 0) {
            snd_pcm_sframes_t n = snd_pcm_readi(pcm_.get(), samples, frames);
            if (n < 0) n = snd_pcm_recover(pcm_.get(), int(n), 1);
            if (n < 0) return false;
            samples += size_t(n) * size_t(channels_);
            frames -= size_t(n);
        }
        return true;
    }

private:
    Pcm pcm_;
    int channels_;
};

}  // namespace

std::vector<int16_t> AudioToLinear(const std::vector<uint8_t>& audio, bool alaw) {
    std::vector<int16_t> samples;
    if (alaw) {
        samples.reserve(audio.size());
        for (uint8_t b : audio) samples.push_back(g711::AlawToLinear(b));
    } else {
        samples.reserve(audio.size() / 2);
        // Bytes are paired low byte first, and the bound drops an odd last byte: 5 bytes give 2
        // samples.
        for (size_t i = 0; i + 1 < audio.size(); i += 2) samples.push_back(int16_t(audio[i] | audio[i + 1] << 8));
    }
    return samples;
}

void SetSoundDevices(const std::string& out, const std::string& in) {
    std::lock_guard<std::mutex> g(g_nameLock);
    // An empty argument keeps the current name, so one direction can be changed alone.
    if (!out.empty()) g_outName = out;
    if (!in.empty()) g_inName = in;
}

std::string SoundOutDevice() {
    std::lock_guard<std::mutex> g(g_nameLock);
    return g_outName;
}

std::string SoundInDevice() {
    std::lock_guard<std::mutex> g(g_nameLock);
    return g_inName;
}

std::unique_ptr<SoundOut> OpenSoundOut(const SoundFormat& fmt, std::string* err, const std::string& name) {
    // The default is copied when the device is opened, so a later SetSoundDevices affects only
    // devices opened after it.
    const std::string dev = name.empty() ? SoundOutDevice() : name;
    if (IsFileDevice(dev)) {
        auto sink = FileSink::Get(FilePath(dev), fmt, err);
        return sink ? std::make_unique<FileOut>(std::move(sink), fmt) : nullptr;
    }
    Pcm pcm = OpenPcm(dev, SND_PCM_STREAM_PLAYBACK, fmt, err);
    return pcm ? std::make_unique<AlsaOut>(std::move(pcm), fmt.channels) : nullptr;
}

std::unique_ptr<SoundIn> OpenSoundIn(const SoundFormat& fmt, std::string* err, const std::string& name) {
    const std::string dev = name.empty() ? SoundInDevice() : name;
    if (IsFileDevice(dev)) return OpenFileIn(FilePath(dev), fmt, err);
    Pcm pcm = OpenPcm(dev, SND_PCM_STREAM_CAPTURE, fmt, err);
    return pcm ? std::make_unique<AlsaIn>(std::move(pcm), fmt.channels) : nullptr;
}
