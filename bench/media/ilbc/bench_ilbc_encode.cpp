// Encoding cost of our iLBC encoder (30 ms frames) against bcg729's G.729 encoder (10 ms frames)
// over the same speech, both per 10 ms of audio, side by side in one run.
//
//   bench_ilbc_encode <speech.raw>   16-bit little-endian mono 8000 Hz samples
#include "IlbcEncoder.h"

extern "C" {
#include <bcg729/encoder.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double MicrosPer10ms(Clock::duration d, size_t samples) {
    return std::chrono::duration<double, std::micro>(d).count() / (double(samples) / 80.0);
}

// Best of several passes of each coder, taken in turn, so that a passing load on the machine
// touches both alike and the best pass stands for the unloaded cost.
template <class F, class G>
void BestOfAlternating(int passes, F first, G second, Clock::duration& a, Clock::duration& b) {
    a = b = Clock::duration::max();
    for (int i = 0; i < passes; ++i) {
        auto t0 = Clock::now();
        first();
        auto t1 = Clock::now();
        second();
        auto t2 = Clock::now();
        if (t1 - t0 < a) a = t1 - t0;
        if (t2 - t1 < b) b = t2 - t1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_ilbc_encode <speech.raw>\n");
        return 2;
    }
    FILE* f = std::fopen(argv[1], "rb");
    if (!f) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::vector<short> pcm;
    short buf[4096];
    size_t n;
    while ((n = std::fread(buf, sizeof(short), 4096, f)) > 0) pcm.insert(pcm.end(), buf, buf + n);
    std::fclose(f);
    const size_t usable = pcm.size() / 240 * 240;  // whole frames of both coders
    if (usable == 0) {
        std::fprintf(stderr, "no audio in %s\n", argv[1]);
        return 2;
    }

    unsigned long sink = 0;
    auto ilbcPass = [&] {
        IlbcEncoder enc;
        unsigned char out[IlbcEncoder::kFrameBytes];
        for (size_t i = 0; i < usable; i += 240) {
            enc.Encode(pcm.data() + i, out);
            sink += out[0];
        }
    };
    auto g729Pass = [&] {
        bcg729EncoderChannelContextStruct* enc = initBcg729EncoderChannel(0);
        uint8_t out[10], len = 0;
        for (size_t i = 0; i < usable; i += 80) {
            bcg729Encoder(enc, pcm.data() + i, out, &len);
            sink += out[0];
        }
        closeBcg729EncoderChannel(enc);
    };
    Clock::duration ilbc, g729;
    BestOfAlternating(7, ilbcPass, g729Pass, ilbc, g729);
    double a = MicrosPer10ms(ilbc, usable), b = MicrosPer10ms(g729, usable);
    std::printf("audio: %.1f s of speech\n", double(usable) / 8000.0);
    std::printf("%-24s %8.2f us per 10 ms\n", "iLBC 30 ms (ours)", a);
    std::printf("%-24s %8.2f us per 10 ms\n", "G.729 (bcg729)", b);
    std::printf("ratio iLBC / G.729: %.2fx (goal <= 1.0x)   [%lu]\n", a / b, sink % 7);
    return 0;
}
