/*
 * Captures microphone samples on its own thread and appends them to a WAV file. The constructor
 * reserves the header with zero sizes, Start opens the device and launches Run, and Close stops
 * the thread, then seeks back to write the real sizes. Run uses the file and the device while it
 * lives, so both are released only after the join.
 */
#include "WaveRecord.h"

#include "LeBytes.h"
#include "ProgramLog.h"
#include "SoundDevice.h"

#include <cstring>
#include <vector>

namespace {
constexpr size_t kChunkFrames = 320;  // 40 ms per read
}  // namespace

void WaveRecordHeader(uint8_t (&h)[48], uint32_t bytes) {
    std::memset(h, 0, sizeof h);
    std::memcpy(h, "RIFF", 4);
    // 48 header bytes less the first 8, plus the data.
    PutLe32(h + 4, 40 + bytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    // The format fields fill 16 of these 20 bytes; the memset leaves the rest zero.
    PutLe32(h + 16, 20);
    PutPcm16Format(h + 20, 8000, 1);
    std::memcpy(h + 40, "data", 4);
    PutLe32(h + 44, bytes);
}

TagWaveRecord::TagWaveRecord(const std::string& file, int) {
    file_ = std::fopen(file.c_str(), "wb");
    if (!file_) {
        LogCallMsg(("Record(): cannot create '" + file + "'").c_str());
        status = -1;
        return;
    }
    uint8_t h[48];
    WaveRecordHeader(h, 0);
    std::fwrite(h, 1, sizeof h, file_);
}

TagWaveRecord::~TagWaveRecord() { Close(); }

int TagWaveRecord::Start() {
    Stop();
    if (!file_) {
        LogCallMsg("wavFp==NULL");
        return -1;
    }
    bytes_ = 0;
    std::string err;
    in_ = OpenSoundIn(SoundFormat{}, &err);
    if (!in_) {
        LogCallMsg(("waveInOpen Err. devId=-1, mmRes=" + err).c_str());
        return -3;
    }
    // Both flags are set before the thread starts, as Run tests stopping_ first.
    ended_ = false;
    stopping_ = false;
    thread_ = std::thread([this] { Run(); });
    LogCallMsg("Rec Start...");
    return 0;
}

void TagWaveRecord::Run() {
    std::vector<int16_t> pcm(kChunkFrames);
    std::vector<uint8_t> bytes(kChunkFrames * 2);
    while (!stopping_) {
        if (!in_->Read(pcm.data(), pcm.size())) {
            LogCallMsg("Record(): the capture device failed");
            break;
        }
        for (size_t i = 0; i < pcm.size(); ++i) PutLe16(&bytes[2 * i], uint16_t(pcm[i]));
        if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
            LogCallMsg("Record(): the file cannot be written");
            break;
        }
        bytes_ += uint32_t(bytes.size());
    }
    ended_ = true;
}

void TagWaveRecord::Stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    in_.reset();
    ended_ = true;
}

void TagWaveRecord::Close() {
    Stop();
    // A second Close, such as the destructor's after an explicit one, ends here.
    if (!file_) return;
    if (bytes_ > 0) {
        uint8_t h[48];
        WaveRecordHeader(h, bytes_);
        std::fseek(file_, 0, SEEK_SET);
        std::fwrite(h, 1, sizeof h, file_);
    }
    std::fclose(file_);
    file_ = nullptr;
}
