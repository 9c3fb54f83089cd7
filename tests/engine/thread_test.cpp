// Engine code that other threads reach: map elements from several lines, and the debugger's
// break and step waits driven from the window's thread.
#include "BreakpointSet.h"
#include "Calculate.h"
#include "ConstPool.h"
#include "EngineTestUtil.h"
#include "EngineText.h"
#include "FlowCmds.h"
#include "FlowView.h"
#include "MapLock.h"
#include "RunContext.h"
#include "SharedProgram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {
TagVar I(int32_t i) { TagVar v; v.SetInt(i); return v; }

TagVar S(const std::string& s) { TagVar v; v.SetStrLen(s.data(), s.size()); return v; }

class ThreadRunTest : public ScratchDir {
protected:
};
}  // namespace

// The debugger's thread sets and clears breakpoints while the line's thread asks for them: every
// answer is one the set held, and the set ends as the last change left it.
TEST(Breakpoints, SetAndClearedWhileTheLineReadsThem) {
    BreakpointSet set;
    set.Set(3, true);
    constexpr int kRounds = 20000;
    std::thread debugger([&] {
        for (int i = 0; i < kRounds; ++i) set.Set(5, i % 2 == 0);
        set.Set(5, true);
    });
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(set.Has(3));
        ASSERT_FALSE(set.Has(4));
        (void)set.Has(5);
    }
    debugger.join();
    EXPECT_TRUE(set.Has(5) && set.Has(3));
}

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
                RunCalcStep(LooseStep(&m, &value, 0), LooseSlot(&key));   // m[k] = value
                RunCalcStep(LooseStep(&m, &m, 'R', &key));      // m >> k
            }
            done = true;
        });
        int torn = 0;
        while (!done) {
            TagVar out;
            RunCalcStep(LooseStep(&out, &m, '[', &key));   // out = m[k]
            if (out.type == kVarStr ? out.Text() != text : out.type != kVarNull) ++torn;
        }
        writer.join();
        EXPECT_EQ(torn, 0) << key.Text();
        EXPECT_EQ(MapRegistry().Count(m.mapId), 0);
    }
    m.ResetToZero();
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

// A map's lock: taken again by its holder without waiting, kept from every other thread until
// the holder gave back each turn, and a plain counter under it loses no increment.
TEST(MapThreads, LockIsReentrantAndExcludesOtherThreads) {
    TagMapLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    auto otherTakes = [&] {
        bool got = false;
        std::thread t([&] {
            got = lock.try_lock();
            if (got) lock.unlock();
        });
        t.join();
        return got;
    };
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(otherTakes());
    lock.unlock();
    EXPECT_TRUE(otherTakes());

    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            std::lock_guard<TagMapLock> outer(lock);
            std::lock_guard<TagMapLock> inner(lock);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 60000);
}

// Locks lean to the thread that made them. Another thread takes half of them while the maker
// is busy taking the same lock the plain way: the lean goes on those only, and no increment
// under a lock is lost, whichever way each side took it.
TEST(MapThreads, LeanWithdrawnWhileItsThreadTakesTheLock) {
    constexpr int kLocks = 32, kTurns = 20;
    std::vector<std::unique_ptr<TagMapLock>> locks;
    std::vector<long> counters(kLocks, 0), makerTook(kLocks, 0), otherTook(kLocks, 0);
    std::vector<std::atomic<bool>> otherIn(kLocks);
    std::atomic<int> current{-1};
    std::thread maker([&] {
        for (int k = 0; k < kLocks; ++k) locks.push_back(std::make_unique<TagMapLock>());
        for (int k = 0; k < kLocks; ++k) {
            // An even lock until the other thread has taken it (its lean withdrawn meanwhile).
            for (int turn = 0; k % 2 ? turn < kTurns : !otherIn[k]; ++turn) {
                if (!locks[k]->try_lock_free()) continue;
                // A read and a write apart, so a thread let in meanwhile loses its increment
                // (on an even lock longer than the other thread's withdrawal of the lean takes).
                volatile long& counter = counters[k];
                const long seen = counter;
                current = k;   // the other thread may come now
                [[maybe_unused]] volatile int sink = 0;
                for (int spin = 0; spin < (k % 2 ? 2000 : 200000); ++spin) sink = spin;
                counter = seen + 1;
                ++makerTook[k];
                locks[k]->unlock_free();
            }
        }
    });
    // The even locks, through both ways of taking one, each while the maker holds it.
    std::thread other([&] {
        for (int k = 0; k < kLocks; k += 2) {
            while (current < k) std::this_thread::yield();
            if (k == 0) {
                for (int j = 0; j < kLocks; ++j) EXPECT_EQ(locks[j]->Leans(), TagMapLock::LeanAvailable()) << j;
            }
            for (int turn = 0; turn < 20; ++turn) {
                if (turn % 2) {
                    std::lock_guard<TagMapLock> g(*locks[k]);
                    ++counters[k];
                } else if (locks[k]->try_lock_free()) {
                    ++counters[k];
                    locks[k]->unlock_free();
                } else {
                    continue;
                }
                ++otherTook[k];
                otherIn[k] = true;
            }
        }
    });
    other.join();
    maker.join();
    for (int k = 0; k < kLocks; ++k) {
        EXPECT_EQ(counters[k], makerTook[k] + otherTook[k]) << k;
        EXPECT_GE(otherTook[k], k % 2 ? 0 : 10) << k;   // each lock_guard turn takes it
        EXPECT_EQ(locks[k]->Leans(), k % 2 == 1 && TagMapLock::LeanAvailable()) << k;
    }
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


// Two lines of one script: a breakpoint set on one line's flow stops that line alone.
TEST_F(ThreadRunTest, BreakpointsBelongToTheLineTheyWereSetOn) {
    auto a = Compile("a = 1\nb = 2\nc = 3\n");
    ASSERT_EQ(a->initRet, 0);
    decltype(call_) otherCall;
    auto b = std::make_unique<TagTelBasic>("t.hbs", 2, &otherCall, nullptr);
    ASSERT_EQ(b->initRet, 0);
    a->SetBreakpoint(1, true);
    EXPECT_FALSE(b->HasBreakpoint(1));
    b->run.runOnce = true;
    b->RunFlow();   // runs through: no break waits for a step here
    EXPECT_FALSE(b->IsBreakMode());
    EXPECT_EQ(Var(*b, "c")->intVal, 3);

    a->run.runOnce = true;
    std::thread t([&] { a->RunFlow(); });
    EXPECT_TRUE(WaitFor([&] { return a->IsBreakMode() && a->run.curIndex == 1; }));
    EXPECT_EQ(Var(*a, "b")->intVal, 0);
    a->SetBreakMode(false);
    a->Step();
    t.join();
    EXPECT_EQ(Var(*a, "c")->intVal, 3);
    EXPECT_TRUE(a->HasBreakpoint(1));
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
    // without touching the parameters of the run in progress, and each run that goes ahead gives
    // its own caller's value. Both through the function's loop and through the light path of a
    // body that is its return() alone.
    for (const char* body : {"  q = p + 1\n  return(q)\n", "  return(p + 1)\n"}) {
        SCOPED_TRACE(body);
        auto f = Compile(std::string("function g(p)\n{\n") + body + "}\nx = 1\ng(x)\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        auto other = Compile("x = 2\n", "o.hbs");
        ASSERT_EQ(other->initRet, 0) << Report();
        // The other flow's frame reaches f's function variable beside its own x.
        const VarSlot otherArgs[] = {other->run.slots.Slot(Var(*other, "x"))};
        TagCall fromOther(other->run.slots.Slot(Var(*f, "g")), otherArgs);
        Var(*f, "x")->SetInt(1);   // the flows do not run: their x are set here
        Var(*other, "x")->SetInt(2);
        std::atomic<int> ran{0}, refused{0}, wrong{0};
        // Each thread runs its call as its flow's loop would: with that flow current.
        auto work = [&](TagOper* call, TagTelBasic* caller, int expected) {
            const CurrentFlowScope running(caller);
            for (int i = 0; i < 2000; ++i) {
                int r = call->Run();
                if (r == -3) refused++;
                else (r == expected ? ran : wrong)++;
            }
        };
        std::thread a(work, f->prog.ops.back(), f.get(), 2), b(work, &fromOther, other.get(), 3);
        a.join();
        b.join();
        EXPECT_EQ(ran + refused, 4000);
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GT(ran.load(), 0);
    }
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
            flowview::MakeDebugLists(*f);
        }
    });
    f->RunFlow();
    done = true;
    debugger.join();
    EXPECT_EQ(Var(*f, "j")->intVal, 3000);
}

// The debugger walks a function's variable and parameter lists while "Eval(" in that function
// compiles its text and adds temporaries to them (run under TSan): the function and the line's
// flow share one list lock. Values are read in break mode only, so the walk looks up names.
TEST_F(ThreadRunTest, DebuggerWalksAFunctionsVariablesWhileEvalAddsTemporaries) {
    auto f = Compile("function g(p)\n{\n  q = Eval(\"p * 2 + p * 3 + 1\")\n  return(q)\n}\n"
                     "i = 0\nwhile (i < 3000)\n{\n  s = g(i)\n  i = i + 1\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    ASSERT_EQ(f->Functions().size(), 1u);
    TagTelBasic& g = *f->Functions()[0];
    f->run.runOnce = true;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread debugger([&] {
        std::string note, value, kind;
        while (!done) {
            EXPECT_EQ(flowview::LookupVarInfo(g, "absent", note, value, kind), -1);
            EXPECT_GE(flowview::MakeDebugLists(g).vars.size(), 1u);
            flowview::CodeTreeText(g);
            flowview::FuncTreeText(*f);
            reads++;
        }
    });
    ASSERT_TRUE(WaitFor([&] { return reads > 0; }));   // walking before the run starts
    f->RunFlow();
    done = true;
    debugger.join();
    EXPECT_EQ(Var(*f, "s")->intVal, 2999 * 5 + 1);
    const auto rows = flowview::VarGridRows(g, false, false);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], (flowview::GridRow{"0p", "p", "2999", GbkText("参数")}));
}

// The debugger's grid and query of a running line, read from another thread, while the line
// rebuilds a text (past the length a grid cuts) in a hot loop (run under TSan): every read runs
// on the line's thread, between two commands, and shows a whole text.
TEST_F(ThreadRunTest, DebuggerReadsARunningLinesTextOnTheLinesThread) {
    auto f = Compile("i = 0\nwhile (1)\n{\n  s = \"\"\n  j = 0\n  while (j < 200)\n  {\n"
                     "    s = s + \"abcdefgh\"\n    j = j + 1\n  }\n  i = i + 1\n}\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    // A shown text: quoted, "abcdefgh" over and over, cut with its length past kShownStringBytes.
    auto whole = [](const std::string& shown) {
        const size_t close = shown.find('"', 1);
        if (shown.empty() || shown[0] != '"' || close == std::string::npos) return false;
        for (size_t k = 1; k < close; ++k)
            if (shown[k] != "abcdefgh"[(k - 1) % 8]) return false;
        const size_t bytes = close + 1 < shown.size() ? std::stoul(shown.substr(shown.find('(') + 1)) : close - 1;
        return bytes % 8 == 0 && bytes <= 1600;
    };
    std::atomic<bool> done{false};
    std::atomic<int> running{0}, wrong{0};
    std::thread debugger([&] {
        std::vector<flowview::GridRow> rows;
        std::string note, value, kind;
        while (!done) {
            const bool read = flowview::ReadOnLine(*f, [&] {
                rows = flowview::VarGridRows(*f, false, false);
                flowview::LookupVarInfo(*f, "s", note, value, kind);
            });
            if (!read || value.empty() || value[0] != '"') continue;   // not answered, or s not set yet
            running++;
            for (const auto& r : rows)
                if (r[1] == "s" && (!whole(r[2]) || r[2] != value)) wrong++;
        }
    });
    std::thread line([&] { f->RunFlow(); });
    EXPECT_TRUE(WaitFor([&] { return running >= 200; }));
    f->RequestStop();
    f->run.loopEnd = true;
    line.join();
    done = true;
    debugger.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A line that waits inside a command answers a read from its wait; one that does not answer in
// time leaves the read undone, and its run does not run it later.
TEST_F(ThreadRunTest, ReadOnLineIsServedInACommandsWaitOrTakenBack) {
    auto f = Compile("a = 7\n");
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.ended = false;   // as while the line runs
    std::atomic<bool> done{false};
    std::thread line([&] {
        const CurrentFlowScope current(f.get());
        while (!done) f->pHbCall->WaitWake(f->pHbCall->WakeMark(), 1000);
    });
    int reads = 0;
    EXPECT_TRUE(f->ReadOnLine([&] { reads++; }, 5000));
    done = true;
    f->pHbCall->Wake();
    line.join();
    EXPECT_EQ(reads, 1);

    EXPECT_FALSE(flowview::ReadOnLine(*f, [&] { reads++; }));   // nobody runs the line
    f->run.runOnce = true;
    f->RunFlow();
    EXPECT_EQ(reads, 1);
    EXPECT_TRUE(flowview::ReadOnLine(*f, [&] { reads++; }));   // ended: read at once
    EXPECT_EQ(reads, 2);
}

// Literal values are shared by every line's flow: lines that compile the same script at once and
// run it on their own threads, with literals where commands write their results, must neither
// change a literal nor race on one (run under TSan).
TEST_F(ThreadRunTest, LinesShareLiteralsWithoutWritingIntoThem) {
    Write("t.hbs",
          "i = 0\n"
          "while (i < 60)\n"
          "{\n"
          "  Trim(\"  pad  \")\n"
          "  Upper(\"low\")\n"
          "  Replstr(\"abcdef\", 1, 2, \"XY\")\n"
          "  Strlen(\"abcdef\", 7)\n"
          "  Asc(\"A\", 0, 65)\n"
          "  Chr(66, \"low\")\n"
          "  Hex(255, 4, \"abcdef\")\n"
          "  AnlyStr(\"a,b\", \",\", \"low\")\n"
          "  s = \"low\" + i + \"  pad  \";\n"
          "  m[\"low\"] = \"abcdef\"\n"
          "  t = m[\"low\"];\n"
          "  RunLine(\"r = \\\"run\\\" + 7\")\n"
          "  e = Eval(\"6 * 7\")\n"
          "  i = i + 1\n"
          "}\n"
          "out = \"  pad  \" + \"low\" + \"abcdef\" + 7 + 65;\n");
    MemHbs().Clear();
    const size_t poolBefore = constpool::Size();
    constexpr int kLines = 4;
    TagNullCall calls[kLines];
    std::unique_ptr<TagTelBasic> flows[kLines];
    std::vector<std::thread> threads;
    for (int n = 0; n < kLines; ++n)
        threads.emplace_back([&, n] {
            flows[n] = std::make_unique<TagTelBasic>("t.hbs", n + 1, &calls[n], nullptr);
            if (flows[n]->initRet != 0) return;
            flows[n]->run.runOnce = true;
            flows[n]->RunFlow();
        });
    for (auto& t : threads) t.join();
    for (int n = 0; n < kLines; ++n) {
        TagTelBasic& f = *flows[n];
        ASSERT_EQ(f.initRet, 0) << ReadUtf8("errmsg" + std::to_string(n + 1) + ".txt");
        EXPECT_EQ(Var(f, "i")->intVal, 60);
        EXPECT_EQ(Var(f, "out")->Text(), "  pad  lowabcdef765");
        EXPECT_EQ(Var(f, "s")->Text(), "low59  pad  ");
        EXPECT_EQ(Var(f, "t")->Text(), "abcdef");
        EXPECT_EQ(Var(f, "r")->Text(), "run7");
        EXPECT_EQ(Var(f, "e")->intVal, 42);
    }
    for (auto& f : flows) f.reset();
    EXPECT_EQ(constpool::Size(), poolBefore);
}

// Lines copy, rename and drop values whose names share one text; the last holder of a text may
// go while another thread takes the same name anew.
TEST(VarNameThreads, NamesTakenAndDroppedOnSeveralThreads) {
    const size_t before = VarName::PoolSize();
    TagVar held;
    held.InitInt("shared_name", "", 0, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t, &held] {
            for (int i = 0; i < 3000; ++i) {
                TagVar copy(held);
                TagVar own;
                own.name = "flip_" + std::to_string((i + t) % 3);
                own = copy;
                EXPECT_EQ(own.name, "shared_name");
                TagVar last;
                last.name = "gone_" + std::to_string(i % 5);   // often the only holder
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(held.name, "shared_name");
    EXPECT_EQ(VarName::PoolSize(), before + 1);
}

TEST_F(ThreadRunTest, QuitAndHangUpReachALoopOfCalculations) {
    // Requests from another thread while the line spins in a loop of calculations: each is
    // served within a few command boundaries by its handler.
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

// Two lines fill one map through element stores, one the even keys and one the odd ones, so
// keys join the array part while the other thread's keys wait beyond its end; each reads its
// keys back as it goes.
TEST(MapThreads, TwoLinesFillOneMapByElementSteps) {
    TagMapObject& reg = MapRegistry();
    reg.Reset();
    TagVar m;
    m.Item(I(-1));
    constexpr int32_t kKeys = 20000;
    std::atomic<int> wrong{0};
    auto work = [&](int32_t first) {
        TagVar big = I(1 << 30);
        for (int32_t k = first; k < kKeys; k += 2) {
            TagVar key = I(k), v = I(k * 3), out;
            RunElementStep(LooseStep(&m, &v, '%', &big), LooseSlot(&key));
            RunStep(LooseStep(&out, &m, '[', &key));
            if (out.type != kVarInt || out.intVal != k * 3) ++wrong;
        }
    };
    std::thread even(work, 0), odd(work, 1);
    even.join();
    odd.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(reg.Count(m.mapId), kKeys + 1);
    for (int32_t k = 0; k < kKeys; k += 997) EXPECT_EQ(m.GetItem(I(k))->intVal, k * 3);
    m.Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
}

// Text keys: two lines add and read their own keys while a third walks the map, which puts the
// keys added since its last walk in order under the same lock.
TEST(MapThreads, TwoLinesFillOneMapByTextKeysWhileAThirdWalksIt) {
    TagMapObject& reg = MapRegistry();
    reg.Reset();
    TagVar m;
    m.Item(S("start"));
    constexpr int32_t kKeys = 6000;
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    auto work = [&](int32_t first) {
        TagVar big = I(1 << 30);
        for (int32_t k = first; k < kKeys; k += 2) {
            TagVar key = S("k" + std::to_string(k)), v = I(k * 3), out;
            RunElementStep(LooseStep(&m, &v, '%', &big), LooseSlot(&key));
            RunStep(LooseStep(&out, &m, '[', &key));
            if (out.type != kVarInt || out.intVal != k * 3) ++wrong;
            if (k % 5 == 0 && reg.Remove(m.mapId, key) != 1) ++wrong;
        }
    };
    std::thread walker([&] {
        std::vector<TagVarP> list;
        while (!done.load()) {
            reg.Keys(m.mapId, list);
            if (!std::is_sorted(list.begin(), list.end(),
                                [](const TagVarP& a, const TagVarP& b) { return a.strKey < b.strKey; }))
                ++wrong;
        }
    });
    std::thread even(work, 0), odd(work, 1);
    even.join();
    odd.join();
    done = true;
    walker.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(reg.Count(m.mapId), kKeys - kKeys / 5 + 1);
    m.Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
}

TEST_F(ThreadRunTest, BreakpointSetInAFunctionWhileItIsCalledStopsThere) {
    // A breakpoint set on a function's first command while the line calls it in a loop holds
    // the line there: whether the body is its return() alone or more.
    for (const char* body : {"  return(a + 1)\n", "  b = a + 1\n  return(b)\n"}) {
        SCOPED_TRACE(body);
        auto f = Compile(std::string("function g(a)\n{\n") + body + "}\ni = 0\nwhile (i >= 0)\n{\n  i = g(i)\n}\n");
        ASSERT_EQ(f->initRet, 0) << Report();
        TagTelBasic* g = Var(*f, "g")->func;
        ASSERT_NE(g, nullptr);
        std::thread t([&] { f->RunFlow(); });
        EXPECT_TRUE(WaitFor([&] { return f->run.curIndex.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));   // many calls by now
        g->SetBreakpoint(1, true);   // the command after the opening brace
        EXPECT_TRUE(WaitFor([&] { return f->IsBreakMode() && g->run.curIndex == 1; }));
        const int32_t held = Var(*f, "i")->intVal;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Var(*f, "i")->intVal, held);
        f->RequestStop();
        f->run.loopEnd = true;
        t.join();
    }
}

// Two lines run one shared program at once, each on its own thread with its own values: neither
// sees the other's variables, loop states or temporaries.
TEST_F(ThreadRunTest, TwoLinesRunOneSharedProgramAtOnce) {
    ForgetSharedPrograms();
    Write("t.hbs",
          "n = 0\ns = \"\"\n"
          "for (i = 0; i < 2000; i++)\n{\n  n = n + _lineNo * 2 + 1;\n  s = \"\" + (n % 97);\n}\n"
          "r = Eval(\"n + _lineNo\")\n");
    TagNullCall calls[2];
    std::unique_ptr<TagTelBasic> flows[2];
    for (int i = 0; i < 2; ++i) flows[i] = BuildLineFlow("t.hbs", i + 1, &calls[i]);
    ASSERT_EQ(flows[0]->initRet, 0) << ReadUtf8("errmsg1.txt");
    ASSERT_TRUE(flows[0]->BorrowsCommands() && flows[1]->BorrowsCommands()) << LineBoundReason(*flows[0]);
    ASSERT_EQ(flows[0]->mainPart->program, flows[1]->mainPart->program);
    std::thread lines[2];
    for (int i = 0; i < 2; ++i)
        lines[i] = std::thread([&, i] {
            flows[i]->run.runOnce = true;
            flows[i]->RunFlow();
        });
    for (auto& t : lines) t.join();
    for (int line = 1; line <= 2; ++line) {
        TagTelBasic& f = *flows[line - 1];
        const int n = 2000 * (line * 2 + 1);
        EXPECT_EQ(Var(f, "n")->intVal, n);
        EXPECT_EQ(Var(f, "s")->Text(), std::to_string(n % 97));
        EXPECT_EQ(Var(f, "r")->intVal, n + line);
    }
}

// A line whose functions are built on first need calls one while the debugger's thread reads the
// same function's lists (run under TSan): whichever comes first builds it, once, and the other
// sees it whole.
TEST_F(ThreadRunTest, DebuggerReadsAFunctionTheLineBuildsOnItsFirstCall) {
    ForgetSharedPrograms();
    Write("t.hbs", "function g(p)\n{\n  q = p * 2\n  return(q)\n}\n"
                   "i = 0\nwhile (i < 2000)\n{\n  s = g(i)\n  i = i + 1\n}\n");
    for (int round = 0; round < 8; ++round) {
        auto f = BuildLineFlow("t.hbs", 1, &call_);
        ASSERT_EQ(f->initRet, 0);
        ASSERT_TRUE(f->BorrowsCommands()) << LineBoundReason(*f);
        TagTelBasic& g = *f->Functions()[0];
        f->run.runOnce = true;
        std::atomic<bool> go{false};
        std::atomic<bool> done{false};
        std::thread debugger([&] {
            while (!go) std::this_thread::yield();
            while (!done) {
                // Values are read in break mode only: the walk looks at the lists and names.
                std::string note, value, kind;
                EXPECT_EQ(flowview::LookupVarInfo(g, "absent", note, value, kind), -1);
                EXPECT_GE(flowview::MakeDebugLists(g).vars.size(), 2u);
            }
        });
        go = true;
        f->RunFlow();
        done = true;
        debugger.join();
        EXPECT_EQ(Var(*f, "s")->intVal, 1999 * 2);
        EXPECT_EQ(Var(g, "q")->intVal, 1999 * 2);
        const auto rows = flowview::VarGridRows(g, false, false);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[1], (flowview::GridRow{"0p", "p", "1999", GbkText("参数")}));
    }
    ForgetSharedPrograms();
}
