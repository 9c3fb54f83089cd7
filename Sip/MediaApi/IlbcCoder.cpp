#include "IlbcCoder.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

TagILbcCoder::TagILbcCoder() : TagBaseCoder(kPtIlbc, 50, 240), dec_(AV_CODEC_ID_ILBC, false, 0, 50, 240) {
    // libavcodec's decoder starts with an empty LSF memory, so a first frame with sound would
    // come out many times too loud; one silent frame leaves it a stable memory.
    unsigned char silent[IlbcEncoder::kFrameBytes];
    short pcm[IlbcEncoder::kFrameSamples];
    IlbcEncoder::SilentFrame(silent);
    dec_.Decode(silent, IlbcEncoder::kFrameBytes, pcm, IlbcEncoder::kFrameSamples);
}

int TagILbcCoder::Encode(const short* samples, int count, unsigned char* out) {
    if (count < IlbcEncoder::kFrameSamples) return 0;
    enc_.Encode(samples, out);
    return IlbcEncoder::kFrameBytes;
}

int TagILbcCoder::FrameLength(const unsigned char*, int remaining) const { return remaining >= 50 ? 50 : 0; }

int TagILbcCoder::DecodeFrame(const unsigned char* frame, int length, short* out) {
    return dec_.Decode(frame, length, out, 240);
}
