// One libavcodec encoder or decoder of mono 8000 Hz audio, made once per coder.
#pragma once

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

class AvCodecPort {
public:
    // codecId: an AVCodecID; encoder picks the direction. bitRate and blockAlign 0 leave them.
    AvCodecPort(int codecId, bool encoder, int bitRate, int blockAlign, int frameSamples);
    ~AvCodecPort();
    AvCodecPort(const AvCodecPort&) = delete;
    AvCodecPort& operator=(const AvCodecPort&) = delete;

    bool Ok() const { return ctx_ != nullptr; }
    // Encodes frameSamples samples; bytes written (at most cap), 0 on failure.
    int Encode(const short* samples, unsigned char* out, int cap);
    // Decodes one frame; samples written (at most cap), 0 on failure.
    int Decode(const unsigned char* payload, int length, short* out, int cap);

private:
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* pkt_ = nullptr;
    int frameSamples_;
};
