// The play, key and call-control commands through compiled flows on a SIP line whose stack is
// scripted, on a manual clock.
#include "CallCmds.h"
#include "Clock.h"
#include "EngineTestUtil.h"
#include "LineCommands.h"
#include "ScriptedSip.h"
#include "VoiceSettings.h"

#include <cstdint>
#include <cstring>

namespace {

std::string LinesReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LineCmdsTest : public ScratchDirT<ScriptedSipLine> {
protected:
    void SetUp() override {
        ScratchDirT::SetUp();
        BindLineCommands();
        plat::SetClockSource(&clock_);
        std::filesystem::create_directory("voc");
    }
    void TearDown() override {
        plat::SetClockSource(nullptr);
        ScratchDirT::TearDown();
    }
    // A connected call on the scripted stack.
    void Connect() {
        call_.Sip().type = 2;
        call_.Sip().state = 4;
    }
    // Runs a flow once; what it printed.
    std::string RunFlow(const std::string& script, std::unique_ptr<TagTelBasic>* keep = nullptr) {
        std::filesystem::remove("_stdout1.txt");
        auto f = Compile(script);
        EXPECT_EQ(f->initRet, 0) << Report();
        f->run.runOnce = true;
        f->RunFlow();
        f->Line().stdOut.Close();
        std::string out = ReadUtf8("_stdout1.txt");
        if (keep) *keep = std::move(f);
        return out;
    }
    static void WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
        std::string data(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
        auto le32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
        std::string h = "RIFF" + le32(36 + uint32_t(data.size())) + "WAVEfmt " + le32(16);
        h += std::string("\x01\x00\x01\x00", 4) + le32(8000) + le32(16000) + std::string("\x02\x00\x10\x00", 4);
        h += "data" + le32(uint32_t(data.size()));
        std::ofstream(path, std::ios::binary) << h << data;
    }
    plat::ManualClock clock_;
};

TEST_F(LineCmdsTest, GetKeysEdgeCases) {
    struct Row { const char* setup; const char* keys; int max; const char* printed; const char* rest; };
    const Row rows[] = {
        {"", "12#34", 10, "2,12", "34"},
        {"SetEndKey(\"*\")", "12*", 10, "3,12.", ""},
        {"SetEndKey(\"*\")", "12#", 10, "2,12", ""},
        {"SetEndKey(\"\")", "123456", 4, "4,1234", "56"},
        {"", "7", 0, "1,7", ""},
        {"", "1*5#", 10, "3,1.5", ""},
        {"SetStarToPoint(0)", "1*5#", 10, "3,1*5", ""},
    };
    for (const Row& r : rows) {
        Connect();
        call_.keys = r.keys;
        const std::string script = std::string("k = \"\"\n") + r.setup + "\nn = GetKeys(k, " + std::to_string(r.max) +
                                   ", 5)\nPrint(n)\nPrint(\",\")\nPrint(k)\n";
        EXPECT_EQ(RunFlow(script), r.printed) << r.keys;
        EXPECT_EQ(call_.keys, r.rest) << r.keys;
    }
}

// Keys that arrived while the flow did something else (SIP INFO digits the stack still holds)
// are cleared with those the line took in; keys after the clear are kept.
TEST_F(LineCmdsTest, ClearKeysDropsKeysReceivedButNotYetTakenIn) {
    Connect();
    call_.keys = "9";
    call_.Sip().info = "12#";
    EXPECT_EQ(RunFlow("ClearKeys()\nn = 0\nKeysLen(n)\nPrint(n)\n"), "0");
    call_.Sip().info = "4";
    EXPECT_EQ(RunFlow("n = 0\nKeysLen(n)\nPrint(n)\n"), "1");
}

TEST_F(LineCmdsTest, FailedCollectionPlaysTheTimeoutVoiceAndHangsUp) {
    call_.Sip().Ring();
    call_.Sip().info = "12";
    call_.Sip().playEnd = true;
    const std::string out = RunFlow(
        "k = \"\"\nSetSndDir(\"voc\", \"\", \"\")\nWaitRing(1)\nn = GetKeys(k, 10, 1)\nPrint(n)\nPrint(\",\")\nPrint(k)\n");
    EXPECT_EQ(out, "-1,12");
    EXPECT_NE(call_.Sip().lastPlayed.find("timeout.wav"), std::string::npos) << call_.Sip().lastPlayed;
    EXPECT_EQ(call_.Sip().byes, 1);
    // Without a time-out voice the call stays up.
    ScriptedSip& s = call_.Sip();
    s.type = 2, s.state = 4, s.byes = 0;
    call_.keys = "3";
    EXPECT_EQ(RunFlow("k = \"\"\nSetTimeoutVoc(\"\")\nn = GetKeys(k, 10, 1)\nPrint(n)\nPrint(k)\n"), "-13");
    EXPECT_EQ(s.byes, 0);
}

TEST_F(LineCmdsTest, DialFailuresAreRecordedByTheDialFailedToMode) {
    auto busy = [](ScriptedSip& sip, int n) {
        if (sip.type == 1 && n > 2) sip.state = 5, sip.ansCode = 486;
    };
    std::unique_ptr<TagTelBasic> f;
    call_.Sip().onRead = busy;
    EXPECT_EQ(RunFlow("SetDialFailedTo(0)\nr = OutCall(\"sip:x@127.0.0.2\")\nPrint(r)\n", &f), "-6");
    EXPECT_EQ(f->run.live->lastDialResult, -6);
    EXPECT_EQ(call_.CallState(), 2);
    EXPECT_EQ(call_.answerCode, 486);

    call_.Sip().End(1);
    EXPECT_EQ(RunFlow("SetDialFailedTo(1)\nr = OutCall(\"sip:x@127.0.0.2\")\nPrint(r)\n", &f), "-6");
    EXPECT_EQ(f->run.live->lastDialResult, -6);   // OutCall always records its result
    EXPECT_EQ(call_.CallState(), 11);

    call_.Sip().End(1);
    call_.Sip().onRead = [](ScriptedSip& sip, int) {
        if (sip.type == 1) sip.state = 5;
    };
    EXPECT_EQ(RunFlow("SetDialFailedTo(1)\nr = Dial(\"sip:x@127.0.0.2\")\nPrint(r)\nr = CheckDial()\nPrint(r)\n"
                      "r = CheckDial()\nPrint(r)\n", &f),
              "0-6-3");
    EXPECT_EQ(f->run.live->lastDialResult, 0);
    EXPECT_EQ(call_.CallState(), 11);

    call_.Sip().End(1);
    const std::string longNumber(120, '9');
    EXPECT_EQ(RunFlow("r = Dial(\"" + longNumber + "\")\nPrint(r)\n"), "-100");
    EXPECT_EQ(call_.Sip().callOuts, 3);
}

TEST_F(LineCmdsTest, PeerHangupEndsASleep) {
    call_.Sip().Ring();
    call_.Sip().onRead = [](ScriptedSip& sip, int n) {
        if (n == 60) sip.state = 6;
    };
    const int64_t t0 = plat::NowMs();
    EXPECT_EQ(RunFlow("WaitRing(1)\nSleep(60)\nPrint(\"woke\")\n"), "woke");
    EXPECT_LT(plat::NowMs() - t0, 5000);
    EXPECT_EQ(call_.CallState(), 2);
    EXPECT_EQ(call_.Sip().ends, 1);
}

TEST_F(LineCmdsTest, TalkTimeLimit) {
    struct Row { int seconds, limit; bool restarts; };
    for (Row r : {Row{30, 60, false}, Row{120, 120, true}, Row{-5, 0, false}, Row{60, 60, true}}) {
        call_.talkStartTime = 5;
        EXPECT_EQ(RunFlow("r = SetMaxTalkTime(" + std::to_string(r.seconds) + ")\nPrint(r)\n"), std::to_string(r.limit));
        EXPECT_EQ(call_.maxTalkTime, r.limit);
        EXPECT_EQ(call_.talkStartTime != 5, r.restarts) << r.seconds;
    }
}

TEST_F(LineCmdsTest, RawSignallingData) {
    struct Row { std::string arg; int len; int result; std::string bytes; };
    const Row rows[] = {
        {"\"01 02 0A FF ff\"", 0, 5, std::string("\x01\x02\x0a\xff\xff", 5)},
        {"\"00 11 22 33\"", 0, 4, std::string("\x00\x11\x22\x33", 4)},
        {"\"ABC\"", 0, 3, "ABC"},
        {"\"ABCDEF\"", 2, 2, "AB"},
        {"\"abc 1g 22\"", 0, 2, std::string("\xab\xc1", 2)},   // reading stops at "g"
        {"5", 0, -1, ""},
        {"\"AB\"", 10, -1, ""},
        {"\"" + std::string(301, 'x') + "\"", 0, -2, ""},
    };
    for (const Row& r : rows) {
        call_.sigRawData = "old";
        call_.rawSendLen = 0;
        EXPECT_EQ(RunFlow(std::string("r = SetSigRawData(") + r.arg + ", " + std::to_string(r.len) + ")\nPrint(r)\n"),
                  std::to_string(r.result))
            << r.arg;
        if (r.result > 0) {
            EXPECT_EQ(call_.sigRawData, r.bytes) << r.arg;
            EXPECT_EQ(call_.rawSendLen, r.result);
        } else {
            EXPECT_EQ(call_.sigRawData, "old") << r.arg;
        }
    }
    // A new call's raw data (its channel number) is handed out once.
    call_.Sip().Ring();
    EXPECT_EQ(RunFlow("a = \"\"\nb = \"\"\nd = \"keep\"\nr = IsRinging(a, b)\nPrint(r)\nr = GetSigRawData(d)\n"
                      "Print(r)\nPrint(d)\nr = GetSigRawData(d)\nPrint(r)\nPrint(d)\n"),
              "11101");
    call_.Sip().End(1);
    EXPECT_EQ(RunFlow("a = \"x\"\nr = IsRinging(a, a)\nPrint(r)\nPrint(a)\n"), "0x");
}

TEST_F(LineCmdsTest, VoicePaths) {
    auto f = Compile("a = 1\n");
    f->Line().sndDirs[0] = "D:\\voc\\";
    struct Row { const char* name; const char* path; };
    const Row rows[] = {
        {"hello", "D:\\voc\\hello.WAV"},
        {"hello.vox", "D:\\voc\\hello.vox"},
        {"E:\\x\\hello", "E:\\x\\hello.WAV"},
        {"\\\\srv\\v\\a.wav", "\\\\srv\\v\\a.wav"},
        {"dir.1\\name", "D:\\voc\\dir.1\\name.WAV"},
        {"/abs/name", "/abs/name.WAV"},
        {"name.", "D:\\voc\\name."},
    };
    for (const Row& r : rows) EXPECT_EQ(ResolveVoicePath(f.get(), r.name), r.path);
}

TEST_F(LineCmdsTest, VoiceSettingsCommands) {
    std::unique_ptr<TagTelBasic> f;
    EXPECT_EQ(RunFlow("d = \"\"\nl = 0\nSetSndDir(\"D:/voc\", \"\", \"E:/en/\")\nr = SelectLan(2)\nPrint(r)\n"
                      "GetCurSndDir(d, l)\nPrint(d)\nPrint(l)\nr = SelectLan(3)\nPrint(r)\nr = SetTimeoutVoc(0)\nPrint(r)\n"
                      "SetBreak(\"abc\")\n",
                      &f),
              "2E:/en/\\2-1-1");
    EXPECT_EQ(f->Line().sndDirs[0], "D:/voc\\");
    EXPECT_EQ(f->Line().sndDirs[1], "");
    EXPECT_EQ(f->Line().lanIndex, 2);
    EXPECT_EQ(f->Line().timeoutVoc, "");
    EXPECT_EQ(f->Line().breakOnKey, 1);
    EXPECT_EQ(RunFlow("r = SetTimeoutVoc(\"\")\nPrint(r)\n"), "0");
}

// A line's flow, when it goes, removes the line's play and speech files from all three voice
// folders; other lines' files and other voices stay.
TEST_F(LineCmdsTest, TheFlowRemovesTheLinesPlayAndSpeechFilesInEveryVoiceFolder) {
    for (const char* d : {"zh", "en", "hk"}) std::filesystem::create_directory(d);
    const std::vector<std::string> gone = {"zh/t1.wav", "zh/tts1.wav", "en/t1.wav", "en/tts1.wav", "hk/t1.wav",
                                           "hk/tts1.wav"};
    const std::vector<std::string> kept = {"zh/t2.wav", "en/tts2.wav", "hk/a.wav", "hk/t1.pcm"};
    for (const auto& n : gone) std::ofstream(n) << "x";
    for (const auto& n : kept) std::ofstream(n) << "x";
    std::unique_ptr<TagTelBasic> f;
    RunFlow("SetSndDir(\"zh\", \"en\", \"hk\")\nSetSndExt(\".wav\")\nSelectLan(1)\n", &f);
    f.reset();
    for (const auto& n : gone) EXPECT_FALSE(std::filesystem::exists(n)) << n;
    for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(n)) << n;
}

TEST_F(LineCmdsTest, PlayToFileJoinsVoicesAndCachedVoicesPlayFromMemory) {
    WriteWav("voc/a.wav", std::vector<int16_t>(800, 1000));
    WriteWav("voc/b.wav", std::vector<int16_t>(400, -2000));
    Connect();
    call_.Sip().playEnd = true;
    std::unique_ptr<TagTelBasic> f;
    EXPECT_EQ(RunFlow("SetSndDir(\"voc\", \"\", \"\")\nSetSndExt(\".wav\")\nr = SetPlayToFile(1)\nPrint(r)\n"
                      "r = Play(\"a\")\nPrint(r)\nr = Play(\"b\")\nPrint(r)\nr = Play(\"none\")\nPrint(r)\n"
                      "SetPlayToFile(0)\nr = Play(\"t1\")\nPrint(r)\n",
                      &f),
              "000-11");
    EXPECT_EQ(call_.Sip().players, 1);
    EXPECT_EQ(call_.Sip().lastPlayed, "voc/t1.wav");
    const std::string joined = LinesReadAll("voc/t1.wav");
    ASSERT_EQ(joined.size(), 46u + 2400u);
    uint32_t riff, data;
    std::memcpy(&riff, joined.data() + 4, 4);
    std::memcpy(&data, joined.data() + 42, 4);
    EXPECT_EQ(riff, 38u + 2400u);
    EXPECT_EQ(data, 2400u);
    int16_t first, last;
    std::memcpy(&first, joined.data() + 46, 2);
    std::memcpy(&last, joined.data() + joined.size() - 2, 2);
    EXPECT_EQ(first, 1000);
    EXPECT_EQ(last, -2000);

    f.reset();
    EXPECT_FALSE(std::filesystem::exists("voc/t1.wav")) << "the play file goes with the flow";
    EXPECT_EQ(RunFlow("SetSndDir(\"voc\", \"\", \"\")\nSetSndExt(\".wav\")\nr = LoadVocFile(\"a\", 0)\nPrint(r)\n"
                      "r = Play(\"a\")\nPrint(r)\n"),
              "16441");
    EXPECT_NE(call_.Sip().lastPlayed.find("hbvoc_"), std::string::npos) << call_.Sip().lastPlayed;
}

}  // namespace
