// G.729 Annex A: 10-byte frames of 80 samples; a packet frame is two of them (20 ms).
#pragma once
#include "BaseCoder.h"

struct bcg729EncoderChannelContextStruct_struct;
struct bcg729DecoderChannelContextStruct_struct;

class TagG729Coder : public TagBaseCoder {
public:
    TagG729Coder();
    ~TagG729Coder() override;
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;

private:
    bcg729EncoderChannelContextStruct_struct* enc_ = nullptr;
    bcg729DecoderChannelContextStruct_struct* dec_ = nullptr;
};
