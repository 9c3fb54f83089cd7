// Coders convert between 16-bit linear samples at 8000 Hz and the payload bytes of one RTP
// payload type, and fix the packet frame of the stream that owns them.
#pragma once
#include <memory>

class TagBaseCoder {
public:
    TagBaseCoder(int pt, int bytes, int samples)
        : payloadType(pt), frameBytes(bytes), frameSamples(samples) {}
    virtual ~TagBaseCoder() = default;
    TagBaseCoder(const TagBaseCoder&) = delete;
    TagBaseCoder& operator=(const TagBaseCoder&) = delete;

    // Payload bytes written to out (0 when nothing came).
    virtual int Encode(const short* samples, int count, unsigned char* out) = 0;
    // Samples written to out (0 when the payload does not decode).
    virtual int Decode(const unsigned char* payload, int length, short* out) = 0;
    // False when the coder cannot encode (no encoder for its payload type).
    virtual bool CanEncode() const { return true; }

    const int payloadType;
    const int frameBytes;
    const int frameSamples;
};

// Payload types of the engine.
enum : int { kPtUlaw = 0, kPtGsm = 3, kPtG723 = 4, kPtAlaw = 8, kPtG729 = 18, kPtIlbc = 98 };

// The coder of a payload type: 0, 3, 4, 18 and 98 as named, A-law for every other number.
std::unique_ptr<TagBaseCoder> CreateCoderFor(int payloadType);

// Largest number of samples any coder decodes from one payload (a G.729 payload of 40 bytes).
constexpr int kMaxDecodedSamples = 320;
