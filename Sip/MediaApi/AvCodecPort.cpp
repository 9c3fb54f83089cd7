#include "AvCodecPort.h"

#include "EngineLog.h"
#include "LibLoader.h"

#include <algorithm>
#include <cstring>
#include <mutex>
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

namespace {
// The codec libraries are loaded when the first coder is made, not with the process: they pull in
// some sixty libraries (video codecs, image and font stacks) that a running system never needs for
// its two audio codecs, and those would cost every process about 10 MB. The versions are the ones
// the headers describe, so the structures read here match.
struct AvLib {
    const AVCodec* (*find_encoder)(AVCodecID) = nullptr;
    const AVCodec* (*find_decoder)(AVCodecID) = nullptr;
    AVCodecContext* (*alloc_context3)(const AVCodec*) = nullptr;
    int (*open2)(AVCodecContext*, const AVCodec*, AVDictionary**) = nullptr;
    void (*free_context)(AVCodecContext**) = nullptr;
    int (*send_frame)(AVCodecContext*, const AVFrame*) = nullptr;
    int (*receive_packet)(AVCodecContext*, AVPacket*) = nullptr;
    int (*send_packet)(AVCodecContext*, const AVPacket*) = nullptr;
    int (*receive_frame)(AVCodecContext*, AVFrame*) = nullptr;
    AVPacket* (*packet_alloc)() = nullptr;
    void (*packet_free)(AVPacket**) = nullptr;
    void (*packet_unref)(AVPacket*) = nullptr;
    AVFrame* (*frame_alloc)() = nullptr;
    void (*frame_free)(AVFrame**) = nullptr;
    int (*frame_get_buffer)(AVFrame*, int) = nullptr;
    int (*frame_make_writable)(AVFrame*) = nullptr;
    void (*frame_unref)(AVFrame*) = nullptr;
    void (*channel_layout_default)(AVChannelLayout*, int) = nullptr;
    AVSampleFormat (*get_packed_sample_fmt)(AVSampleFormat) = nullptr;
    bool ok = false;
};

const AvLib& Av() {
    static AvLib av;
    static std::once_flag once;
    std::call_once(once, [] {
        plat::LibLoader load;
        void* util = load.Open("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR));
        void* codec = load.Open("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR));
        load.Bind(codec, "avcodec_find_encoder", av.find_encoder);
        load.Bind(codec, "avcodec_find_decoder", av.find_decoder);
        load.Bind(codec, "avcodec_alloc_context3", av.alloc_context3);
        load.Bind(codec, "avcodec_open2", av.open2);
        load.Bind(codec, "avcodec_free_context", av.free_context);
        load.Bind(codec, "avcodec_send_frame", av.send_frame);
        load.Bind(codec, "avcodec_receive_packet", av.receive_packet);
        load.Bind(codec, "avcodec_send_packet", av.send_packet);
        load.Bind(codec, "avcodec_receive_frame", av.receive_frame);
        load.Bind(codec, "av_packet_alloc", av.packet_alloc);
        load.Bind(codec, "av_packet_free", av.packet_free);
        load.Bind(codec, "av_packet_unref", av.packet_unref);
        load.Bind(util, "av_frame_alloc", av.frame_alloc);
        load.Bind(util, "av_frame_free", av.frame_free);
        load.Bind(util, "av_frame_get_buffer", av.frame_get_buffer);
        load.Bind(util, "av_frame_make_writable", av.frame_make_writable);
        load.Bind(util, "av_frame_unref", av.frame_unref);
        load.Bind(util, "av_channel_layout_default", av.channel_layout_default);
        load.Bind(util, "av_get_packed_sample_fmt", av.get_packed_sample_fmt);
        if (!load.ok()) MediaLog("AvCodec", "%s", load.error().c_str());
        av.ok = load.ok();
    });
    return av;
}
}  // namespace

AvCodecPort::AvCodecPort(int codecId, bool encoder, int bitRate, int blockAlign, int frameSamples)
    : frameSamples_(frameSamples) {
    const AvLib& av = Av();
    if (!av.ok) return;
    const AVCodecID id = static_cast<AVCodecID>(codecId);
    const AVCodec* codec = encoder ? av.find_encoder(id) : av.find_decoder(id);
    if (!codec) {
        MediaLog("AvCodec", "no %s for codec %d", encoder ? "encoder" : "decoder", codecId);
        return;
    }
    AVCodecContext* c = av.alloc_context3(codec);
    if (!c) return;
    c->sample_rate = 8000;
    av.channel_layout_default(&c->ch_layout, 1);
    if (bitRate > 0) c->bit_rate = bitRate;
    if (blockAlign > 0) c->block_align = blockAlign;
    if (encoder) c->sample_fmt = AV_SAMPLE_FMT_S16;
    int rc = av.open2(c, codec, nullptr);
    if (rc < 0) {
        MediaLog("AvCodec", "avcodec_open2(%d) Err, ret=%d", codecId, rc);
        av.free_context(&c);
        return;
    }
    frame_ = av.frame_alloc();
    pkt_ = av.packet_alloc();
    if (encoder && frame_) {
        frame_->nb_samples = frameSamples;
        frame_->format = AV_SAMPLE_FMT_S16;
        frame_->sample_rate = 8000;
        av.channel_layout_default(&frame_->ch_layout, 1);
        if (av.frame_get_buffer(frame_, 0) < 0) av.frame_free(&frame_);
    }
    if (!frame_ || !pkt_) {
        av.frame_free(&frame_);
        av.packet_free(&pkt_);
        av.free_context(&c);
        return;
    }
    ctx_ = c;
}

AvCodecPort::~AvCodecPort() {
    if (!ctx_) return;   // nothing was made (or the libraries are missing)
    const AvLib& av = Av();
    av.frame_free(&frame_);
    av.packet_free(&pkt_);
    av.free_context(&ctx_);
}

int AvCodecPort::Encode(const short* samples, unsigned char* out, int cap) {
    if (!ctx_) return 0;
    const AvLib& av = Av();
    if (av.frame_make_writable(frame_) < 0) return 0;
    memcpy(frame_->data[0], samples, size_t(frameSamples_) * sizeof(short));
    if (av.send_frame(ctx_, frame_) < 0) return 0;
    int n = 0;
    if (av.receive_packet(ctx_, pkt_) == 0) {
        n = std::min(pkt_->size, cap);
        memcpy(out, pkt_->data, size_t(n));
        av.packet_unref(pkt_);
    }
    return n;
}

int AvCodecPort::Decode(const unsigned char* payload, int length, short* out, int cap) {
    if (!ctx_ || length <= 0) return 0;
    const AvLib& av = Av();
    pkt_->data = const_cast<uint8_t*>(payload);
    pkt_->size = length;
    int rc = av.send_packet(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (rc < 0) return 0;
    int n = 0;
    while (av.receive_frame(ctx_, frame_) == 0) {
        const int take = std::min(frame_->nb_samples, cap - n);
        // Mono: planar and packed layouts are the same.
        const AVSampleFormat fmt =
            av.get_packed_sample_fmt(static_cast<AVSampleFormat>(frame_->format));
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
        av.frame_unref(frame_);
    }
    return n;
}
