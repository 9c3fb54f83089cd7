// The compiler's boxes through the program's host: many lines that load one faulty or missing
// script say it once on the terminal and in the window, while the log keeps each.
#include "Clock.h"
#include "EngineText.h"
#include "Notice.h"
#include "ShellHost.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class ShellHostBoxes : public ::testing::Test {
protected:
    void SetUp() override {
        plat::SetClockSource(&clock_);
        plat::SetNoticeSink([this](const std::string& text, const std::string&) { shown_.push_back(text); });
    }
    void TearDown() override {
        plat::SetNoticeSink(nullptr);
        plat::SetClockSource(nullptr);
    }
    // The boxes of one line's compile of a script whose include is missing.
    void CompileOfLine(int line) {
        host_.ShowErrorBox(GbkText("出错了"), "   3: gone.hbs,\r" + GbkText("打不开文件错误"));
        host_.ShowErrorBox(GbkText("出错了"), "[Error]t.hbs(3): x, gone.hbs\nsummary,\rerrmsg" + std::to_string(line));
    }
    plat::ManualClock clock_;
    ShellHost host_;
    std::vector<std::string> shown_;
};

}  // namespace

TEST_F(ShellHostBoxes, EachCompileBoxOnceWhileLinesLoadTheScript) {
    for (int line = 0; line < 8; ++line) {
        CompileOfLine(line);
        clock_.Advance(6'000'000);   // lines loaded far apart still count as one load
    }
    ASSERT_EQ(shown_.size(), 2u);
    EXPECT_EQ(shown_[1], "[Error]t.hbs(3): x, gone.hbs\nsummary,\rerrmsg0");
    // Ten seconds after the last repeat the script's boxes are news again (a later reload).
    clock_.Advance(4'000'000);
    CompileOfLine(9);
    EXPECT_EQ(shown_.size(), 4u);
}

TEST_F(ShellHostBoxes, OtherBoxesAreAlwaysShown) {
    host_.ShowErrorBox("Stop for Assert", "Assert Failed: line=3, 'Assert(0)'");
    host_.ShowErrorBox("Stop for Assert", "Assert Failed: line=3, 'Assert(0)'");
    EXPECT_EQ(shown_.size(), 2u);
}
