#include "IlbcCoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

TagILbcCoder::TagILbcCoder() : TagBaseCoder(kPtIlbc, 50, 240), dec_(AV_CODEC_ID_ILBC, false, 0, 50, 240) {}

int TagILbcCoder::Encode(const short*, int, unsigned char*) { return 0; }

int TagILbcCoder::FrameLength(const unsigned char*, int remaining) const { return remaining >= 50 ? 50 : 0; }

int TagILbcCoder::DecodeFrame(const unsigned char* frame, int length, short* out) {
    return dec_.Decode(frame, length, out, 240);
}
