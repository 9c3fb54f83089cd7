// iLBC in its 30 ms mode: 50-byte frames of 240 samples. Decoding only for now; a channel that
// must send iLBC refuses to start.
#pragma once
#include "AvCodecPort.h"
#include "BaseCoder.h"

class TagILbcCoder : public TagBaseCoder {
public:
    TagILbcCoder();
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;
    bool CanEncode() const override { return false; }

private:
    AvCodecPort dec_;
};
