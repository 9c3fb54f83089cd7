#include "AvCodecPort.h"

#include "EngineLog.h"

#include <algorithm>
#include <cstring>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

AvCodecPort::AvCodecPort(int codecId, bool encoder, int bitRate, int blockAlign, int frameSamples)
    : frameSamples_(frameSamples) {
    const AVCodecID id = static_cast<AVCodecID>(codecId);
    const AVCodec* codec = encoder ? avcodec_find_encoder(id) : avcodec_find_decoder(id);
    if (!codec) {
        MediaLog("AvCodec", "no %s for codec %d", encoder ? "encoder" : "decoder", codecId);
        return;
    }
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return;
    c->sample_rate = 8000;
    av_channel_layout_default(&c->ch_layout, 1);
    if (bitRate > 0) c->bit_rate = bitRate;
    if (blockAlign > 0) c->block_align = blockAlign;
    if (encoder) c->sample_fmt = AV_SAMPLE_FMT_S16;
    int rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        MediaLog("AvCodec", "avcodec_open2(%d) Err, ret=%d", codecId, rc);
        avcodec_free_context(&c);
        return;
    }
    frame_ = av_frame_alloc();
    pkt_ = av_packet_alloc();
    if (encoder && frame_) {
        frame_->nb_samples = frameSamples;
        frame_->format = AV_SAMPLE_FMT_S16;
        frame_->sample_rate = 8000;
        av_channel_layout_default(&frame_->ch_layout, 1);
        if (av_frame_get_buffer(frame_, 0) < 0) av_frame_free(&frame_);
    }
    if (!frame_ || !pkt_) {
        av_frame_free(&frame_);
        av_packet_free(&pkt_);
        avcodec_free_context(&c);
        return;
    }
    ctx_ = c;
}

AvCodecPort::~AvCodecPort() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
}

int AvCodecPort::Encode(const short* samples, unsigned char* out, int cap) {
    if (!ctx_) return 0;
    if (av_frame_make_writable(frame_) < 0) return 0;
    memcpy(frame_->data[0], samples, size_t(frameSamples_) * sizeof(short));
    if (avcodec_send_frame(ctx_, frame_) < 0) return 0;
    int n = 0;
    if (avcodec_receive_packet(ctx_, pkt_) == 0) {
        n = std::min(pkt_->size, cap);
        memcpy(out, pkt_->data, size_t(n));
        av_packet_unref(pkt_);
    }
    return n;
}

int AvCodecPort::Decode(const unsigned char* payload, int length, short* out, int cap) {
    if (!ctx_ || length <= 0) return 0;
    pkt_->data = const_cast<uint8_t*>(payload);
    pkt_->size = length;
    int rc = avcodec_send_packet(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (rc < 0) return 0;
    int n = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
        const int take = std::min(frame_->nb_samples, cap - n);
        // Mono: planar and packed layouts are the same.
        const AVSampleFormat fmt =
            av_get_packed_sample_fmt(static_cast<AVSampleFormat>(frame_->format));
        if (fmt == AV_SAMPLE_FMT_S16) {
            memcpy(out + n, frame_->data[0], size_t(take) * sizeof(short));
        } else if (fmt == AV_SAMPLE_FMT_FLT) {
            const float* f = reinterpret_cast<const float*>(frame_->data[0]);
            for (int i = 0; i < take; ++i) {
                float v = f[i] * 32768.0f;
                v = std::clamp(v, -32768.0f, 32767.0f);
                out[n + i] = short(v);  // truncation toward zero
            }
        } else {
            memset(out + n, 0, size_t(take) * sizeof(short));
        }
        n += take > 0 ? take : 0;
        av_frame_unref(frame_);
    }
    return n;
}
