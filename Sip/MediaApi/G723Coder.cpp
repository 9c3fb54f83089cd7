#include "G723Coder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

TagG723Coder::TagG723Coder()
    : TagBaseCoder(kPtG723, 24, 240),
      enc_(AV_CODEC_ID_G723_1, true, 6300, 0, 240),
      dec_(AV_CODEC_ID_G723_1, false, 0, 0, 240) {}

int TagG723Coder::FrameLength(unsigned char first) {
    static const int kLen[4] = {24, 20, 4, 1};
    return kLen[first & 3];
}

int TagG723Coder::Encode(const short* samples, int count, unsigned char* out) {
    if (count < 240) return 0;
    return enc_.Encode(samples, out, 24);
}

int TagG723Coder::FrameLength(const unsigned char* p, int remaining) const {
    if (remaining < 1) return 0;
    const int need = FrameLength(p[0]);
    return remaining >= need ? need : 0;
}

int TagG723Coder::DecodeFrame(const unsigned char* frame, int length, short* out) {
    return dec_.Decode(frame, length, out, 240);
}
