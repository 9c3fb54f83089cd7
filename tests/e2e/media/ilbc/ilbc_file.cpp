// Encodes raw 16-bit little-endian mono 8000 Hz audio into an iLBC 30 ms storage file (the
// "#!iLBC30" header, then 50-byte frames), for the iLBC end-to-end checks.
//
//   ilbc_file <in.raw> <out.lbc>
#include "IlbcEncoder.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ilbc_file <in.raw> <out.lbc>\n");
        return 2;
    }
    FILE* in = std::fopen(argv[1], "rb");
    FILE* out = std::fopen(argv[2], "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open %s or %s\n", argv[1], argv[2]);
        return 2;
    }
    std::fputs("#!iLBC30\n", out);
    IlbcEncoder enc;
    short pcm[IlbcEncoder::kFrameSamples];
    unsigned char frame[IlbcEncoder::kFrameBytes];
    int frames = 0;
    // A short last frame is padded with silence.
    size_t got;
    while ((got = std::fread(pcm, sizeof(short), IlbcEncoder::kFrameSamples, in)) > 0) {
        for (size_t i = got; i < size_t(IlbcEncoder::kFrameSamples); ++i) pcm[i] = 0;
        enc.Encode(pcm, frame);
        std::fwrite(frame, 1, sizeof frame, out);
        ++frames;
    }
    std::fclose(in);
    bool ok = std::fclose(out) == 0;
    std::printf("%d frames\n", frames);
    return ok ? 0 : 1;
}
