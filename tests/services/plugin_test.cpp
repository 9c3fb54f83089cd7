// Plug-ins: the registry and a line's slots, and calls from flows with every argument kind.
#include "ServicesTestUtil.h"
#include "PlugIns.h"
#include "ProgramLog.h"

namespace {
class PlugInTest : public ScratchDir {
protected:
    void SetUp() override {
        ScratchDir::SetUp();
        std::filesystem::copy_file(HB_EXAMPLE_PLUGIN, "ExamplePlugIn.so");
    }
};

TEST_F(PlugInTest, SlotsShareOneModulePerFileAcrossLines) {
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
        a.Free(0);
        a.Free(0);
        a.Free(50);
        a.Free(-1);
        EXPECT_EQ(PlugIns().Users("ExamplePlugIn.so"), 1);
        EXPECT_EQ(a.GetFunc("AddInts", count), nullptr);
        EXPECT_EQ(a.Bind(0, "AddInts", 2), -1);

        EXPECT_EQ(a.Load("missing.so"), -1);
        EXPECT_EQ(a.Load("ExamplePlugIn.dll"), 0);   // the shared-object name of a DLL name
        EXPECT_EQ(a.Declare("F", 1), 0);
        EXPECT_EQ(a.Declare("F", 2), -1);
        int declared = 0;
        EXPECT_EQ(a.FindDeclared("F", declared), 0);
        EXPECT_EQ(declared, 1);
    }
    EXPECT_EQ(PlugIns().Count(), before);
}

TEST_F(PlugInTest, FiftySlotsPerLine) {
    PlugInTable t;
    for (int i = 0; i <= PlugInTable::kSlots; ++i) {
        std::string name = "p" + std::to_string(i) + ".so";
        std::filesystem::copy_file("ExamplePlugIn.so", name);
        EXPECT_EQ(t.Load(name), i < PlugInTable::kSlots ? i : -2) << name;
    }
    t.Free(7);
    EXPECT_EQ(t.Load("p50.so"), 7);
}

// A plug-in call is a statement of its own; its result is in _retVal.
std::string Call(const std::string& call) { return call + ";\nPrint(\"\" + _retVal + \",\");\n"; }

TEST_F(PlugInTest, FlowsCallFunctionsWithEveryArgumentKind) {
    std::string script = R"(
function fn()
{
    return(0);
}
slot = -9;
r = DllLoad("ExamplePlugIn.so", slot);
Print("" + r + "," + slot + ";");
DllFunction(slot, "TypeOf", 1);
DllFunction(slot, "StrBytes", 1);
DllFunction(slot, "AddInts", 2);
DllFunction(slot, "SetSeven", 1);
DllFunction(slot, "Half", 1);
DllFunction(slot, "Shout", 1);
DllFunction(slot, "Truncate", 2);
DllFunction(slot, "Overclaim", 1);
DllFunction(slot, "MakeStr", 1);
DllFunction(slot, "Crash", 0);
DllFunction(slot, "Legacy", 0);
DllFunction(slot, "NotThere", 0);
DllFunction(slot, "AnyCount", -1);
s = "abc";
i = 5;
d = 2.5;
m = 0;
m[1] = 1;
n = m[9];
)";
    script += Call("TypeOf(n)") + Call("TypeOf(s)") + Call("TypeOf(i)") + Call("TypeOf(d)") + Call("TypeOf(m)") +
              Call("TypeOf(fn)") + "Print(\";\");\n";
    script += Call("StrBytes(s)") + Call("StrBytes(\"\")") + Call("AddInts(i, 37)") + "Print(\";\");\n";
    script += R"(
SetSeven(i);
SetSeven(m);
SetSeven(9);
TypeOf(m);
Print("" + i + "," + _retVal + ";");
Half(d);
Print("" + _retVal + "," + d + ";");
Shout(s);
Print("" + _retVal + s + ";");
Shout("lit");
k = "lit";
Print(k + ";");
Truncate(s, 1);
Print(s + ";");
t = "four";
Overclaim(t);
Print(t + ";");
MakeStr(i);
Print("" + _retVal + "[" + i + "];");
)";
    script += Call("Crash()") + Call("Legacy()") + Call("NotThere()") + Call("AnyCount(1)");
    script += R"(
slot2 = 0;
r = DllLoad("nothing.so", slot2);
Print("" + r + "," + slot2 + ";");
DllFree(slot);
AddInts(1, 2);
Print("" + _retVal);
)";
    OpenProgramLog("prog.log", 1 << 20, true, -1);
    std::string out = Run(script);
    CloseProgramLog();
    std::string log = ReadBytes("prog.log");
    EXPECT_NE(log.find("'NotThere' Not found for DLL."), std::string::npos) << log;
    EXPECT_NE(log.find("DllRun Err: Crash(): invalid memory access (SIGSEGV)"), std::string::npos) << log;
    EXPECT_EQ(out, "0,0;0,1,2,3,4,5,;4,1,42,;7,4;1,1.25;3ABC;lit;A;four;0[];-100,100,-1,-1,-1,-1;-1");
}

TEST_F(PlugInTest, DeclaredCountsAreCheckedWhenTheFlowCompiles) {
    auto f = Compile("slot = 0;\nDllFunction(slot, \"AddInts\", 2);\nAddInts(1);\n");
    EXPECT_NE(f->initRet, 0);
    EXPECT_NE(Report().find("操作参数不够"), std::string::npos) << Report();
    auto g = Compile("slot = 0;\nDllFunction(slot, \"AddInts\", 2);\nAddInts(1, 2, 3);\n");
    EXPECT_NE(Report().find("操作参数太多"), std::string::npos) << Report();
    auto h = Compile("Undeclared(1);\n");
    EXPECT_NE(Report().find("不可辨识的关键字"), std::string::npos) << Report();
}
}  // namespace
