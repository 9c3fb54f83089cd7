#include "IlbcCoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

TagILbcCoder::TagILbcCoder() : TagBaseCoder(kPtIlbc, 50, 240), dec_(AV_CODEC_ID_ILBC, false, 0, 50, 240) {}

int TagILbcCoder::Encode(const short*, int, unsigned char*) { return 0; }

int TagILbcCoder::Decode(const unsigned char* payload, int length, short* out) {
    if (length < 50) return 0;
    return dec_.Decode(payload, 50, out, 240);
}
