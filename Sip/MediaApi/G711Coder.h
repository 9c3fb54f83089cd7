// G.711 coders: one byte per sample.
#pragma once
#include "BaseCoder.h"

class TagUlawCoder : public TagBaseCoder {
public:
    TagUlawCoder() : TagBaseCoder(kPtUlaw, 160, 160) {}
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;
};

class TagAlawCoder : public TagBaseCoder {
public:
    TagAlawCoder() : TagBaseCoder(kPtAlaw, 160, 160) {}
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;
};
