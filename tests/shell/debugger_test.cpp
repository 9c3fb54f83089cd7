// The debugger's panel on Qt's offscreen platform over a flow that runs on its own thread, as a
// line's flow does: a breakpoint holds the flow, F8 lets one statement run, F9 runs on, and
// closing the tab releases a held flow. The marks queue is exercised from several threads.
#include "../engine/EngineTestUtil.h"
#include "DebugMarks.h"
#include "DebugPanel.h"
#include "FlowView.h"
#include "Notice.h"
#include "ShellHost.h"

#include <QApplication>
#include <atomic>
#include <climits>
#include <mutex>
#include <thread>

// The font library keeps a few allocations for the life of the process; they are not ours.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Window-thread polling: processes events until p holds or 5 s pass.
template <typename Pred>
bool Until(Pred p) {
    for (int i = 0; i < 500; ++i) {
        QApplication::processEvents();
        if (p()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

QApplication& App() {
    static int argc = 1;
    static char name[] = "debugger_test";
    static char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Never destroyed: Qt's own globals may be gone by the time statics are destroyed at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

class DebuggerTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        App();
        host_.building = false;
        host_.followsRunLines = true;
        SetEngineHost(&host_);
    }
    void TearDown() override {
        SetEngineHost(nullptr);
        ScratchDir::TearDown();
    }
    ShellHost host_;
};

// Counts loops forever; the breakpoint goes on the second statement of the body.
const char* kLoop =
    "n = 0\n"
    "while (1)\n"
    "{\n"
    "  n = n + 1\n"
    "  m = n * 2\n"
    "  k = m + 1\n"
    "}\n";

// An integer variable of the flow, read as the debugger reads (on the line's thread while it
// runs); INT_MIN when the line did not answer.
int IntOf(TagTelBasic& f, const std::string& name) {
    int v = INT_MIN;
    flowview::ReadOnLine(f, [&] {
        TagVar* var = nullptr;
        if (f.FindVar(name, &var) >= 0) v = var->intVal;
    });
    return v;
}

int IndexOf(TagTelBasic& f, const std::string& text) {
    for (TagOper* op : f.prog.ops)
        if (op->SourceLine().find(text) != std::string::npos) return op->Index();
    return -1;
}

}  // namespace

TEST_F(DebuggerTest, BreakpointStepRunAndCloseReleaseTheFlow) {
    auto flow = Compile(kLoop);
    ASSERT_EQ(flow->initRet, 0) << Report();
    flow->lineNo = 0;
    DebugPanel panel(nullptr, 4, true, [&](int line) { return line == 0 ? flow.get() : nullptr; });
    ASSERT_TRUE(panel.CanOpen(0));
    EXPECT_FALSE(panel.CanOpen(1));   // no flow
    panel.Open(0);
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.CanOpen(0));   // one tab per line
    EXPECT_TRUE(host_.IsLineDebugged(0));
    TagPage& page = *panel.Pages().current;
    ASSERT_EQ(page.mainTree->topLevelItemCount() > 0, true);

    // Breakpoint on "m = n * 2" through the tree.
    const int bp = IndexOf(*flow, "m = n");
    ASSERT_GE(bp, 0);
    QTreeWidgetItem* node = nullptr;
    for (QTreeWidgetItemIterator it(page.mainTree); *it; ++it)
        if ((*it)->text(0).contains("m = n")) node = *it;
    ASSERT_TRUE(node);
    page.ToggleMain(node);
    EXPECT_TRUE(flow->HasBreakpoint(bp));

    std::atomic<bool> ended{false};
    std::thread run([&] {
        flow->RunFlow();
        ended = true;
    });
    panel.autoFlushCheck->setChecked(true);
    ASSERT_TRUE(Until([&] { return flow->IsBreakMode() && flow->run.curIndex.load() == bp; }));
    ASSERT_TRUE(Var(*flow, "n"));
    EXPECT_EQ(IntOf(*flow, "n"), 1);
    // The refresh the held flow asked for fills the grid with n = 1; the mark shows where it is.
    ASSERT_TRUE(Until([&] { return page.markedMain == bp; }));
    bool shown = false;
    for (int r = 0; r < page.mainGrid->rowCount(); ++r)
        if (page.mainGrid->item(r, 1) && page.mainGrid->item(r, 1)->text() == "n")
            shown = page.mainGrid->item(r, 2)->text() == "1";
    EXPECT_TRUE(shown);

    // Text colours follow the flow at a repaint: current blue (yellow selected), breakpoint red
    // (fuchsia selected), others the tree's own (white selected).
    const int first = IndexOf(*flow, "n = n + 1");
    ASSERT_GE(first, 0);
    EXPECT_EQ(page.NodeColour(page.mainTree, bp, false), QColor(Qt::blue));
    EXPECT_EQ(page.NodeColour(page.mainTree, bp, true), QColor(Qt::yellow));
    EXPECT_FALSE(page.NodeColour(page.mainTree, first, false).isValid());
    EXPECT_EQ(page.NodeColour(page.mainTree, first, true), QColor(Qt::white));

    // F8 with auto refresh off: exactly one statement, then held again at the next one; the
    // current image stays where it was, but the colours show the new current statement.
    panel.autoFlushCheck->setChecked(false);
    const int next = IndexOf(*flow, "k = m");
    panel.Step();
    ASSERT_TRUE(Until([&] { return flow->run.curIndex.load() == next; }));
    EXPECT_TRUE(flow->IsBreakMode());
    EXPECT_EQ(IntOf(*flow, "m"), 2);
    EXPECT_EQ(page.markedMain, bp);
    EXPECT_EQ(page.NodeColour(page.mainTree, next, false), QColor(Qt::blue));
    EXPECT_EQ(page.NodeColour(page.mainTree, bp, false), QColor(Qt::red));
    EXPECT_EQ(page.NodeColour(page.mainTree, bp, true), QColor(Qt::magenta));

    // F9: runs to the breakpoint again, one loop later.
    panel.Run();
    ASSERT_TRUE(Until([&] { return flow->IsBreakMode() && IntOf(*flow, "n") == 2; }))
        << flow->IsBreakMode() << " " << flow->run.curIndex.load() << " " << IntOf(*flow, "n");

    // Closing the tab clears the breakpoints and lets the held flow run on.
    panel.CloseCurrent();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_FALSE(host_.IsLineDebugged(0));
    EXPECT_FALSE(flow->HasBreakpoint(bp));
    ASSERT_TRUE(Until([&] { return IntOf(*flow, "n") > 5; }));
    flow->SetQuit(true);
    flow->RequestStop();
    run.join();
    EXPECT_TRUE(ended);
}

// Marks of lines no page shows are dropped; a line's marks collapse into its latest; the busy
// state lasts until the window applied them. Several line threads post at once.
TEST(DebugMarksTest, LatestMarkPerLineAndBusyUntilApplied) {
    DebugMarks marks(8);
    marks.Post({1, 5, false, false});
    EXPECT_FALSE(marks.Busy());
    marks.SetDebugged(1, true);
    marks.SetDebugged(99, true);   // out of range: ignored
    EXPECT_FALSE(marks.IsDebugged(99));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&marks, t] {
            for (int i = 0; i < 2000; ++i) marks.Post({1, i, t % 2 == 1, false});
        });
    for (auto& t : threads) t.join();
    EXPECT_TRUE(marks.Busy());
    const auto taken = marks.Take();
    ASSERT_EQ(taken.size(), 2u);   // one main mark, one function mark
    for (const auto& m : taken) EXPECT_EQ(m.index, 1999);
    marks.Applied(taken.size());
    EXPECT_FALSE(marks.Busy());
    EXPECT_FALSE(marks.TakeRefresh());
    marks.RequestRefresh();
    EXPECT_TRUE(marks.TakeRefresh());
    EXPECT_FALSE(marks.TakeRefresh());
}

// The call-stack window: four nodes for three nested calls ending at "_main_", the selected
// function's variables beside them, and the header clicks that sort descending first.
TEST_F(DebuggerTest, CallStackWindowListsCallersAndSortsByHeader) {
    auto flow = Compile(
        "function inner(voc)\n{\n  b = 2\n  a = 1\n  return(1)\n}\n"
        "function middle(p)\n{\n  q = inner(p)\n  return(q)\n}\n"
        "function outer(p)\n{\n  q = middle(p)\n  return(q)\n}\n"
        "r = outer(\"x\")\n");
    ASSERT_EQ(flow->initRet, 0) << Report();
    flow->run.runOnce = true;
    flow->RunFlow();
    TVarViewForm query(nullptr);
    TCallStackForm form(nullptr, &query);
    form.ShowFrom(*flow->Functions()[0]);
    ASSERT_EQ(form.callTree->topLevelItemCount(), 4);
    EXPECT_EQ(form.callTree->topLevelItem(3)->text(0), "_main_");
    EXPECT_EQ(form.subFuncLab->text(), "function inner(voc)");
    auto names = [&] {
        QStringList out;
        for (int r = 0; r < form.stringGrid2->rowCount(); ++r) out << form.stringGrid2->item(r, 1)->text();
        return out;
    };
    EXPECT_TRUE(names().contains("voc"));
    form.SortBy(1);
    EXPECT_EQ(form.stringGrid2->horizontalHeaderItem(1)->text(), QString::fromUtf8("Name↓"));
    const QStringList desc = names();
    form.SortBy(1);
    EXPECT_EQ(form.stringGrid2->horizontalHeaderItem(1)->text(), QString::fromUtf8("Name↑"));
    EXPECT_EQ(form.stringGrid2->horizontalHeaderItem(0)->text(), "No.");
    // Parameters stay first; the variables after them come in the other order.
    EXPECT_EQ(desc.indexOf("b") < desc.indexOf("a"), true);
    EXPECT_EQ(names().indexOf("a") < names().indexOf("b"), true);
    form.hide();
}

// A failed Assert( on a debugged line shows its box through the shell and holds the flow until
// Run; on a line without a tab it only logs and the flow runs on.
TEST_F(DebuggerTest, FailedAssertOnDebuggedLineShowsBoxAndHolds) {
    std::vector<std::string> boxes;
    std::mutex mu;
    plat::SetNoticeSink([&](const std::string& text, const std::string& caption) {
        std::lock_guard<std::mutex> lk(mu);
        boxes.push_back(caption + "|" + text);
    });
    for (bool debugged : {true, false}) {
        SCOPED_TRACE(debugged);
        auto flow = Compile("x = 0\ny = 0\nAssert(x)\ny = 1\n");
        ASSERT_EQ(flow->initRet, 0) << Report();
        flow->lineNo = 0;
        flow->run.runOnce = true;
        DebugPanel panel(nullptr, 4, true, [&](int line) { return line == 0 ? flow.get() : nullptr; });
        if (debugged) panel.Open(0);
        std::thread run([&] { flow->RunFlow(); });
        if (debugged) {
            ASSERT_TRUE(Until([&] { return flow->IsBreakMode(); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            EXPECT_EQ(Var(*flow, "y")->intVal, 0);
            panel.Run();
        }
        run.join();
        EXPECT_EQ(Var(*flow, "y")->intVal, 1);
        std::lock_guard<std::mutex> lk(mu);
        EXPECT_EQ(boxes.size(), 1u);
        if (!boxes.empty()) {
            EXPECT_EQ(boxes[0].rfind("Stop for Assert|Assert Failed: line=", 0), 0u) << boxes[0];
        }
    }
    plat::SetNoticeSink(nullptr);
}
