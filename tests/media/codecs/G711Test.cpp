#include "G711.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace media;

TEST(G711, KnownValues) {
    EXPECT_EQ(LinearToUlaw(0), 0xFF);
    EXPECT_EQ(LinearToAlaw(0), 0xD5);
    EXPECT_EQ(UlawToLinear(0xFF), 0);
    EXPECT_EQ(AlawToLinear(0xD5), 8);
    EXPECT_EQ(AlawToLinear(LinearToAlaw(1000)), 1008);
    EXPECT_EQ(UlawToLinear(LinearToUlaw(1000)), 988);
}

// Every 16-bit value encoded and every byte decoded must equal the reference conversion of
// python3's audioop.
TEST(G711, MatchesAudioopOverEveryValue) {
    const char* script =
        "import sys,warnings\n"
        "warnings.simplefilter('ignore')\n"
        "import audioop,struct\n"
        "pcm=struct.pack('<65536h',*range(-32768,32768))\n"
        "b=bytes(range(256))\n"
        "sys.stdout.buffer.write(audioop.lin2ulaw(pcm,2)+audioop.lin2alaw(pcm,2)+"
        "audioop.ulaw2lin(b,2)+audioop.alaw2lin(b,2))\n";
    FILE* f = fopen("g711_ref.py", "w");
    ASSERT_TRUE(f);
    fputs(script, f);
    fclose(f);
    FILE* p = popen("python3 g711_ref.py 2>/dev/null", "r");
    if (!p) GTEST_SKIP() << "python3 not available";
    std::vector<unsigned char> ref(65536 * 2 + 512 * 2);
    const size_t got = fread(ref.data(), 1, ref.size(), p);
    pclose(p);
    if (got != ref.size()) GTEST_SKIP() << "python3 audioop not available";
    int bad = 0;
    for (int v = -32768; v < 32768; ++v) {
        const size_t i = size_t(v + 32768);
        if (LinearToUlaw(short(v)) != ref[i]) ++bad;
        if (LinearToAlaw(short(v)) != ref[65536 + i]) ++bad;
    }
    for (int c = 0; c < 256; ++c) {
        const unsigned char* u = &ref[131072 + size_t(c) * 2];
        const unsigned char* a = &ref[131072 + 512 + size_t(c) * 2];
        if (UlawToLinear(uint8_t(c)) != short(u[0] | u[1] << 8)) ++bad;
        if (AlawToLinear(uint8_t(c)) != short(a[0] | a[1] << 8)) ++bad;
    }
    EXPECT_EQ(bad, 0);
}
