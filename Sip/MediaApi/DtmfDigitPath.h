// The keypad-digit path of an RTP channel: received telephone events and in-band tones go to
// the channel's digit ring; digits are sent as RFC 2833 events.
#pragma once
#include "DtmfDetector.h"
#include "DtmfEvents.h"
#include "Hrtp.h"

#include <memory>

class TagDtmfPath : public TagDigitPath, private media::DtmfSendPort {
public:
    // telephoneEvent below 1: digits are detected in the audio and none can be sent.
    TagDtmfPath(TagHrtp& rtp, int telephoneEvent);

    void OnEvent(const unsigned char* payload, int length) override;
    void OnAudio(const short* samples, int count) override;
    // 0 (without a telephone-event payload type nothing is sent).
    int SendDigits(const char* digits, int length) override;

    static std::unique_ptr<TagDigitPath> Make(TagHrtp& rtp, int telephoneEvent);

private:
    void SetDigitSending(bool on) override;
    void WaitMs(int ms) override;
    void AdvanceTimestamp(uint32_t units) override;
    void SendEvent(const uint8_t* payload, int len, int payloadType, uint32_t tsAdvance) override;

    TagHrtp& rtp_;
    const int telType_;
    std::unique_ptr<media::TagDtmfDetector> detector_;
};

// Installs TagDtmfPath as the digit path of every RTP channel started from now on.
void InstallDtmfDigitPath();
