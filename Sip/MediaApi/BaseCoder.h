// Coders convert between 16-bit linear samples at 8000 Hz and the payload bytes of one RTP
// payload type, and fix the packet frame of the stream that owns them.
#pragma once
#include <memory>

// Largest number of samples of one payload (60 ms) and frames in it (G.711 goes in 10 ms frames).
constexpr int kMaxDecodedSamples = 480;
constexpr int kMaxFramesPerPayload = 8;

// Where one frame of a payload lies: its coded bytes and its decoded samples.
struct TagFrameSpan {
    int byteOffset = 0;
    int bytes = 0;
    int sampleOffset = 0;
    int samples = 0;
};

class TagBaseCoder {
public:
    TagBaseCoder(int pt, int bytes, int samples)
        : payloadType(pt), frameBytes(bytes), frameSamples(samples) {}
    virtual ~TagBaseCoder() = default;
    TagBaseCoder(const TagBaseCoder&) = delete;
    TagBaseCoder& operator=(const TagBaseCoder&) = delete;

    // Payload bytes written to out (0 when nothing came).
    virtual int Encode(const short* samples, int count, unsigned char* out) = 0;
    // Decodes every frame of a payload: the samples written to out, 0 when the payload is not
    // a whole number of frames, a frame does not decode, or it holds more than 60 ms. spans (at
    // least kMaxFramesPerPayload, may be null) receive where each frame lies.
    int Decode(const unsigned char* payload, int length, short* out, TagFrameSpan* spans = nullptr,
               int* spanCount = nullptr);

    // Bytes of the frame that starts at p (remaining bytes follow it): 0 when no whole frame.
    virtual int FrameLength(const unsigned char* p, int remaining) const = 0;
    // Decodes one frame of FrameLength bytes: samples written, 0 when it does not decode.
    virtual int DecodeFrame(const unsigned char* frame, int length, short* out) = 0;

    const int payloadType;
    const int frameBytes;
    const int frameSamples;
};

// Payload types of the engine.
enum : int { kPtUlaw = 0, kPtGsm = 3, kPtG723 = 4, kPtAlaw = 8, kPtG729 = 18, kPtIlbc = 98 };

// The coder of a payload type: 0, 3, 4, 18 and 98 as named, A-law for every other number.
std::unique_ptr<TagBaseCoder> CreateCoderFor(int payloadType);
// True for the payload types named above.
bool KnownPayloadType(int payloadType);
