// Drives the media engine for the end-to-end tests against real peers and tools.
//
//   encode <pt> <out>               1 kHz tone, 2 s, encoded frame after frame into out
//   decode <pt> <in> <out.raw>      frames of in decoded into 16-bit little-endian samples
//   loop <port> <ip> <peerPort> <s> RTP channel (PCMU) looped through an external channel
//   send <port> <ip> <peerPort> <pt> <s> <src.alaw>
//                                   sends a known signal, written as A-law to src.alaw
#include "BaseCoder.h"
#include "Channel.h"
#include "ChnStreams.h"
#include "G723Coder.h"
#include "HbrMediaApi.h"
#include "Hrtp.h"
#include "MedialDriver.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

void SleepUntil(timespec& next, long stepNs) {
    next.tv_nsec += stepNs;
    while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

int Encode(int pt, const char* outName) {
    auto coder = CreateCoderFor(pt);
    const int fs = coder->frameSamples;
    FILE* out = fopen(outName, "wb");
    if (!out) return 2;
    std::vector<short> frame(static_cast<size_t>(fs));
    unsigned char buf[400];
    long t = 0;
    for (int f = 0; f < 16000 / fs; ++f) {
        for (int i = 0; i < fs; ++i, ++t) frame[size_t(i)] = short(10000 * sin(2 * M_PI * 1000 * t / 8000.0));
        const int n = coder->Encode(frame.data(), fs, buf);
        fwrite(buf, 1, size_t(n), out);
    }
    fclose(out);
    return 0;
}

int Decode(int pt, const char* inName, const char* outName) {
    auto coder = CreateCoderFor(pt);
    FILE* in = fopen(inName, "rb");
    FILE* out = fopen(outName, "wb");
    if (!in || !out) return 2;
    std::vector<unsigned char> data;
    unsigned char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, in)) > 0) data.insert(data.end(), b, b + n);
    short pcm[400];
    size_t off = 0;
    int frames = 0;
    while (off < data.size()) {
        int len = coder->frameBytes;
        if (pt == kPtG723) len = TagG723Coder::FrameLength(data[off]);
        if (off + size_t(len) > data.size()) break;
        const int got = coder->Decode(&data[off], len, pcm);
        fwrite(pcm, sizeof(short), size_t(got), out);
        off += size_t(len);
        ++frames;
    }
    fclose(in);
    fclose(out);
    fprintf(stderr, "decoded %d frames\n", frames);
    return frames > 0 ? 0 : 1;
}

struct Pair {
    void* rtp = nullptr;
    void* ext = nullptr;
    TagRtpChannel* rtpCh = nullptr;
    TagExtenChannel* extCh = nullptr;
};

int MakePair(Pair& p, int port, const char* ip, int peerPort, int pt) {
    if (ms_init() != 0) return -100;
    ms_channel_create(&p.rtp);
    ms_external_channel_create(&p.ext);
    ms_external_channel_start(p.ext, 8);
    const int rc = ms_channel_start_ex(p.rtp, pt, uint16_t(port), ip, uint16_t(peerPort), 101);
    fprintf(stderr, "ms_channel_start_ex: %d\n", rc);
    p.rtpCh = dynamic_cast<TagRtpChannel*>(Driver()->FindChannel(p.rtp));
    p.extCh = dynamic_cast<TagExtenChannel*>(Driver()->FindChannel(p.ext));
    return rc;
}

void EndPair(Pair& p) {
    TagHrtp* r = p.rtpCh->Rtp();
    int rc = 0, sc = 0;
    ms_recv_send_count(p.rtp, &rc, &sc);
    printf("received=%d sent=%d tCount=%d foreign=%d latched=%d typeErr=%d\n", rc, sc,
           r->tCount.load(), r->foreignDropped.load(), r->Latched() ? 1 : 0, r->typeErr.load());
    fflush(stdout);
    ms_channel_stop(p.rtp);
    ms_channel_stop(p.ext);
    ms_channel_destory(p.rtp);
    ms_channel_destory(p.ext);
    ms_exit();
}

// The peer's audio goes out through the external channel and comes back in through it.
int Loop(int port, const char* ip, int peerPort, int seconds) {
    Pair p;
    if (MakePair(p, port, ip, peerPort, kPtUlaw) != 0) return 1;
    p.extCh->SendStream()->AddSource(p.rtpCh->RecvStream());
    p.rtpCh->SendStream()->AddSource(p.extCh->RecvStream());
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    unsigned char buf[160];
    for (int i = 0; i < seconds * 100; ++i) {
        SleepUntil(next, 10000000);
        int len = 160;
        ms_get_data(p.ext, buf, &len);
        if (len == 160) ms_push_data(p.ext, buf, 160);
    }
    EndPair(p);
    return 0;
}

// A signal with structure at every lag: a few tones with a slowly varying envelope.
short Signal(long t) {
    const double x = t / 8000.0;
    const double env = 0.6 + 0.4 * sin(2 * M_PI * 1.3 * x);
    return short(env * (5000 * sin(2 * M_PI * 310 * x) + 4000 * sin(2 * M_PI * 770 * x + 1) +
                        3000 * sin(2 * M_PI * 1630 * x * (1 + 0.05 * sin(x)))));
}

int Send(int port, const char* ip, int peerPort, int pt, int seconds, const char* srcName) {
    Pair p;
    if (MakePair(p, port, ip, peerPort, pt) != 0) return 1;
    p.rtpCh->SendStream()->AddSource(p.extCh->RecvStream());
    FILE* src = fopen(srcName, "wb");
    if (!src) return 2;
    auto alaw = CreateCoderFor(kPtAlaw);
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    short frame[160];
    unsigned char coded[160];
    long t = 0;
    for (int i = 0; i < seconds * 50; ++i) {
        for (int k = 0; k < 160; ++k) frame[k] = Signal(t++);
        alaw->Encode(frame, 160, coded);
        ms_push_data(p.ext, coded, 160);
        fwrite(coded, 1, 160, src);
        SleepUntil(next, 20000000);
    }
    fclose(src);
    EndPair(p);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string mode = argv[1];
    if (mode == "encode" && argc == 4) return Encode(atoi(argv[2]), argv[3]);
    if (mode == "decode" && argc == 5) return Decode(atoi(argv[2]), argv[3], argv[4]);
    if (mode == "loop" && argc == 6) return Loop(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]));
    if (mode == "send" && argc == 8)
        return Send(atoi(argv[2]), argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), argv[7]);
    fprintf(stderr, "bad arguments\n");
    return 2;
}
