// G.723.1: 240 samples (30 ms); sends 24-byte 6.3 kbit/s frames, decodes every frame type.
#pragma once
#include "AvCodecPort.h"
#include "BaseCoder.h"

class TagG723Coder : public TagBaseCoder {
public:
    TagG723Coder();
    int Encode(const short* samples, int count, unsigned char* out) override;
    int FrameLength(const unsigned char* p, int remaining) const override;
    int DecodeFrame(const unsigned char* frame, int length, short* out) override;

    // Bytes of the frame that begins with this byte: 24 (6.3 kbit/s), 20 (5.3 kbit/s),
    // 4 (silence description) or 1 (not transmitted).
    static int FrameLength(unsigned char first);

private:
    AvCodecPort enc_;
    AvCodecPort dec_;
};
