// Plug-ins: the registry and a line's slots, and calls from flows with every argument kind.
#include "ServicesTestUtil.h"
#include "PlugIns.h"
#include "ProgramLog.h"

#include <atomic>
#include <thread>

namespace {
// Drives one example plug-in at two levels: directly, through PlugInTable objects that each act as
// one line, and through flow scripts that are compiled or run. The tables take their modules from
// the shared registry behind PlugIns(), which counts the users of each file, so a slot freed in
// one table must leave the module usable in another. SetUp puts a fresh copy of the plug-in in the
// scratch directory, because the tests load and copy it by its bare name.
class PlugInTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        std::filesystem::copy_file(HB_EXAMPLE_PLUGIN, "ExamplePlugIn.so");
    }
};

TEST_F(PlugInTest, SlotsShareOneModulePerFileAcrossLines) {
    // The registry outlives this test, so the final check compares with this count instead of with
    // zero.
    const size_t before = PlugIns().Count();
    {
        PlugInTable a, b;
        EXPECT_EQ(a.Load("ExamplePlugIn.so"), 0);
        EXPECT_EQ(a.Load("ExamplePlugIn.so"), 0);   // the same slot, no extra user
        EXPECT_EQ(PlugIns().Users("ExamplePlugIn.so"), 1);
        EXPECT_EQ(b.Load("ExamplePlugIn.so"), 0);
        EXPECT_EQ(PlugIns().Users("ExamplePlugIn.so"), 2);
        EXPECT_EQ(a.Bind(0, "AddInts", 2), 0);
        int count = 0;
        EXPECT_NE(b.GetFunc("AddInts", count), nullptr);   // bound by the other line
        EXPECT_EQ(count, 2);
        // Only the first of these four calls may release anything: the second finds slot 0 empty,
        // and 50 and -1 are no slots. Users must therefore drop from 2 to 1, not to 0, because b
        // still holds the module.
        a.Free(0);
        a.Free(0);
        a.Free(50);
        a.Free(-1);
        EXPECT_EQ(PlugIns().Users("ExamplePlugIn.so"), 1);
        EXPECT_EQ(a.GetFunc("AddInts", count), nullptr);
        EXPECT_EQ(a.Bind(0, "AddInts", 2), -1);

        EXPECT_EQ(a.Load("missing.so"), -1);
        EXPECT_EQ(a.Load("ExamplePlugIn.dll"), 0);   // the shared-object name of a DLL name
        std::filesystem::create_directory(plat::GbkToUtf8("\xb2\xe5\xbc\xfe"));   // GBK "插件"
        std::filesystem::copy_file("ExamplePlugIn.so", plat::GbkToUtf8("\xb2\xe5\xbc\xfe") + "/libMine.so");
        // The name is in GBK, with a backslash and a DLL ending, yet it must find libMine.so in
        // the UTF-8 directory. It gets slot 1 because the load above took the freed slot 0.
        EXPECT_EQ(a.Load("\xb2\xe5\xbc\xfe\\Mine.DLL"), 1);
        EXPECT_EQ(a.Declare("F", 1), 0);
        // A second declaration with another count is refused, and the first count of 1 stays.
        EXPECT_EQ(a.Declare("F", 2), -1);
        int declared = 0;
        EXPECT_EQ(a.FindDeclared("F", declared), 0);
        EXPECT_EQ(declared, 1);
    }
    // The tables went out of scope with slots still loaded, so their destruction must release
    // them.
    EXPECT_EQ(PlugIns().Count(), before);
}

// Lines load, bind, call and free one plug-in at the same time; the module is gone once the
// last slot lets it go.
TEST_F(PlugInTest, LinesLoadCallAndFreeTogether) {
    const size_t before = PlugIns().Count();
    std::vector<std::thread> lines;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        lines.emplace_back([&wrong, t] {
            PlugInTable table;
            for (int i = 0; i < 200; ++i) {
                int slot = table.Load("ExamplePlugIn.so");
                table.Bind(slot, "AddInts", 2);
                int count = 0;
                TagDllFunc f = table.GetFunc("AddInts", count);
                TagDllArg args[2] = {};
                args[0].intVal = t;
                args[1].intVal = i;
                // The threads only count failures here and the main thread checks the total.
                // Thread 3 in round 5, for example, must get 8 from slot 0. The call comes before
                // Free, since the function pointer is good only while the module is loaded.
                if (slot != 0 || !f || count != 2 || f(2, args) != t + i) ++wrong;
                table.Free(slot);
            }
        });
    }
    for (auto& l : lines) l.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(PlugIns().Count(), before);
}

TEST_F(PlugInTest, FiftySlotsPerLine) {
    PlugInTable t;
    // The loop goes one past the last slot: p0.so to p49.so fill slots 0 to 49 and p50.so gets -2.
    // The files need different names, because loading the same file again would give back its old
    // slot.
    for (int i = 0; i <= PlugInTable::kSlots; ++i) {
        std::string name = "p" + std::to_string(i) + ".so";
        std::filesystem::copy_file("ExamplePlugIn.so", name);
        EXPECT_EQ(t.Load(name), i < PlugInTable::kSlots ? i : -2) << name;
    }
    t.Free(7);
    EXPECT_EQ(t.Load("p50.so"), 7);
}

// The calls of tests/fixtures/files/plugin_calls.hbs (the end-to-end test runs them too), with
// the log lines of a missing export and a crash.
TEST_F(PlugInTest, FlowsCallFunctionsWithEveryArgumentKind) {
    const std::string fixtures = std::string(HB_SOURCE_DIR) + "/tests/fixtures/files/";
    for (int j = 0; j < 50; ++j) std::filesystem::copy_file("ExamplePlugIn.so", "p" + std::to_string(j) + ".so");
    OpenProgramLog("prog.log", 1 << 20, true, -1);
    std::string out = Run(plat::GbkToUtf8(ReadBytes(fixtures + "plugin_calls.hbs")));
    CloseProgramLog();
    std::string log = ReadBytes("prog.log");
    EXPECT_NE(log.find("'NotThere' Not found for DLL."), std::string::npos) << log;
    // The crash inside the plug-in must end as a log line, with the process still running and the
    // flow's output complete.
    EXPECT_NE(log.find("DllRun Err: Crash(): invalid memory access (SIGSEGV)"), std::string::npos) << log;
    EXPECT_EQ(out, ReadBytes(fixtures + "plugin_calls.out"));
}

TEST_F(PlugInTest, DeclaredCountsAreCheckedWhenTheFlowCompiles) {
    // AddInts is declared with two arguments, so one is reported as too few, three as too many,
    // and a name never declared as an unknown keyword.
    auto f = Compile("slot = 0;\nDllFunction(slot, \"AddInts\", 2);\nAddInts(1);\n");
    EXPECT_NE(f->initRet, 0);
    EXPECT_NE(Report().find("操作参数不够"), std::string::npos) << Report();
    auto g = Compile("slot = 0;\nDllFunction(slot, \"AddInts\", 2);\nAddInts(1, 2, 3);\n");
    EXPECT_NE(Report().find("操作参数太多"), std::string::npos) << Report();
    auto h = Compile("Undeclared(1);\n");
    EXPECT_NE(Report().find("不可辨识的关键字"), std::string::npos) << Report();
}
}  // namespace
