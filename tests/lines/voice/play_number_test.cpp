// "PlayNumber(" and "PcPlayNumber(" through compiled flows: the announcement is the join of the
// expected voices (checked by its length: every voice has a length of its own) and is played
// with one operation on the line.
#include "EngineTestUtil.h"
#include "FileName.h"
#include "LineCall.h"
#include "LineCommands.h"
#include "NumberReader.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace {

// A talking SIP line that keeps a copy of what it was given to play and answers each play
// with the result the test sets.
class PlayedLine : public TagLineCall {
public:
    PlayedLine() : TagLineCall(1, 6, nullptr) {}
    int Play(const std::string& file, int stopOnKey, int soundCard) override {
        ++plays;
        lastSoundCard = soundCard;
        lastStopOnKey = stopOnKey;
        Keep(file);
        return playResult;
    }
    int PcPlay(const std::string& file, int loop, int wait, int) override {
        ++pcPlays;
        lastPcWait = loop * 10 + wait;
        Keep(file);
        return pcPlayResult;
    }
    int PlayMem(const char* data, int, int len, int, int) override {
        ++memPlays;
        played.assign(data, size_t(len));
        return playResult;
    }
    void Keep(const std::string& file) {
        std::ifstream in(plat::ResolvePath(file), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        played = ss.str();
    }
    int plays = 0, pcPlays = 0, memPlays = 0, lastSoundCard = -1, lastStopOnKey = -1, lastPcWait = -1;
    int playResult = 1, pcPlayResult = 0;   // played to its end; started on the sound card
    std::string played;
};

std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A 16-bit PCM voice of n samples.
std::string Voice(size_t n) {
    std::string h = "RIFF" + Le32(uint32_t(36 + 2 * n)) + "WAVEfmt " + Le32(16);
    h += std::string("\x01\x00\x01\x00", 4) + Le32(8000) + Le32(16000) + std::string("\x02\x00\x10\x00", 4);
    return h + "data" + Le32(uint32_t(2 * n)) + std::string(2 * n, '\x11');
}

uint32_t DataLength(const std::string& wav) {
    uint32_t n = 0;
    if (wav.size() >= 46) std::memcpy(&n, wav.data() + 42, 4);
    return n;
}

class PlayNumberTest : public ScratchDirT<PlayedLine> {
protected:
    void SetUp() override {
        ScratchDirT::SetUp();
        BindLineCommands();
        std::filesystem::create_directories("zh");
        std::filesystem::create_directories("en");
        // Every voice a length of its own: 40 + 8 x its index samples.
        const char* names[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "shi", "bai", "qian", "wan", "yyi",
                               "yuan", "dian", "jiao", "fen", "li", "nian", "yue", "ri", "xiaoshi", "miao", "fu",
                               "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "30", "40", "50",
                               "60", "70", "80", "90", "hundred", "thousand", "million", "billion", "and", "minus"};
        size_t i = 0;
        for (const char* n : names) {
            lengths_[n] = 40 + 8 * i++;
            Write(std::string("zh/") + n + ".wav", Voice(lengths_[n]));
            Write(std::string("en/") + n + ".wav", Voice(lengths_[n]));
        }
    }
    static void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
    std::string RunFlow(const std::string& body) {
        return Run("SetSndDir(\"zh/\", \"zh/\", \"en/\")\nSetSndExt(\".wav\")\n" + body);
    }
    size_t Samples(const std::vector<std::string>& names) {
        size_t n = 0;
        for (const std::string& s : names) n += lengths_.at(s);
        return n;
    }
    std::map<std::string, size_t> lengths_;
};

std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> v;
    std::stringstream ss(s);
    for (std::string w; ss >> w;) v.push_back(w);
    return v;
}

TEST_F(PlayNumberTest, PlaysTheJoinOfTheReadingsVoicesInOneOperation) {
    const struct {
        const char* value;
        int mode;
        int lan;
        const char* names;
    } rows[] = {
        {"0", 0, 0, "0"},
        {"10", 0, 0, "shi"},
        {"15", 0, 0, "shi 5"},
        {"100", 0, 0, "1 bai"},
        {"101", 0, 0, "1 bai 0 1"},
        {"1000001", 0, 0, "1 bai wan 0 1"},
        {"123456789012", 0, 0, "1 qian 2 bai 3 shi 4 yyi 5 qian 6 bai 7 shi 8 wan 9 qian 0 shi 2"},
        {"-5", 0, 0, "fu 5"},
        {"3.05", 0, 0, "3 dian 0 5"},
        {"10.5", 1, 0, "shi yuan 5 jiao"},
        {"1.05", 1, 1, "1 yuan 5 fen"},
        {"20240315", 3, 0, "2 0 2 4 nian 3 yue shi 5 ri"},
        {"14:05", 4, 0, "shi 4 dian 5 fen"},
        {"1:00:05", 5, 0, "1 xiaoshi 5 miao"},
        {"21", 0, 2, "20 1"},
        {"115", 0, 2, "1 hundred and 15"},
        {"1000000", 0, 2, "1 million"},
    };
    for (const auto& r : rows) {
        call_.plays = 0;
        call_.played.clear();
        const std::string lan = "SelectLan(" + std::to_string(r.lan) + ")\n";
        EXPECT_EQ(RunFlow(lan + "r = PlayNumber(\"" + r.value + "\", " + std::to_string(r.mode) + ")\nPrint(r)\n"), "0")
            << r.value;
        EXPECT_EQ(call_.plays, 1) << r.value;
        EXPECT_EQ(call_.lastSoundCard, 0) << r.value;
        EXPECT_EQ(call_.lastStopOnKey, 1) << r.value;
        EXPECT_EQ(DataLength(call_.played), 2 * Samples(Split(r.names))) << r.value;
        EXPECT_EQ(call_.played.size(), 46 + DataLength(call_.played)) << r.value;
    }
    EXPECT_FALSE(Exists("zh/t1.wav")) << "the joined file is deleted after the play";
}

TEST_F(PlayNumberTest, SoundCardPlayToFileCachedVoicesAndFailures) {
    // On a SIP line the sound-card keyword starts the reading on the PC's sound card (no wait,
    // no loop) and the call goes on.
    EXPECT_EQ(RunFlow("r = PcPlayNumber(\"15\", 0)\nPrint(r)\n"), "0");
    EXPECT_EQ(call_.plays, 0);
    EXPECT_EQ(call_.pcPlays, 1);
    EXPECT_EQ(call_.lastPcWait, 0);
    EXPECT_EQ(DataLength(call_.played), 2 * Samples({"shi", "5"}));

    // Play-to-file: the reading is appended to the play file and nothing is played.
    call_.plays = 0;
    {
        auto f = Compile("SetSndDir(\"zh/\", \"zh/\", \"en/\")\nSetSndExt(\".wav\")\nSetPlayToFile(1)\nPlay(\"7\")\n"
                         "r = PlayNumber(\"12\", 0)\nPrint(r)\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        f->run.runOnce = true;
        f->RunFlow();
        f->Line().stdOut.Close();
        EXPECT_EQ(ReadUtf8("_stdout1.txt"), "0");
        std::ifstream in("zh/t1.wav", std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(DataLength(ss.str()), 2 * Samples({"7", "shi", "2"}));
    }
    EXPECT_EQ(call_.plays, 0);

    // A cached first voice: the cached voices joined in memory and played from there.
    call_.plays = 0;
    EXPECT_EQ(RunFlow("LoadVocFile(\"shi\", 0)\nLoadVocFile(\"5\", 0)\nr = PlayNumber(\"15\", 0)\nPrint(r)\n"), "0");
    EXPECT_EQ(call_.plays, 0);
    EXPECT_EQ(call_.memPlays, 1);
    EXPECT_EQ(DataLength(call_.played), 2 * Samples({"shi", "5"}));
    EXPECT_EQ(call_.played.size(), 46 + DataLength(call_.played));

    // A reading the line cannot play gives the play's code, whichever way it was played; one
    // that played (to its end, or until a key) gives 0.
    const struct {
        int playResult, pcPlayResult;
        const char* body;
        const char* printed;
    } plays[] = {
        {0, 0, "r = PlayNumber(\"15\", 0)\nPrint(r)\n", "0"},
        {-1, 0, "r = PlayNumber(\"15\", 0)\nPrint(r)\n", "-1"},
        {-2, 0, "r = PlayNumber(\"15\", 0)\nPrint(r)\n", "-2"},
        {-1, 0, "LoadVocFile(\"shi\", 0)\nr = PlayNumber(\"15\", 0)\nPrint(r)\n", "-1"},
        {0, -2, "r = PcPlayNumber(\"15\", 0)\nPrint(r)\n", "-2"},
    };
    for (const auto& p : plays) {
        call_.playResult = p.playResult;
        call_.pcPlayResult = p.pcPlayResult;
        EXPECT_EQ(RunFlow(p.body), p.printed) << p.body << p.playResult;
        EXPECT_FALSE(Exists("zh/t1.wav")) << p.body;
    }
    call_.playResult = 1;
    call_.pcPlayResult = 0;

    const struct {
        const char* body;
        const char* printed;
    } failures[] = {
        {"r = PlayNumber(\"2024-13-01\", 3)\nPrint(r)\n", "-1"},
        {"r = PlayNumber(\"1\", 6)\nPrint(r)\n", "-1"},
        {"SelectLan(2)\nr = PlayNumber(\"14:05\", 4)\nPrint(r)\n", "-1"},
        {"r = PlayNumber(\"1234567890123\", 0)\nPrint(r)\n", "-4"},
        {"SetSndDir(\"nowhere/\", \"\", \"\")\nr = PlayNumber(\"5\", 0)\nPrint(r)\n", "-2"},
    };
    call_.plays = 0;
    for (const auto& f : failures) EXPECT_EQ(RunFlow(f.body), f.printed) << f.body;
    EXPECT_EQ(call_.plays, 0);
}

}  // namespace
