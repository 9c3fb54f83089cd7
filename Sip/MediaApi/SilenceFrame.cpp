#include "SilenceFrame.h"

#include "BaseCoder.h"
#include "IlbcEncoder.h"

#include <cstring>
#include <map>
#include <mutex>

namespace {

TagSilenceFrame Make(int payloadType) {
    TagSilenceFrame f;
    std::unique_ptr<TagBaseCoder> coder = CreateCoderFor(payloadType);
    f.samples = coder->frameSamples;
    if (coder->payloadType == kPtIlbc) {
        IlbcEncoder::SilentFrame(f.bytes);
        f.length = IlbcEncoder::kFrameBytes;
        return f;
    }
    short zeros[kMaxDecodedSamples] = {};
    unsigned char out[kMaxDecodedSamples];
    // The second frame: coders with memory have settled on the silence by then.
    int n = coder->Encode(zeros, f.samples, out);
    if (n > 0) n = coder->Encode(zeros, f.samples, out);
    if (n > 0 && n <= int(sizeof f.bytes)) {
        std::memcpy(f.bytes, out, size_t(n));
        f.length = n;
    } else {
        f.length = coder->frameBytes > 0 && coder->frameBytes <= int(sizeof f.bytes) ? coder->frameBytes : 0;
    }
    return f;
}

}  // namespace

const TagSilenceFrame& SilenceFrameFor(int payloadType) {
    static std::mutex lock;
    static std::map<int, TagSilenceFrame> frames;
    const int key = KnownPayloadType(payloadType) ? payloadType : kPtAlaw;
    std::lock_guard<std::mutex> g(lock);
    auto it = frames.find(key);
    if (it == frames.end()) it = frames.emplace(key, Make(key)).first;
    return it->second;
}
