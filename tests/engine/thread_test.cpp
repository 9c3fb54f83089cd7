// Engine code that other threads reach: map elements from several lines, and the debugger's
// break and step waits driven from the window's thread.
#include "EngineTestUtil.h"
#include "FlowCmds.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {
TagVar I(int32_t i) { TagVar v; v.SetInt(i); return v; }

TagVar S(const std::string& s) { TagVar v; v.SetStrLen(s.data(), s.size()); return v; }

class ThreadRunTest : public ScratchDir {
protected:
};
}  // namespace

// One line reads an element (m[k] into a variable) while another stores and removes it: every
// read sees the whole value or none, never an element freed under it.
TEST(MapThreads, ElementReadWhileAnotherThreadReplacesAndRemovesIt) {
    MapRegistry().Reset();
    TagVar m;
    m.EnsureMap();   // both lines hold the map; only its elements change
    const std::string text(300, 'x');
    TagVar value = S(text);
    for (TagVar key : {S("k"), I(0), I(7)}) {
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 3000; ++i) {
                RunCalcStep(CalcStep{&m, &key, &value, 0, nullptr});   // m[k] = value
                RunCalcStep(CalcStep{&m, nullptr, &m, 'R', &key});     // m >> k
            }
            done = true;
        });
        int torn = 0;
        while (!done) {
            TagVar out;
            RunCalcStep(CalcStep{&out, nullptr, &m, '[', &key});   // out = m[k]
            if (out.type == kVarStr ? out.Text() != text : out.type != kVarNull) ++torn;
        }
        writer.join();
        EXPECT_EQ(torn, 0) << key.Text();
        EXPECT_EQ(MapRegistry().Count(m.mapId), 0);
    }
    m.ResetToZero();
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

TEST(MapThreads, ElementOperationsFromSeveralThreads) {
    TagMapObject& reg = MapRegistry();
    reg.Reset();
    TagVar m;
    m.Item(I(0));
    int32_t id = m.mapId;
    auto work = [&](int base) {
        for (int i = 0; i < 2000; ++i) {
            TagVar k = I(base + i);
            reg.Element(id, k);
            reg.Find(id, k);
            if (i % 3 == 0) reg.Remove(id, k);
        }
    };
    std::thread t1(work, 1), t2(work, 100000);
    t1.join();
    t2.join();
    EXPECT_EQ(reg.Count(id), 1 + 2 * (2000 - 667));
    m.Assign(I(0));
}

TEST_F(ThreadRunTest, BreakpointWaitsForStep) {
    auto f = Compile("a = 1\nb = 2\nc = 3\n");
    ASSERT_EQ(f->initRet, 0);
    f->SetBreakpoint(1, true);
    EXPECT_TRUE(f->HasBreakpoint(1));
    EXPECT_FALSE(f->HasBreakpoint(7));
    f->run.runOnce = true;
    std::thread t([&] { f->RunFlow(); });
    EXPECT_TRUE(WaitFor([&] { return f->IsBreakMode() && f->run.curIndex == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(Var(*f, "b")->intVal, 0);   // held before statement 1
    f->SetBreakMode(false);
    f->Step();
    t.join();
    EXPECT_EQ(Var(*f, "c")->intVal, 3);
    f->ClearBreakpoints();
    EXPECT_FALSE(f->HasBreakpoint(1));
}


TEST_F(ThreadRunTest, StopEndsABreakWait) {
    auto f = Compile("a = 1\nb = 2\n");
    f->SetBreakpoint(0, true);
    std::thread t([&] { f->RunFlow(); });
    EXPECT_TRUE(WaitFor([&] { return f->IsBreakMode(); }));
    f->RequestStop();
    f->run.loopEnd = true;
    t.join();
    EXPECT_TRUE(f->run.ended);
}


TEST_F(ThreadRunTest, FunctionCalledFromTwoThreadsIsClaimedBeforeItsParametersAreWritten) {
    // Two threads run the same call command; the one that finds the function claimed is refused
    // without touching the parameters of the run in progress.
    auto f = Compile("function g(p)\n{\n  q = p\n  return(q)\n}\nx = 1\ng(x)\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    auto other = Compile("x = 2\n", "o.hbs");
    ASSERT_EQ(other->initRet, 0) << Report();
    TagCall fromOther(Var(*f, "g"), other.get());
    fromOther.AddArg(Var(*other, "x"));
    std::atomic<int> ran{0}, refused{0};
    auto work = [&](TagOper* call) {
        for (int i = 0; i < 2000; ++i) {
            int r = call->Run();
            (r == -3 ? refused : ran)++;
        }
    };
    std::thread a(work, f->prog.ops.back()), b(work, &fromOther);
    a.join();
    b.join();
    EXPECT_EQ(ran + refused, 4000);
    EXPECT_GT(ran.load(), 0);
}

TEST_F(ThreadRunTest, DebuggerReadsTheCommandListWhileRunLineChangesIt) {
    auto f = Compile("i = 0\nwhile (i < 3000)\n{\n  RunLine(\"j = i + 1\")\n  i = i + 1\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    std::atomic<bool> done{false};
    std::thread debugger([&] {
        while (!done) {
            for (int k = 0; k < 8; ++k) {
                f->SetBreakpoint(k, false);
                f->HasBreakpoint(k);
            }
            f->ClearBreakpoints();
        }
    });
    f->RunFlow();
    done = true;
    debugger.join();
    EXPECT_EQ(Var(*f, "j")->intVal, 3000);
}

TEST_F(ThreadRunTest, QuitAndHangUpReachALoopOfCalculations) {
    // Requests from another thread while the line spins in a loop of calculations: each is
    // served at the next command boundary by its handler.
    struct Case { const char* what; int handlerResult; };
    for (const Case& c : {Case{"quit", 2}, Case{"hang-up", 1}}) {
        SCOPED_TRACE(c.what);
        auto f = Compile("i = 0\nwhile (1)\n{\n  i = i + 1\n}\nreturn(0)\n"
                         "OnDisconn()\nreturn(1)\nOnSysQuit()\nreturn(2)\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        std::atomic<int> result{-1};
        std::thread t([&] { result = f->RunFlow(); });
        EXPECT_TRUE(WaitFor([&] { return f->run.curIndex.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (c.handlerResult == 2) f->SetQuit(true);
        else call_.SetCallState(2);
        EXPECT_TRUE(WaitFor([&] { return f->run.ended.load(); }));
        if (!f->run.ended) f->run.loopEnd = true;
        t.join();
        EXPECT_EQ(result.load(), c.handlerResult);
        call_.SetCallState(0);
    }
}

TEST_F(ThreadRunTest, BreakpointSetWhileALoopRunsStopsThere) {
    auto f = Compile("i = 0\nwhile (i >= 0)\n{\n  i = i + 1\n  j = i\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    std::thread t([&] { f->RunFlow(); });
    EXPECT_TRUE(WaitFor([&] { return f->run.curIndex.load() > 0; }));
    f->SetBreakpoint(4, true);   // "j = i"
    EXPECT_TRUE(WaitFor([&] { return f->IsBreakMode() && f->run.curIndex == 4; }));
    EXPECT_EQ(Var(*f, "j")->intVal + 1, Var(*f, "i")->intVal);   // held before "j = i"
    f->RequestStop();
    f->run.loopEnd = true;
    t.join();
}
