// Every decoder fed arbitrary payloads. The first byte picks the decoder; the rest is one payload.
// Decoders run in libraries built without sanitizers, so the output buffers carry guards that
// must stay untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "BaseCoder.h"

namespace {

constexpr int kTypes[] = {kPtAlaw, kPtUlaw, kPtGsm, kPtG723, kPtG729, kPtIlbc};
constexpr int kGuard = 64;

TagBaseCoder& CoderOf(int index) {
    static std::unique_ptr<TagBaseCoder> coders[std::size(kTypes)];
    if (!coders[index]) coders[index] = CreateCoderFor(kTypes[index]);
    return *coders[index];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    TagBaseCoder& coder = CoderOf(data[0] % std::size(kTypes));
    const int len = int(size - 1);
    const std::unique_ptr<uint8_t[]> payload(new uint8_t[size_t(len)]);  // exact size: overreads show
    std::memcpy(payload.get(), data + 1, size_t(len));
    short out[kMaxDecodedSamples + kGuard];
    std::fill(std::begin(out), std::end(out), short(0x5A5A));
    TagFrameSpan spans[kMaxFramesPerPayload + 1];
    spans[kMaxFramesPerPayload].bytes = -7;
    int spanCount = -1;
    const int n = coder.Decode(payload.get(), len, out, spans, &spanCount);
    if (n < 0 || n > kMaxDecodedSamples || spanCount < 0 || spanCount > kMaxFramesPerPayload) __builtin_trap();
    if (spans[kMaxFramesPerPayload].bytes != -7) __builtin_trap();
    for (int i = kMaxDecodedSamples; i < kMaxDecodedSamples + kGuard; ++i)
        if (out[i] != 0x5A5A) __builtin_trap();
    // A decoded payload is its frames end to end, in bytes and in samples.
    int bytes = 0, samples = 0;
    for (int i = 0; i < spanCount; ++i) {
        if (spans[i].byteOffset != bytes || spans[i].sampleOffset != samples) __builtin_trap();
        bytes += spans[i].bytes;
        samples += spans[i].samples;
    }
    if (n > 0 && (bytes != len || samples != n)) __builtin_trap();
    return 0;
}
