// GSM 06.10 full rate: 160 samples in 33 bytes.
#pragma once
#include "BaseCoder.h"

class TagGsmCoder : public TagBaseCoder {
public:
    TagGsmCoder();
    ~TagGsmCoder() override;
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;

private:
    void* enc_ = nullptr;
    void* dec_ = nullptr;
};
