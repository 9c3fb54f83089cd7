#include "BaseCoder.h"
#include "G711Coder.h"
#include "G723Coder.h"
#include "G729Coder.h"
#include "GsmCoder.h"
#include "IlbcCoder.h"

std::unique_ptr<TagBaseCoder> CreateCoderFor(int payloadType) {
    switch (payloadType) {
        case kPtUlaw: return std::make_unique<TagUlawCoder>();
        case kPtGsm: return std::make_unique<TagGsmCoder>();
        case kPtG723: return std::make_unique<TagG723Coder>();
        case kPtG729: return std::make_unique<TagG729Coder>();
        case kPtIlbc: return std::make_unique<TagILbcCoder>();
        default: return std::make_unique<TagAlawCoder>();
    }
}

bool KnownPayloadType(int payloadType) {
    switch (payloadType) {
        case kPtUlaw: case kPtGsm: case kPtG723: case kPtAlaw: case kPtG729: case kPtIlbc: return true;
        default: return false;
    }
}

int TagBaseCoder::Decode(const unsigned char* payload, int length, short* out, TagFrameSpan* spans,
                         int* spanCount) {
    if (spanCount) *spanCount = 0;
    int off = 0, samples = 0, frames = 0;
    while (off < length) {
        const int len = FrameLength(payload + off, length - off);
        if (len <= 0 || len > length - off || frames >= kMaxFramesPerPayload) return 0;
        short pcm[kMaxDecodedSamples];
        const int n = DecodeFrame(payload + off, len, pcm);
        if (n <= 0 || samples + n > kMaxDecodedSamples) return 0;
        for (int i = 0; i < n; ++i) out[samples + i] = pcm[i];
        if (spans) spans[frames] = TagFrameSpan{off, len, samples, n};
        ++frames;
        off += len;
        samples += n;
    }
    if (spanCount) *spanCount = frames;
    return samples;
}
