// The string, date and regular-expression commands inside compiled flows: how each reads its
// arguments (raw fields or converted values), what it writes and what reaches _retVal and the
// statement's target.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "HbCall.h"
#include "MemHbs.h"
#include "TelBasic.h"
#include "TextConv.h"

namespace {
struct Case {
    const char* pre;
    std::vector<std::string> show;
    std::string want;
};

class FlowFuncs : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/hbengine3.XXXXXX";
        dir_ = mkdtemp(tmpl);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
    }
    static std::string Slurp(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Compiles a script (UTF-8, stored as GBK) as line 1's main flow, runs it once and returns
    // what it printed (GBK bytes).
    std::string Run(const std::string& utf8) {
        std::ofstream("t.hbs", std::ios::binary) << plat::Utf8ToGbk(utf8);
        MemHbs().Clear();
        std::filesystem::remove("_stdout1.txt");
        {
            TagTelBasic flow("t.hbs", 1, &call_, nullptr);
            EXPECT_EQ(flow.initRet, 0) << plat::GbkToUtf8(Slurp("errmsg1.txt")) << "\n" << utf8;
            if (flow.initRet != 0) return "<compile failed>";
            flow.run.runOnce = true;
            flow.RunFlow();
        }
        return Slurp("_stdout1.txt");
    }
    // Runs "pre" then prints each expression of `show`, separated by '|'.
    std::string Eval(const std::string& pre, const std::vector<std::string>& show) {
        std::string s = "o = \"old\"\nk = 0\nm = 0\nn = 0\n" + pre + "\n";
        for (size_t i = 0; i < show.size(); ++i) s += (i ? "Print(\"|\")\n" : "") + std::string("Print(") + show[i] + ")\n";
        return Run(s);
    }
    void Table(const std::vector<Case>& cases) {
        for (const Case& c : cases) EXPECT_EQ(Eval(c.pre, c.show), c.want) << c.pre;
    }

    TagNullCall call_;
    std::string dir_;
    std::filesystem::path old_;
};

}  // namespace

TEST_F(FlowFuncs, NumberAndTextConversions) {
    std::vector<Case> cases = {
        {"x = Type(1.5, o)", {"x", "o"}, "3|3"},
        {"x = Int(\"0x1F\", o)", {"x", "o"}, "31|31"},
        {"x = Int(\"12ab\", o)", {"o"}, "12"},
        {"x = Int(-3.9, o)", {"o"}, "-3"},
        // "Float(" is a value command: the double reaches both its out-argument and the target.
        {"x = Float(\"1,234.5\", o)", {"x", "o", "x + 1"}, "1234.5|1234.5|1235.5"},
        {"Float(\"2.5\", o)", {"_retVal"}, "2.5"},
        {"x = Str(3.14159, 8, 2, o)", {"x", "o"}, "    3.14|    3.14"},
        {"x = Str(7, 0, 0, o)", {"x"}, "7"},
        {"k[1] = \"a\"\nx = Str(k, 0, 0, o)", {"o"}, "{\r\n1:\"a\"\r\n}"},
        // Width and decimals are read raw: a text of 7 bytes holds 8 in its integer field.
        {"x = Str(1.5, \"1234567\", 1, o)", {"x"}, "     1.5"},
        // "Hex(" returns 0; the text goes to its out-argument only.
        {"x = Hex(255, 4, o)", {"x", "o"}, "0|00ff"},
        {"x = Hex(-1, 0, o)", {"o"}, "ffffffff"},
        {"x = Hex(1, 100000000, o)", {"x", "o"}, "-1|old"},
        {"x = Len(12345, o)", {"x"}, "4"},
        {"k[1] = 1\nk[2] = 2\nx = Strlen(k, o)", {"x"}, "2"},
        {"x = IntToNetstr(258, 2, o)\ny = NetstrToInt(o, 0, 2, n)", {"x", "y", "n"}, "0|0|258"},
        {"x = IntToNetstr(258, 3, o)", {"x", "o"}, "-1|old"},
        {"x = NetstrToInt(\"ab\", 1, 2, n)", {"x", "n"}, "0|25088"},
        {"x = NetstrToInt(\"ab\", 2, 2, n)", {"x", "n"}, "-3|0"},
        {"x = NetstrToInt(5, 0, 2, n)", {"x"}, "-1"},
    };
    Table(cases);
}

TEST_F(FlowFuncs, StringFunctions) {
    std::vector<Case> cases = {
        {"x = Substr(\"abcdef\", 2, 10, o)", {"x", "o"}, "cdef|cdef"},
        {"x = Substr(\"abcdef\", -1, 3, o)", {"x", "o"}, "|"},
        {"s = \"abcdef\"\nSubstr(s, 1, 3, s)\nr = _retVal", {"s", "r"}, "bcd|bcd"},
        // Start and length are raw: a double's integer field is 0.
        {"x = Substr(\"abcdef\", 1.9, 3, o)", {"x"}, "abc"},
        {"x = Strcmp(\"abc\", \"abd\", 0, 0)", {"x"}, "-1"},
        {"x = Strcmp(\"ABC\", \"abc\", 0, 1)", {"x"}, "0"},
        {"x = Strcmp(\"abc\", \"abc\", 5, 0)", {"x"}, "-2"},
        {"x = Strstr(\"hello\", \"l\", o)", {"x", "o"}, "3|3"},
        {"x = StrstrEx(\"hello\", 3, \"l\", o)", {"x", "o"}, "4|4"},
        {"x = StrstrEx(\"hello\", 9, \"l\", o)", {"x", "o"}, "0|old"},
        {"s = \"\t a b  \"\nx = Trim(s)", {"x", "\"[\" + s + \"]\""}, "0|[a b]"},
        {"x = Trim(\" a \")", {"x"}, "-1"},
        {"s = 5\nx = Trim(s)", {"x"}, "-2"},
        {"s = \"aBc\"\nx = Upper(s)\ny = Lower(o)", {"x", "s", "y", "o"}, "0|ABC|0|old"},
        {"x = Asc(\"abc\", 1, o)", {"x", "o"}, "98|98"},
        {"x = Asc(\"abc\", 4, o)", {"x", "o"}, "-1|old"},
        {"x = Chr(65, o)", {"x", "o"}, "A|A"},
        {"x = Chr(256, o)", {"\"[\" + x + o + \"]\""}, "[]"},
        {"s = \"abcdef\"\nx = Replstr(s, 2, 2, \"XYZ\")", {"x", "s"}, "0|abXYef"},
        {"s = \"abcdef\"\nx = Replstr(s, 5, 2, \"XYZ\")", {"x", "s"}, "-2|abcdef"},
        {"x = Replstr(\"abcdef\", 0, 1, \"X\")", {"x"}, "-1"},
        {"x = Repeatstr(o, \"ab\", 3)", {"x", "o"}, "0|ababab"},
        {"x = Repeatstr(o, 48, 3)", {"x", "o"}, "0|000"},
        {"x = Repeatstr(o, \"ab\", 0)", {"x", "o"}, "-2|old"},
        {"x = Repeatstr(o, \"ab\", 2147483647)", {"x", "o"}, "-2|old"},
        {"k[\"z\"] = 9\nx = AnlyStr(\"a,,b\", \",\", k)", {"x", "k[0]", "k[1]", "k[2]", "k[\"z\"]"}, "3|a||b|9"},
        {"x = AnlyStr(\" a  b \", \" \", k)", {"x", "k[1]", "k[2]"}, "4|a|b"},
        {"x = AnlyStr(5, \",\", k)", {"x", "k"}, "0|0"},
        {"k[\"a\"] = 1\nk[7] = \"q\"\nx = GetMapItem(k, 0, n, o)", {"x", "n", "o"}, "0|7|q"},
        {"x = GetMapItem(k, 0, n, o)", {"x"}, "-1"},
        {"k[1] = 1\nx = GetMapItem(k, 3, n, o)", {"x"}, "-2"},
    };
    Table(cases);
}

TEST_F(FlowFuncs, Codings) {
    std::vector<Case> cases = {
        {"x = StrToUnicode(\"a b+c\", 3, o)\ny = UnicodeToStr(3, o, n)", {"x", "o", "y", "n"},
         "9|a%20b%2Bc|5|a b+c"},
        {"x = StrToUnicode(\"abc\", 1, o)", {"x", "o"}, "4|abc"},
        {"x = StrToUnicode(\"abc\", 0, o)\nl = Len(o, m)\ny = UnicodeToStr(0, o, n)", {"x", "l", "y", "n"}, "6|6|3|abc"},
        {"x = StrToUnicode(\"abc\", 4, o)\ny = UnicodeToStr(4, o, n)", {"x", "o", "y", "n"}, "4|YWJj|3|abc"},
        {"x = UnicodeToStr(4, \"abcde\", n)", {"x", "n"}, "-1|0"},
        {"x = StrToUnicode(\"abc\", 3, \"const\")", {"x"}, "-100"},
        {"x = StrToUnicode(123, 3, o)", {"x"}, "0"},
        {"x = StrToUnicode(\"电话\", 1, o)\ny = UnicodeToStr(1, o, n)", {"x", "y", "n"}, "7|4|电话"},
        {"x = UnicodeToStr(3, \"100%\", n)", {"x", "n"}, "4|100%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plat::GbkToUtf8(Eval(c.pre, c.show)), c.want) << c.pre;
}

TEST_F(FlowFuncs, RegularExpressions) {
    std::vector<Case> cases = {
        {"x = Ereg(\"abc123\", 0, \"([a-z]+)([0-9]+)\", k)", {"x", "k[0]", "k[1]", "k[2]"}, "1|abc123|abc|123"},
        {"x = Ereg(\"abcabc\", 3, \"abc\", k)", {"x"}, "4"},
        {"x = Ereg(\"abcabc\", 7, \"abc\", k)", {"x"}, "0"},
        {"x = Ereg(\"abc\", 0, \"b\", \"const\")", {"x"}, "2"},
        {"x = Ereg(\"abc\", 0, \"(\", k)", {"x", "k"}, "0|0"},
        {"x = Ereg(123, 0, \"2\", k)", {"x"}, "0"},
        {"k[1] = \"keep\"\nk[5] = \"stay\"\nx = Ereg(\"ab\", 0, \"(x)?b\", k)", {"x", "k[0]", "k[1]", "k[5]"},
         "2|b|keep|stay"},
        {"s = \"a-b\"\nx = EregRepl(s, \"([a-z])-([a-z])\", \"$2-$1\", -1)", {"x", "s"}, "1|b-a"},
        {"s = \"aaa\"\nx = EregRepl(s, \"a\", \"b\", 1)", {"s"}, "baa"},
        {"s = \"aaa\"\nx = EregRepl(s, \"a\", \"b\", 0)", {"x", "s"}, "1|aaa"},
        {"s = \"a1\"\nx = EregRepl(s, \"[0-9]\", 7, -1)", {"x", "s"}, "1|a7"},
        {"s = \"abc\"\nx = EregRepl(s, \"(\", \"x\", -1)", {"x", "s"}, "0|abc"},
        {"x = EregRepl(\"abc\", \"b\", \"x\", -1)", {"x"}, "1"},
        {"x = EregSplit(\"a,b,,c\", \",\", k)", {"x", "k[0]", "k[1]", "k[2]", "k[3]"}, "4|a|b||c"},
        {"x = EregSplit(\"a,b\", \",\", \"const\")", {"x"}, "0"},
        {"x = EregSplit(\"abc\", \"x*\", k)", {"x", "k[1]", "k[3]"}, "5|a|c"},
    };
    Table(cases);
}

TEST_F(FlowFuncs, RegexCompiledOncePerPatternText) {
    // A pattern variable that changes between runs of the same statement is recompiled.
    std::string out = Eval(
        "p = \"a\"\ns1 = \"xa\"\nx = Ereg(s1, 0, p, k)\np = \"x\"\ny = Ereg(s1, 0, p, k)", {"x", "y"});
    EXPECT_EQ(out, "2|1");
}

TEST_F(FlowFuncs, DatesAndClock) {
    std::vector<Case> cases = {
        {"x = AfterDaysDate(20240301, -1, o)", {"x", "o"}, "20240229|20240229"},
        {"x = AfterDaysDate(\"20231231\", 1, o)", {"x", "o"}, "20240101|20240101"},
        {"x = AfterDaysDate(20231301, 1, o)", {"x", "o"}, "-1|old"},
        // days is raw: a text "2" holds 2 in its integer field (length + 1).
        {"x = AfterDaysDate(20240101, \"2\", o)", {"x"}, "20240103"},
        {"x = GetDateStr(\"%Y-%m-%d %T\", 0, 1, o)", {"x", "o"}, "0|1970-01-01 00:00:00"},
        {"x = GetDateStr(5, 0, 1, o)", {"x", "o"}, "-1|old"},
        {"x = Assert(2)", {"x"}, "2"},
        {"x = Assert(0)", {"x"}, "0"},
    };
    Table(cases);

    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::string out = Eval(
        "a = 0\nb = 0\nc = 0\nd = 0\ny = Datetime(a, b, c, o, d)\nt = Time()\nu = MakeTime(0, 0, 0, 12, 0, 0)\n"
        "g = GetTick(n)\nr = Rand(m)\nz = AfterDaysDate(0, 0, k)\nv = GetDateStr(\"%Y%m%d\", NULL, 0, k)\n"
        "q = 0\nl = Len(o, q)",
        {"y - (a * 10000 + b * 100 + c)", "t", "u", "g - n", "r - m", "r", "z", "k", "l"});
    std::vector<std::string> f;
    std::stringstream ss(out);
    for (std::string p; std::getline(ss, p, '|');) f.push_back(p);
    ASSERT_EQ(f.size(), 9u) << out;
    EXPECT_EQ(f[0], "0");
    EXPECT_LE(std::llabs(std::stoll(f[1]) - now), 2);
    std::tm noon = tm;
    noon.tm_hour = 12, noon.tm_min = 0, noon.tm_sec = 0, noon.tm_isdst = -1;
    EXPECT_EQ(std::stoll(f[2]), static_cast<long long>(mktime(&noon)));
    EXPECT_EQ(f[3], "0");
    EXPECT_EQ(f[4], "0");
    EXPECT_GE(std::stoi(f[5]), 0);
    EXPECT_LE(std::stoi(f[5]), 32767);
    char ymd[16];
    std::strftime(ymd, sizeof ymd, "%Y%m%d", &tm);
    EXPECT_EQ(f[6], ymd);
    EXPECT_EQ(f[7], ymd);
    EXPECT_EQ(f[8], "6");
}

TEST_F(FlowFuncs, RunLineCompilesRunsAndRemovesOneStatement) {
    std::vector<Case> cases = {
        {"y = 0\nx = RunLine(\"y = 3 + 4\")", {"y"}, "7"},
        // A value command writes its own target; a plain command's result is RunLine's.
        {"x = RunLine(\"Substr(\\\"abcdef\\\", 1, 2, o)\")", {"x", "o"}, "0|bc"},
        {"x = RunLine(\"Strlen(\\\"abcd\\\", o)\")", {"x", "o"}, "4|4"},
        {"s = \"n = 5\"\nx = RunLine(s)", {"x", "n"}, "0|5"},
        {"x = RunLine(\"y = (\")", {"x"}, "-999"},
        {"x = RunLine(\"{\")", {"x"}, "-999"},
        {"x = RunLine(\"while (1)\")", {"x"}, "-999"},
        {"x = RunLine(\"OnSysQuit()\")", {"x"}, "-999"},
        {"x = RunLine(\"if (1)\")", {"x"}, "-999"},
        {"x = RunLine(\"return(1)\")", {"x"}, "-999"},
        {"x = RunLine(\"   // only a comment\")", {"x"}, "0"},
        {"x = RunLine(\"\")", {"x"}, "0"},
    };
    Table(cases);
}

TEST_F(FlowFuncs, RunLineCallsScriptFunctionsOfTheLineFlow) {
    // The function is called only through the text, so it must survive the pruning of
    // never-called functions; inside a function the names resolve in the line's main flow.
    // Like any command run by "RunLine(", the call does not write its own target.
    std::string out = Run(
        "g = 1\nh = 0\n"
        "function twice(v)\n{\nreturn(v * 2)\n}\n"
        "function inner()\n{\nx = RunLine(\"h = twice(21)\")\nRunLine(\"g = g + 1\")\nreturn(x)\n}\n"
        "r = inner()\n"
        "Print(r)\nPrint(\"|\")\nPrint(g)\nPrint(\"|\")\nPrint(h)\n");
    EXPECT_EQ(out, "42|2|0");
}

TEST_F(FlowFuncs, RunLineLeavesTheFlowAsItWas) {
    std::ofstream("t.hbs", std::ios::binary) << "o = 0\ns = \"o = o + 1 + 2 * 3;\"\nx = RunLine(s)\nx = RunLine(s)\n"
                                                "x = RunLine(\"o = (\")\nPrint(o)\n";
    MemHbs().Clear();
    TagTelBasic flow("t.hbs", 1, &call_, nullptr);
    ASSERT_EQ(flow.initRet, 0) << Slurp("errmsg1.txt");
    const std::vector<TagOper*> ops(flow.prog.ops.begin(), flow.prog.ops.end());
    std::vector<TagOper*> links;
    for (TagOper* op : ops) links.push_back(op->RawNext());
    flow.run.runOnce = true;
    flow.RunFlow();
    EXPECT_EQ(Slurp("_stdout1.txt"), "14");
    EXPECT_EQ(std::vector<TagOper*>(flow.prog.ops.begin(), flow.prog.ops.end()), ops);
    for (size_t i = 0; i < ops.size(); ++i) EXPECT_EQ(ops[i]->RawNext(), links[i]) << i;
    // The temporaries of the first run are reused by the second: the variable table stops growing.
    size_t vars = flow.run.vars.size();
    flow.RunFlow();
    EXPECT_EQ(flow.run.vars.size(), vars);
    EXPECT_EQ(flow.MainPart().pruneFunctions, 0);
}

namespace {
// A flow that sleeps, run on its own thread; Ended() says whether the sleep has returned.
class SleepingFlow {
public:
    SleepingFlow(const std::string& script, TagHbCall* call) {
        std::ofstream("t.hbs", std::ios::binary) << script << "\nPrint(\"done\")\n";
        MemHbs().Clear();
        flow_ = std::make_unique<TagTelBasic>("t.hbs", 1, call, nullptr);
        flow_->run.runOnce = true;
        thread_ = std::thread([this] {
            flow_->RunFlow();
            end_ = std::chrono::steady_clock::now();
            ended_ = true;
        });
    }
    ~SleepingFlow() {
        flow_->RequestStop();
        thread_.join();
    }
    bool Ended() const { return ended_; }
    bool WaitEnded(int ms) {
        for (int i = 0; i < ms && !ended_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ended_;
    }
    // Waits until the flow runs its first command (the run loop resets the call state before).
    void WaitRunning() {
        for (int i = 0; i < 5000 && flow_->run.curIndex.load() < 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::chrono::steady_clock::time_point EndTime() const { return end_; }
    TagTelBasic& Flow() { return *flow_; }

private:
    std::unique_ptr<TagTelBasic> flow_;
    std::thread thread_;
    std::atomic<bool> ended_{false};
    std::chrono::steady_clock::time_point end_;
};
}  // namespace

TEST_F(FlowFuncs, SleepWaitsItsTime) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Run("Sleep(0.2)\nPrint(\"done\")"), "done");
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(ms, 195);
    EXPECT_LT(ms, 3000);
}

TEST_F(FlowFuncs, SleepEndsSoonAfterAHangUpThatFollowsTalking) {
    // The best of three runs must end within 50 ms of the hang-up (each poll is 10 ms apart).
    long best = 1 << 30;
    for (int run = 0; run < 3 && best > 50; ++run) {
        TagNullCall call;
        SleepingFlow s("Sleep(0)", &call);
        s.WaitRunning();
        call.SetCallState(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        ASSERT_FALSE(s.Ended());
        auto hang = std::chrono::steady_clock::now();
        call.SetCallState(2);
        ASSERT_TRUE(s.WaitEnded(5000));
        best = std::min<long>(best, std::chrono::duration_cast<std::chrono::milliseconds>(s.EndTime() - hang).count());
    }
    EXPECT_LE(best, 50);
}

// A sleep after the call has ended, as a flow without a hang-up handler pauses before its next
// call, waits its time: only a hang-up during the wait ends it early.
TEST_F(FlowFuncs, SleepAfterTheCallHungUpWaitsItsTime) {
    TagNullCall call;
    SleepingFlow s("Sleep(30)\nSleep(0.3)", &call);
    s.WaitRunning();
    call.SetCallState(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    const auto hang = std::chrono::steady_clock::now();
    call.SetCallState(2);
    ASSERT_TRUE(s.WaitEnded(5000));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(s.EndTime() - hang).count(), 295);
}

TEST_F(FlowFuncs, SleepZeroIgnoresAHangUpWithoutTalkAndEndsOnStop) {
    TagNullCall call;
    SleepingFlow s("Sleep(0)", &call);
    s.WaitRunning();
    call.SetCallState(2);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_FALSE(s.Ended());
    s.Flow().RequestStop();
    EXPECT_TRUE(s.WaitEnded(5000));
}

TEST_F(FlowFuncs, SleepOfATimedWaitAlsoEndsOnHangUpAndOnLineStop) {
    TagNullCall call;
    {
        SleepingFlow s("Sleep(30)", &call);
        s.WaitRunning();
        call.SetCallState(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        call.SetCallState(2);
        EXPECT_TRUE(s.WaitEnded(5000));
    }
    TagNullCall quiet;
    SleepingFlow s("Sleep(-1)", &quiet);
    s.WaitRunning();
    EXPECT_FALSE(s.Ended());
    quiet.SetStop(true);
    EXPECT_TRUE(s.WaitEnded(5000));
}

namespace {
// A line whose every look at its call state is counted: a sleeping flow looks once per wake.
class CountingCall : public TagNullCall {
public:
    int CallState() const override {
        looks_.fetch_add(1);
        return TagNullCall::CallState();
    }
    int Looks() const { return looks_.load(); }

private:
    mutable std::atomic<int> looks_{0};
};

long MsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t).count();
}
}  // namespace

TEST_F(FlowFuncs, ASleepingLineSleepsUntilWokenAndEndsAtOnceOnAStop) {
    for (const char* script : {"Sleep(0)", "Sleep(30)"}) {
        SCOPED_TRACE(script);
        CountingCall call;
        SleepingFlow s(script, &call);
        s.WaitRunning();
        const int before = call.Looks();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LE(call.Looks() - before, 5);   // polling every 10 ms looks about 100 times
        EXPECT_FALSE(s.Ended());
        const auto stop = std::chrono::steady_clock::now();
        s.Flow().RequestStop();
        ASSERT_TRUE(s.WaitEnded(5000));
        // A stop wakes the sleep: one waiting out its 30 s, or polling once a second, ends late.
        // The bound leaves room for a loaded machine's scheduling.
        EXPECT_LT(MsSince(stop), 500);
    }
}
