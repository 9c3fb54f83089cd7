#include "DtmfDigitPath.h"

#include "Clock.h"
#include "EngineLog.h"

#include <string>

TagDtmfPath::TagDtmfPath(TagHrtp& rtp, int telephoneEvent) : rtp_(rtp), telType_(telephoneEvent) {
    if (telephoneEvent < 1) detector_ = std::make_unique<media::TagDtmfDetector>();
}

std::unique_ptr<TagDigitPath> TagDtmfPath::Make(TagHrtp& rtp, int telephoneEvent) {
    return std::make_unique<TagDtmfPath>(rtp, telephoneEvent);
}

void InstallDtmfDigitPath() { SetDigitPathFactory(&TagDtmfPath::Make); }

void TagDtmfPath::OnEvent(const unsigned char* payload, int length) {
    std::string digits;
    const int n = media::UncodeDtmf(payload, length, digits);
    MediaLog("UncodeDtmf", "rtp=%p", (void*)&rtp_);
    if (n > 0) {
        rtp_.PutDigits(digits.data(), n);
        MediaLog("UncodeDtmf2", "%s", digits.c_str());
    }
}

void TagDtmfPath::OnAudio(const short* samples, int count) {
    if (!detector_ || count < media::TagDtmfDetector::kBlock) return;
    int index = -1;
    if (detector_->Detect(samples, &index)) {
        const char c = media::TagDtmfDetector::IndexToChar(index);
        rtp_.PutDigits(&c, 1);
    }
}

int TagDtmfPath::SendDigits(const char* digits, int length) {
    if (telType_ < 1)
        MediaLog("TagHrtp::SendDigits", "no telephone-event payload type (%d): digits muted, not sent", telType_);
    return media::SendDtmfDigits(*this, digits, length, telType_);
}

void TagDtmfPath::SetDigitSending(bool on) { rtp_.sendingDigit.store(on); }
void TagDtmfPath::WaitMs(int ms) { plat::SleepMs(ms); }
void TagDtmfPath::AdvanceTimestamp(uint32_t units) { rtp_.AdvanceTimestamp(units); }
void TagDtmfPath::SendEvent(const uint8_t* payload, int len, int, uint32_t) { rtp_.SendEvent(payload, len); }
