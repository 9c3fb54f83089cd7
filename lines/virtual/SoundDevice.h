// The PC's sound card as the virtual lines use it: a play device and a capture device, both
// carrying 16-bit signed linear samples. A device name is an ALSA PCM name ("default",
// "plughw:0,0", "null", ...) or "file:PATH": a WAV file written (play) or read (capture) at the
// pace of a real card, for servers without sound hardware. The names are settings of the run
// configuration (SOUND_OUT_DEVICE, SOUND_IN_DEVICE).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SoundFormat {
    int rate = 8000;
    int channels = 1;
};

class SoundOut {
public:
    virtual ~SoundOut() = default;
    // Plays frames (blocking while the device is full); false when the device failed.
    virtual bool Write(const int16_t* samples, size_t frames) = 0;
    // Waits until everything written has been heard.
    virtual void Drain() {}
};

class SoundIn {
public:
    virtual ~SoundIn() = default;
    // Fills frames with captured audio, blocking until they have been captured; false on failure.
    virtual bool Read(int16_t* samples, size_t frames) = 0;
};

// Audio bytes as the card's samples: A-law one byte per sample, else 16-bit little-endian.
std::vector<int16_t> AudioToLinear(const std::vector<uint8_t>& audio, bool alaw);

// The device names in use; empty keeps a name as it is.
void SetSoundDevices(const std::string& out, const std::string& in);
std::string SoundOutDevice();
std::string SoundInDevice();

// Open the named device (or the configured one when name is empty); null with *err set when it
// cannot be opened.
std::unique_ptr<SoundOut> OpenSoundOut(const SoundFormat& fmt, std::string* err, const std::string& name = {});
std::unique_ptr<SoundIn> OpenSoundIn(const SoundFormat& fmt, std::string* err, const std::string& name = {});
