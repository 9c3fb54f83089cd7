// Records the sound card's microphone into a WAV file: 16-bit linear, 8000 Hz mono, a 48-byte
// header (a 20-byte fmt chunk) whose sizes are written when the recorder closes. The capture
// runs on a thread of the recorder's own.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

class SoundIn;

class TagWaveRecord {
public:
    // Creates the file and writes the header with both sizes 0; status -1 when it cannot.
    TagWaveRecord(const std::string& file, int deviceId);
    ~TagWaveRecord();
    TagWaveRecord(const TagWaveRecord&) = delete;
    TagWaveRecord& operator=(const TagWaveRecord&) = delete;

    // 0, -1 no file, -2 no thread, -3 the capture device cannot be opened.
    int Start();
    // Ends the capture with what the device delivered so far.
    void Stop();
    // Stops, writes the sizes into the header (when anything was recorded) and closes the file.
    void Close();
    bool IsEnd() const { return ended_; }
    uint32_t BytesRecorded() const { return bytes_; }

    int status = 0;

private:
    void Run();

    FILE* file_ = nullptr;
    std::unique_ptr<SoundIn> in_;
    std::thread thread_;
    std::atomic<bool> ended_{true};
    std::atomic<bool> stopping_{false};
    std::atomic<uint32_t> bytes_{0};
};

// The recorder's header for `bytes` bytes of samples.
void WaveRecordHeader(uint8_t (&h)[48], uint32_t bytes);
