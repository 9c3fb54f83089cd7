// The line-setting and speech commands through compiled flows on a SIP line whose stack is
// scripted: settings kept by the call object, speaking into files with the speech engine (its
// length against the espeak-ng program's own rendering) and syllable speech played on the line.
#include "EngineTestUtil.h"
#include "LineCommands.h"
#include "ScriptedSip.h"
#include "SpeechTestUtil.h"
#include "TextConv.h"

#include <cstdio>
#include <cstdlib>

namespace {
using speechtest::ReadAll;
using speechtest::Shell;

class SpeechCmdsTest : public ScratchDirT<ScriptedSipLine> {
protected:
    void SetUp() override {
        ScratchDirT::SetUp();
        BindLineCommands();
        std::filesystem::create_directory("voc");
        call_.Sip().type = 2;
        call_.Sip().state = 4;
        call_.Sip().playEnd = true;
    }
    std::string RunFlow(const std::string& script) {
        std::filesystem::remove("_stdout1.txt");
        auto f = Compile("SetSndDir(\"voc\\\\\", \"voc\\\\\", \"voc\\\\\")\n" + script);
        EXPECT_EQ(f->initRet, 0) << Report();
        f->run.runOnce = true;
        f->RunFlow();
        f.reset();
        return ReadUtf8("_stdout1.txt");
    }
    // Runs each command, printing its result and a comma.
    std::string RunEach(const std::vector<std::string>& commands, const std::string& before = "") {
        std::string script = before;
        for (const std::string& c : commands) script += "r = " + c + "\nPrint(r)\nPrint(\",\")\n";
        return RunFlow(script);
    }
};

TEST_F(SpeechCmdsTest, LineSettingsAreKeptByTheCallObject) {
    const std::string out = RunEach({"SetTones(249, 1, 2, 3, 4, 5, 6, 7, 8, 9)", "SetTones(257, 1, 2, 3, 4, 5, 6, 7, 8, 9)",
                                     "SetTones(250, 1, 2, 3, 4, 5, 6, 7, 8, 9)", "SetTones(250, 9, 8, 7, 6, 5, 4, 3, 2, 1)",
                                     "SetTones(256, 0, 0, 0, 0, 0, 0, 0, 0, 0)", "SetDialOn(1, 0)", "SetVolume(30, 1)",
                                     "SetVolume(20, 2)", "SetVolume(40, 7)", "SetBusyPara(1, 2, 3)",
                                     "SetRingbackPara(1, 2, 3)", "SetSignalFreqPara(1, 2, 3)", "EnableLineSpeaker(1)",
                                     "SetNobkringAns(5)", "CloseLine()", "SendFskMsg(1, \"msg\", 2)",
                                     "RecvFskMsg(n, t, 0)"},
                                    "n = 9\nt = \"old\"\n") +
                            RunFlow("n = 9\nt = \"old\"\nr = RecvFskMsg(n, t, 0)\nPrint(n)\nPrint(\"[\" + t + \"]\")\n");
    EXPECT_EQ(out, "-1,-1,0,0,0,1,0,0,0,0,0,0,0,0,0,0,0,0[]");
    ASSERT_EQ(call_.tones.count(250), 1u);
    EXPECT_EQ(call_.tones.size(), 2u);
    EXPECT_EQ(call_.tones[250][1], 9);   // the second record replaced the first
    EXPECT_EQ(call_.dialOn1, 1);
    EXPECT_EQ(call_.dialOn2, 0);
    EXPECT_EQ(call_.volume[1], 30);
    EXPECT_EQ(call_.volume[2], 20);
    EXPECT_EQ(call_.volume[0], 40);
    EXPECT_EQ(call_.nobkringAns, 1);
    EXPECT_TRUE(call_.lineClosed);
    EXPECT_EQ(RunEach({"OpenLine()", "ClearTones()"}), "0,0,");
    EXPECT_FALSE(call_.lineClosed);
    EXPECT_TRUE(call_.tones.empty());
}

// Seconds of a wave file as sox counts them.
double Seconds(const std::string& path) { return std::atof(Shell("soxi -D '" + path + "' 2>/dev/null").c_str()); }

TEST_F(SpeechCmdsTest, SpeaksIntoFilesAsLongAsTheEngineItself) {
    if (Shell("command -v espeak-ng && command -v soxi").empty()) GTEST_SKIP() << "needs espeak-ng and sox";
    struct Row {
        const char* utf8;
        int chinese;
        const char* voice;
    } rows[] = {
        {"欢迎致电客户服务中心，请输入您的账号。", 1, "cmn"},
        {"Welcome to the customer service centre. Please enter your account number.", 0, "en"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(RunEach({std::string("TxtSpeakToFile(\"") + r.utf8 + "\", \"s.wav\", 0, " + std::to_string(r.chinese) + ")"}),
                  "0,");
        Shell(std::string("espeak-ng -v ") + r.voice + " -w ref.wav '" + r.utf8 + "'");
        const double ours = Seconds("voc/s.wav"), ref = Seconds("ref.wav");
        EXPECT_EQ(Shell("soxi -r voc/s.wav"), "8000");
        EXPECT_EQ(Shell("soxi -b voc/s.wav"), "16");
        ASSERT_GT(ref, 1.0) << r.voice;
        EXPECT_NEAR(ours, ref, ref * 0.1) << r.voice;
        std::printf("%s: %.3f s, the engine alone %.3f s\n", r.voice, ours, ref);
    }
    // A-law: the intermediate PCM file goes; the file is an A-law wave of one byte a sample.
    EXPECT_EQ(RunEach({"TxtSpeakToFile(\"one two three\", \"a.wav\", 1, 0)"}), "0,");
    EXPECT_FALSE(Exists("voc/a.wav.wav"));
    EXPECT_EQ(Shell("soxi -e voc/a.wav"), "A-law");
    EXPECT_EQ(Shell("soxi -r voc/a.wav"), "8000");
    EXPECT_GT(Seconds("voc/a.wav"), 0.5);
    // Into a folder that does not exist: the speaking's failure.
    EXPECT_EQ(RunEach({"TxtSpeakToFile(\"one\", \"no\\\\x.wav\", 0, 0)", "TxtSpeakToFile(\"one\", \"no\\\\x.wav\", 1, 0)"}), "-1,-1,");
    // Format 3: 8-bit PCM.
    EXPECT_EQ(RunEach({"TxtSpeakToFile(\"one\", \"p.wav\", 3, 0)"}), "0,");
    EXPECT_EQ(Shell("soxi -b voc/p.wav"), "8");
}

TEST_F(SpeechCmdsTest, ModeZeroSpeaksNothingOnTheSipLine) {
    EXPECT_EQ(RunEach({"TxtSpeak(\"hello\", 0, 0)"}), "-1,");
    EXPECT_EQ(call_.Sip().players, 0);
    EXPECT_EQ(RunEach({"SetTtsPara(2, \"\", \"\")", "TxtSpeakToFile(\"hello\", \"m.wav\", 0, 0)"}), "0,0,");
    EXPECT_FALSE(Exists("voc/m.wav"));   // another mode: the call object's own speaker, none here
}

TEST_F(SpeechCmdsTest, SyllableSpeechIsPlayedToTheCallerAndRemoved) {
    if (!std::filesystem::exists(std::string(HB_VOCLIB_DIR) + "HbVocLib.dat")) GTEST_SKIP() << "no voice library";
    const std::string lib = std::string("\"") + HB_VOCLIB_DIR + "\"";
    EXPECT_EQ(RunEach({"SetTtsPara(1, " + lib + ", \"\")", "TxtSpeak(\"你好123\", 0, 0)"}), "0,5,");
    EXPECT_EQ(call_.Sip().players, 1);
    EXPECT_NE(call_.Sip().lastPlayed.find("voc/tts1.WAV"), std::string::npos) << call_.Sip().lastPlayed;
    EXPECT_FALSE(Exists("voc/tts1.WAV"));

    // The text of a file; a Big5 text is spoken as simplified GBK.
    std::ofstream("voc/text.txt", std::ios::binary) << plat::Utf8ToGbk("中文");
    EXPECT_EQ(RunEach({"SetTtsPara(1, \"\", \"\")", "TxtSpeak(\"voc/text.txt\", 1, 0)"}), "0,2,");
    EXPECT_EQ(call_.Sip().players, 2);
    std::string big5;
    ASSERT_TRUE(plat::ConvertText("國語", "UTF-8", "CP950", big5));
    std::ofstream("big5.hbs", std::ios::binary)
        << "SetSndDir(\"voc\\\\\", \"\", \"\")\nSetTtsPara(1, \"\", \"\")\nr = TxtSpeakToFile(\"" << big5
        << "\", \"b.wav\", 0, 0)\nPrint(r)\n" << "r = TxtSpeakToFile(\"" << plat::Utf8ToGbk("国语") << "\", \"g.wav\", 0, 0)\nPrint(r)\n";
    MemHbs().Clear();
    auto f = std::make_unique<TagTelBasic>("big5.hbs", 1, &call_, nullptr);
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "22");
    EXPECT_GT(ReadAll("voc/b.wav").size(), 46u + 1000u);
    EXPECT_TRUE(ReadAll("voc/b.wav") == ReadAll("voc/g.wav"));   // Big5 with a trail byte 0x79
    // Nothing to speak: no play.
    EXPECT_EQ(RunEach({"SetTtsPara(1, \"\", \"\")", "TxtSpeak(\"   \", 0, 0)"}), "0,-1,");
    EXPECT_EQ(call_.Sip().players, 2);
}

}  // namespace

namespace {
using speechtest::Shell;

// A SIP line whose PC player notes what it is given: the file's length while it plays, done
// after a few polls.
class SoundCardLine : public ScriptedSipLine {
public:
    int PcPlay(const std::string& file, int loop, int wait, int) override {
        files.push_back(file);
        seconds = std::atof(Shell("soxi -D '" + file + "' 2>/dev/null").c_str());
        bits = Shell("soxi -b '" + file + "' 2>/dev/null");
        startedWaiting = wait;
        loops = loop;
        polls = 0;
        return 0;
    }
    int IsPcPlayEnd() override { return ++polls >= 3 ? 1 : 0; }
    std::vector<std::string> files;
    double seconds = 0;
    std::string bits;
    int startedWaiting = -1, loops = -1, polls = 0;
};

class SoundCardTest : public ScratchDirT<SoundCardLine> {
protected:
    void SetUp() override {
        ScratchDirT::SetUp();
        BindLineCommands();
    }
};

TEST_F(SoundCardTest, PcTxtSpeakSpeaksOnTheSoundCardAndWaitsForTheEnd) {
    if (Shell("command -v soxi").empty()) GTEST_SKIP() << "needs sox";
    std::filesystem::create_directory("voc");
    std::ofstream("voc/t.txt") << "Reading a text file aloud.";
    auto f = Compile("r = PcTxtSpeak(\"Hello from the sound card.\", 0, 0)\nPrint(r)\nPrint(\",\")\n"
                     "r = PcTxtSpeak(\"voc\\\\t.txt\", 1, 0)\nPrint(r)\nPrint(\",\")\n"
                     "r = TxtSpeak(\"not on the sound card\", 0, 0)\nPrint(r)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    f.reset();
    EXPECT_EQ(ReadUtf8("_stdout1.txt"), "0,0,-1");   // TxtSpeak on a SIP line: not the sound card
    ASSERT_EQ(call_.files.size(), 2u);
    EXPECT_GT(call_.seconds, 1.0);                    // the file's text was spoken
    EXPECT_EQ(call_.bits, "16");
    EXPECT_EQ(call_.startedWaiting, 0);               // started, then polled to the end
    EXPECT_GE(call_.polls, 3);
    EXPECT_FALSE(Exists(call_.files[0]));             // the rendered file is removed
}

}  // namespace
