// Plays one voice file on the sound card: a WAV file (8000 Hz mono 16-bit or 8-bit linear, A-law
// or mu-law, the format from the file's own header), a headerless A-law file, or a Dialogic ADPCM ".VOX"
// file, which is first converted into a WAV file beside it. The play runs on a thread of the
// player's own; the line's thread polls IsEnd.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class SoundOut;

class TagWavePlay {
public:
    // Opens file (a file-system path) and starts playing it startOffset bytes into its audio;
    // loop sets the loop flag before the play starts (a short file may end before SetLoop).
    // status: 0, -1 the file cannot be opened, -2 less than 100 bytes of audio, -3 the sound
    // device cannot be opened.
    TagWavePlay(const std::string& file, int volume, int deviceId, int unused, int startOffset, bool loop = false);
    ~TagWavePlay();
    TagWavePlay(const TagWavePlay&) = delete;
    TagWavePlay& operator=(const TagWavePlay&) = delete;

    // Stops the current play and plays another file: 0, -2 not opened or no device, -3 less than
    // 100 bytes of audio.
    int Open(const std::string& file, int volume, int unused, int startOffset, bool loop = false);
    // Stops the play and waits for its end.
    void Stop();
    bool IsEnd() const { return ended_; }
    // Percent of full volume (above 100 counts as 100): 0, or -1 without a device.
    int SetVolume(unsigned percent);
    int Volume() const { return volume_; }
    // When set, the play starts again at the start of the audio when it reaches the end.
    void SetLoop(bool on) { loop_ = on; }

    int status = 0;

private:
    // 0, -1 not opened, -2 too short or not playable, -3 no device.
    int Start(const std::string& file, int volume, int startOffset, bool loop);
    void Run();

    std::unique_ptr<SoundOut> out_;
    std::vector<int16_t> samples_;
    size_t startSample_ = 0;
    std::thread thread_;
    std::atomic<bool> ended_{true};
    std::atomic<bool> stop_{false};
    std::atomic<bool> loop_{false};
    std::atomic<int> volume_{100};
};

// For a name ending in ".VOX" (any case): 1 with wavName = the name followed by ".wav", converted
// anew when that file is missing or older than the .VOX file. Otherwise 0.
int PrepareVoxFile(const std::string& file, std::string& wavName);
// Decodes a Dialogic 4-bit ADPCM file into a 16-bit linear WAV file (46-byte header): 0, -1 the
// VOX file cannot be opened, -2 the WAV file cannot be written.
int VoxToWav(const std::string& vox, const std::string& wav);
