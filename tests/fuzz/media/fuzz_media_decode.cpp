// Every decoder fed arbitrary payloads. The first byte picks the decoder; the rest is one payload
// of at most the size the receive path takes. Decoders run in libraries built without
// sanitizers, so the output buffer carries a guard that must stay untouched.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>

#include "BaseCoder.h"
#include "JitterBuf.h"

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
    const int len = int(std::min<size_t>(size - 1, TagJitterBuf::kMaxPayload));
    const std::unique_ptr<uint8_t[]> payload(new uint8_t[size_t(len)]);  // exact size: overreads show
    std::memcpy(payload.get(), data + 1, size_t(len));
    short out[kMaxDecodedSamples + kGuard];
    std::fill(std::begin(out), std::end(out), short(0x5A5A));
    const int n = coder.Decode(payload.get(), len, out);
    if (n < 0 || n > kMaxDecodedSamples) __builtin_trap();
    for (int i = kMaxDecodedSamples; i < kMaxDecodedSamples + kGuard; ++i)
        if (out[i] != 0x5A5A) __builtin_trap();
    return 0;
}
