// Voice-file processing: the speech finder on made-up frames, and trimming, mixing and appending
// on files made by sox, checked against sox and a python3 oracle.
#include "G711.h"
#include "LinesTestDir.h"
#include "VocFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>

namespace {

bool HaveSox() { return std::system("command -v sox >/dev/null 2>&1 && command -v soxi >/dev/null 2>&1") == 0; }

std::string Out(const std::string& cmd) {
    std::string s;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return s;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    ::pclose(p);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

void Sh(const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; }

double Seconds(const std::string& path) { return std::atof(Out("soxi -D " + path).c_str()); }

std::vector<uint8_t> Pcm(const std::vector<int16_t>& s) {
    std::vector<uint8_t> b;
    for (int16_t v : s) b.push_back(uint8_t(v)), b.push_back(uint8_t(uint16_t(v) >> 8));
    return b;
}

// Frames of 20 samples at a constant level.
void AddFrames(std::vector<int16_t>& s, int frames, int level) { s.insert(s.end(), size_t(frames) * 20, int16_t(level)); }

std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }
std::string Le16(uint16_t v) { return {char(v), char(v >> 8)}; }
std::string Chunk(const std::string& id, const std::string& body) { return id + Le32(uint32_t(body.size())) + body; }
std::string Fmt(uint16_t tag, uint32_t rate, uint16_t bits) {
    return Chunk("fmt ", Le16(tag) + Le16(1) + Le32(rate) + Le32(rate * bits / 8) + Le16(bits / 8) + Le16(bits));
}
std::string Riff(const std::string& chunks) { return "RIFF" + Le32(uint32_t(4 + chunks.size())) + "WAVE" + chunks; }

bool Read(const std::string& path, VocData& d) {
    VocFilePtr f = OpenVocFile(path, "rb");
    return ReadVoiceData(f.get(), 1u << 30, d);
}

}  // namespace

TEST(VocUnits, SpeechIsTwentyOneVoicedFramesAndOneQuietFrameEndsIt) {
    struct Case {
        const char* what;
        std::vector<int16_t> samples;
        std::vector<std::pair<int, int>> units;  // start, frames
    };
    std::vector<Case> cases;
    {
        Case c{"21 frames at 450 are a unit", {}, {{200, 21}}};
        AddFrames(c.samples, 10, 0), AddFrames(c.samples, 21, 450), AddFrames(c.samples, 5, 0);
        cases.push_back(c);
    }
    {
        Case c{"20 frames are not", {}, {}};
        AddFrames(c.samples, 10, 0), AddFrames(c.samples, 20, 450), AddFrames(c.samples, 5, 0);
        cases.push_back(c);
    }
    {
        Case c{"energy 449 is quiet", {}, {}};
        AddFrames(c.samples, 40, 449);
        cases.push_back(c);
    }
    {
        Case c{"negative samples count by magnitude; a unit may run to the end", {}, {{0, 30}}};
        AddFrames(c.samples, 30, -3000);
        cases.push_back(c);
    }
    {
        Case c{"one quiet frame splits two words", {}, {{0, 25}, {520, 22}}};
        AddFrames(c.samples, 25, 2000), AddFrames(c.samples, 1, 0), AddFrames(c.samples, 22, 2000);
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        const std::vector<uint8_t> b = Pcm(c.samples);
        const std::vector<VocUnit> u = FindVoiceUnits(b.data(), b.size(), kVocPcm16);
        ASSERT_EQ(u.size(), c.units.size()) << c.what;
        for (size_t i = 0; i < u.size(); ++i) {
            EXPECT_EQ(u[i].start, c.units[i].first) << c.what;
            EXPECT_EQ(u[i].frames, c.units[i].second) << c.what;
            EXPECT_EQ(u[i].end, u[i].start + 20 * u[i].frames) << c.what;
        }
    }
    // 8-bit data: A-law silence (0xD5) expands to 0, and the system's expander is used.
    EXPECT_EQ(G711Expand(0xD5, true), 0);
    EXPECT_EQ(G711Expand(0xFF, false), 0);
    EXPECT_EQ(G711Expand(0x80, false), 32124);
    std::vector<uint8_t> alaw(2000, 0xD5);
    std::fill(alaw.begin() + 400, alaw.begin() + 400 + 21 * 20, uint8_t(0xAA));
    const std::vector<VocUnit> u = FindVoiceUnits(alaw.data(), alaw.size(), kVocAlaw);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].start, 400);
}

TEST(VocRead, WalksChunksToDataAndRefusesWrongRatesAndSizes) {
    LinesTestDir dir;
    const std::string audio(1000, '\x55');
    struct Case {
        const char* what;
        std::string file;
        bool ok;
        int format;
        size_t bytes;
    } cases[] = {
        {"fact and LIST before data", Riff(Fmt(6, 8000, 8) + Chunk("fact", Le32(1000)) + Chunk("LIST", std::string(26, 'x')) +
                                           Chunk("data", audio)), true, kVocAlaw, 1000},
        {"mu-law", Riff(Fmt(7, 8000, 8) + Chunk("data", audio)), true, kVocUlaw, 1000},
        {"PCM", Riff(Fmt(1, 8000, 16) + Chunk("data", audio)), true, kVocPcm16, 1000},
        {"other tags read as A-law", Riff(Fmt(49, 8000, 8) + Chunk("data", audio)), true, kVocAlaw, 1000},
        {"not RIFF: raw A-law", audio, true, kVocAlaw, 1000},
        {"22050 Hz", Riff(Fmt(1, 22050, 16) + Chunk("data", audio)), false, kVocAlaw, 0},
        {"16-bit A-law", Riff(Fmt(6, 8000, 16) + Chunk("data", audio)), false, kVocAlaw, 0},
        {"8-bit PCM", Riff(Fmt(1, 8000, 8) + Chunk("data", audio)), false, kVocAlaw, 0},
        {"data length past the end", Riff(Fmt(6, 8000, 8) + "data" + Le32(0xFFFFFFF0) + audio), true, kVocAlaw, 1000},
    };
    for (const Case& c : cases) {
        LinesTestDir::Write("v.wav", c.file);
        VocData d;
        EXPECT_EQ(Read("v.wav", d), c.ok) << c.what;
        EXPECT_EQ(d.format, c.format) << c.what;
        EXPECT_EQ(d.bytes.size(), c.bytes) << c.what;
    }
    VocData d;
    EXPECT_FALSE(ReadVoiceData(nullptr, 100, d));
}

TEST(VocTrim, KeepsTheSpeechSoxKeeps) {
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
    LinesTestDir dir;
    // 0.43 s of faint noise, a word of 0.8 s, a pause of 0.3 s, a word of 0.5 s, 0.61 s of noise;
    // A-law and 16-bit PCM.
    for (const char* enc : {"-e a-law -b 8", "-e signed-integer -b 16"}) {
        const std::string mk = std::string("sox -q -n -r 8000 -c 1 ") + enc + " ";
        Sh(mk + "n1.wav synth 0.43 whitenoise vol 0.002");
        Sh(mk + "w1.wav synth 0.8 sine 440 vol 0.4");
        Sh(mk + "p.wav synth 0.3 whitenoise vol 0.002");
        Sh(mk + "w2.wav synth 0.5 sine 700 vol 0.3");
        Sh(mk + "n2.wav synth 0.61 whitenoise vol 0.002");
        Sh("sox -q n1.wav w1.wav p.wav w2.wav n2.wav in.wav");
        Sh("cp in.wav rec.wav");
        const double total = Seconds("in.wav");
        // sox's own reading: the leading trim alone, then both ends.
        Sh("sox -q in.wav lead.wav silence 1 0.01 1%");
        Sh("sox -q in.wav both.wav silence 1 0.01 1% reverse silence 1 0.01 1% reverse");
        const double soxStart = total - Seconds("lead.wav");
        const double soxEnd = soxStart + Seconds("both.wav");

        VocData d;
        ASSERT_TRUE(Read("in.wav", d));
        const std::vector<VocUnit> units = FindVoiceUnits(d.bytes.data(), d.bytes.size(), d.format);
        ASSERT_EQ(TrimVoiceFile("rec.wav"), int(units.size()) - 1) << enc;
        EXPECT_EQ(units.size(), 2u) << enc;
        const double start = units.front().start / 8000.0, end = units.back().end / 8000.0;
        EXPECT_NEAR(start, soxStart, 0.040) << enc;
        EXPECT_NEAR(end, soxEnd, 0.040) << enc;
        EXPECT_NEAR(Seconds("rec.wav"), end - start, 0.001) << enc;
        // A 46-byte header whose data length is what follows it.
        const std::string t = LinesTestDir::Read("rec.wav");
        ASSERT_GT(t.size(), 46u);
        uint32_t fmtLen, dataLen;
        std::memcpy(&fmtLen, t.data() + 16, 4);
        std::memcpy(&dataLen, t.data() + 42, 4);
        EXPECT_EQ(fmtLen, 18u);
        EXPECT_EQ(dataLen, t.size() - 46);
        // The kept audio is the original's, byte for byte.
        const size_t width = d.format == kVocPcm16 ? 2 : 1;
        EXPECT_EQ(t.substr(46), std::string(d.bytes.begin() + long(units.front().start * width),
                                            d.bytes.begin() + long(units.back().end * width)));
        EXPECT_FALSE(std::filesystem::exists("rec.wav.tmp"));
    }
}

TEST(VocTrim, FailuresLeaveTheRecordingAsItWas) {
    LinesTestDir dir;
    std::vector<int16_t> word;
    AddFrames(word, 50, 0), AddFrames(word, 100, 3000), AddFrames(word, 50, 0);
    const std::vector<uint8_t> pcm = Pcm(word);
    const std::string speech = Riff(Fmt(1, 8000, 16) + Chunk("data", std::string(pcm.begin(), pcm.end())));
    const struct {
        const char* what;
        std::string file;
        bool tmpIsFolder;
        int result;
    } cases[] = {
        {"only silence", Riff(Fmt(6, 8000, 8) + Chunk("data", std::string(8000, '\xD5'))), false, -2},
        {"22050 Hz", Riff(Fmt(1, 22050, 16) + Chunk("data", std::string(pcm.begin(), pcm.end()))), false, -2},
        {"under 1000 bytes", std::string(900, '\xAA'), false, -2},
        {"temporary file cannot be written", speech, true, -4},
    };
    for (const auto& c : cases) {
        LinesTestDir::Write("r.wav", c.file);
        if (c.tmpIsFolder) std::filesystem::create_directory("r.wav.tmp");
        EXPECT_EQ(TrimVoiceFile("r.wav"), c.result) << c.what;
        EXPECT_EQ(LinesTestDir::Read("r.wav"), c.file) << c.what;
        std::filesystem::remove_all("r.wav.tmp");
    }
    EXPECT_EQ(TrimVoiceFile("missing.wav"), -2);
    LinesTestDir::Write("r.wav", speech);
    EXPECT_EQ(TrimVoiceFile("r.wav"), 0);
    EXPECT_EQ(LinesTestDir::Read("r.wav").size(), 46u + 100 * 40);
}

TEST(VocMix, EqualsTheSampleWiseSumWithFactorsClipped) {
    if (!HaveSox() || std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "sox or python3 missing";
    LinesTestDir dir;
    const std::string src = HB_SOURCE_DIR;
    // The system's python3 when present: version-manager shims take seconds to start.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3 " : "python3 ";
    const std::string oracle = python + src + "/tests/lines/voice/mix_oracle.py ";
    const std::string alaw = "sox -q -n -r 8000 -c 1 -e a-law -b 8 ";
    const std::string pcm = "sox -q -n -r 8000 -c 1 -e signed-integer -b 16 ";
    Sh(alaw + "long.wav synth 3 sine 300 vol 0.6");
    Sh(alaw + "short.wav synth 1.5 sine 500 vol 0.9");
    Sh(pcm + "plong.wav synth 3 sine 300 vol 0.7");
    Sh(pcm + "pshort.wav synth 1 sine 800 vol 0.6");
    Sh(alaw + "huge.wav synth 10.5 sine 200 vol 0.5");
    Sh(alaw + "giant.wav synth 11 sine 250 vol 0.5");
    const struct {
        const char* a;
        double v1;
        int offset;
        const char* b;
        double v2;
    } cases[] = {
        {"long.wav", 1.0, 1000, "short.wav", 1.0},   // heard from 1 s on, clipped where both peak
        {"long.wav", 0.5, 250, "short.wav", 2.0},    // factors, the second raised into clipping
        {"short.wav", 1.0, 1000, "long.wav", 0.7},   // the first is shorter: offset unused
        {"long.wav", 1.0, 2000, "short.wav", 1.0},   // runs past the first's end
        {"plong.wav", 0.5, 500, "pshort.wav", 3.0},  // 16-bit PCM: factors do not apply
        {"giant.wav", 1.0, 0, "huge.wav", 1.0},      // the mixed-in is over 10 s: its last 0.75 s left out
        {"huge.wav", 1.0, 0, "giant.wav", 1.0},
    };
    std::string list;
    int n = 0;
    for (const auto& c : cases) {
        const std::string out = "out" + std::to_string(n++) + ".wav";
        ASSERT_EQ(MixVoiceFiles(c.a, c.v1, c.offset, c.b, c.v2, out), 0) << c.a << " " << c.b;
        list += std::string(c.a) + " " + std::to_string(c.v1) + " " + std::to_string(c.offset) + " " + c.b + " " +
                std::to_string(c.v2) + " " + out + "\n";
    }
    LinesTestDir::Write("cases.txt", list);
    std::stringstream results(Out(oracle + "cases.txt"));
    n = 0;
    for (std::string line; std::getline(results, line); ++n) EXPECT_EQ(line.substr(0, 2), "OK") << "case " << n << ": " << line;
    EXPECT_EQ(n, int(std::size(cases)));
    // A negative offset counts as 0.
    ASSERT_EQ(MixVoiceFiles("long.wav", 1.0, 0, "short.wav", 1.0, "zero.wav"), 0);
    ASSERT_EQ(MixVoiceFiles("long.wav", 1.0, -300, "short.wav", 1.0, "neg.wav"), 0);
    EXPECT_EQ(LinesTestDir::Read("neg.wav"), LinesTestDir::Read("zero.wav"));
    // A voice that cannot be loaded is a failure, and nothing is written.
    EXPECT_EQ(MixVoiceFiles("long.wav", 1.0, 0, "missing.wav", 1.0, "none.wav"), -1);
    EXPECT_FALSE(std::filesystem::exists("none.wav"));
}

TEST(VocGain, AutomaticGainRaisesWeakStretchesAndLowersLoudOnes) {
    EXPECT_EQ(AutoGainFactor(160 * 9830), -2);
    EXPECT_EQ(AutoGainFactor(160 * 3277), 1);
    EXPECT_EQ(AutoGainFactor(0), 1);
    EXPECT_EQ(AutoGainFactor(160 * 3276), 2);
    EXPECT_EQ(AutoGainFactor(160 * 100), 10);
    LinesTestDir dir;
    // A-law: 1 s quiet, 0.5 s weak tone, 1 s quiet; with automatic gain the tone comes out louder,
    // the quiet parts unchanged.
    std::string data(8000, '\xD5');
    for (int i = 0; i < 4000; ++i) data += char(g711::LinearToAlaw(int16_t(300 * std::sin(2 * M_PI * 400 * i / 8000))));
    data += std::string(8000, '\xD5');
    LinesTestDir::Write("w.wav", Riff(Fmt(6, 8000, 8) + Chunk("data", data)));
    VocSamples plain("w.wav", 1.0), gained("w.wav", 0);
    ASSERT_TRUE(plain.Loaded());
    ASSERT_TRUE(gained.Loaded());
    long sumPlain = 0, sumGained = 0;
    for (size_t i = 8000; i < 12000; ++i) sumPlain += std::abs(plain.Samples()[i]), sumGained += std::abs(gained.Samples()[i]);
    EXPECT_GT(sumGained, 3 * sumPlain);
    EXPECT_EQ(gained.Samples()[100], 0);
    // Volume 0.5 halves 8-bit samples (toward zero); a volume past the range is held within it.
    VocSamples half("w.wav", 0.5), big("w.wav", 400.0);
    for (size_t i = 8000; i < 8200; ++i) {
        EXPECT_EQ(half.Samples()[i], int16_t(plain.Samples()[i] * 0.5));
        EXPECT_LE(std::abs(big.Samples()[i]), kVocClip);
    }
}

TEST(VocAppend, JoinedVoicesPlayAsOneFileInTheFirstVoicesFormat) {
    if (!HaveSox()) GTEST_SKIP() << "sox not installed";
    LinesTestDir dir;
    Sh("sox -q -n -r 8000 -c 1 -e signed-integer -b 16 a.wav synth 0.3 sine 400 vol 0.5");
    Sh("sox -q -n -r 8000 -c 1 -e a-law -b 8 b.wav synth 0.5 sine 600 vol 0.5");
    Sh("sox -q -n -r 8000 -c 1 -e mu-law -b 8 c.wav synth 0.25 sine 900 vol 0.5");
    Sh("sox -q -n -r 8000 -c 1 -e a-law -b 8 -t raw d.alaw synth 0.2 sine 300 vol 0.5");
    Sh("ffmpeg -loglevel error -f lavfi -i sine=frequency=500:duration=0.35 -ar 8000 -ac 1 -c:a pcm_alaw e.wav");
    {
        VocFilePtr out = OpenVocFile("joined.wav", "w+b");
        for (const char* v : {"a.wav", "b.wav", "c.wav", "d.alaw", "e.wav"}) EXPECT_EQ(AppendVoiceFile(out.get(), v), 0) << v;
        EXPECT_EQ(AppendVoiceFile(out.get(), "missing.wav"), -1);
    }
    EXPECT_NEAR(Seconds("joined.wav"), 0.3 + 0.5 + 0.25 + 0.2 + 0.35, 0.0005);
    EXPECT_EQ(Out("soxi -e joined.wav"), "Signed Integer PCM");
    const std::string j = LinesTestDir::Read("joined.wav");
    uint32_t riff, data;
    std::memcpy(&riff, j.data() + 4, 4);
    std::memcpy(&data, j.data() + 42, 4);
    EXPECT_EQ(data, j.size() - 46);
    EXPECT_EQ(riff, data + 38);
    // The A-law voice, converted, is the same sound as sox decodes it.
    Sh("sox -q b.wav -t s16 b.raw");
    const std::string b = LinesTestDir::Read("b.raw");
    ASSERT_EQ(b.size(), 8000u);
    for (size_t i = 0; i < 4000; i += 97) {
        int16_t want, got;
        std::memcpy(&want, b.data() + 2 * i, 2);
        std::memcpy(&got, j.data() + 46 + 4800 + 2 * i, 2);
        EXPECT_EQ(got, want) << i;
    }
    // An A-law output converts a later PCM voice to A-law.
    {
        VocFilePtr out = OpenVocFile("alaw.wav", "w+b");
        EXPECT_EQ(AppendVoiceFile(out.get(), "d.alaw"), 0);
        EXPECT_EQ(AppendVoiceFile(out.get(), "a.wav"), 0);
    }
    EXPECT_EQ(Out("soxi -e alaw.wav"), "A-law");
    EXPECT_NEAR(Seconds("alaw.wav"), 0.5, 0.0005);
}
