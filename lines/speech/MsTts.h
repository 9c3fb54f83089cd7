// The two speakers of the speech engine: TagMsTTS speaks a text into a wave file (one per line,
// used on the line's thread), TagTTS speaks one utterance on the PC's sound card through the
// line's sound-card player.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace speech {

class TagMsTTS {
public:
    TagMsTTS();
    // 0 when the engine can speak, else its negative start-up result.
    int CreateResult() const { return created_; }
    // Speaks a GBK text into a new 8 kHz wave file (format as WaveFormatOf) with the Chinese or
    // English language wrapper: 0 spoken, the creation result when there is no engine, the
    // engine's negative result, or -1 when the file cannot be written.
    int SpeakToFile(const std::string& gbk, const std::string& file, bool chinese, int format);

private:
    int created_;
};

// The sound-card player the speaker hands its audio to (the line's PC player).
class SoundCardOut {
public:
    virtual ~SoundCardOut() = default;
    // Starts playing a 16-bit 8 kHz PCM wave file without waiting: 0 started, else an error.
    virtual int Start(const std::string& wavFile) = 0;
    virtual bool Done() = 0;
    virtual void Stop() = 0;
};

class TagTTS {
public:
    // tempWav: the file the utterance is rendered into; removed when the speaker is released.
    TagTTS(SoundCardOut& out, std::string tempWav);
    ~TagTTS();   // Release: stops, removes the rendered file
    TagTTS(const TagTTS&) = delete;
    TagTTS& operator=(const TagTTS&) = delete;
    int CreateResult() const { return created_; }
    // Start speaking without waiting: 0 started, else the creation result, the engine's result
    // or the player's.
    int SpeakText(const std::string& gbk, bool chinese);
    // Speaks the GBK text of a file (path on the file system), as SSML when xml is set.
    int SpeakFile(bool xml, const std::string& file);
    bool IsDone();
    void Stop();

private:
    int Play(const std::vector<int16_t>& samples);
    SoundCardOut& out_;
    std::string temp_;
    int created_;
    bool started_ = false;
};

// A file's bytes (at most limit), or empty when it cannot be read.
std::string ReadTextFile(const std::string& path, size_t limit = 1 << 20);

}  // namespace speech
