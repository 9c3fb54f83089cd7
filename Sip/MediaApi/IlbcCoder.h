// iLBC in its 30 ms mode: 50-byte frames of 240 samples. Our own encoder; libavcodec's decoder,
// which takes one silent frame first so that a stream opening with sound does not overshoot.
#pragma once
#include "AvCodecPort.h"
#include "BaseCoder.h"
#include "IlbcEncoder.h"

class TagILbcCoder : public TagBaseCoder {
public:
    TagILbcCoder();
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;

private:
    IlbcEncoder enc_;
    AvCodecPort dec_;
};
