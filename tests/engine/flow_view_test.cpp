// The debugger's texts of a compiled flow: code trees, variable grids, call stack, related
// variables and the single-variable query.
#include "BreakpointSet.h"
#include "EngineTestUtil.h"
#include "EngineText.h"
#include "FlowView.h"

#include <algorithm>

namespace {

using namespace flowview;

class FlowViewTest : public ScratchDir {
protected:
    static std::vector<std::string> Lines(const std::string& text) {
        std::vector<std::string> out;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            out.push_back(text.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }
    static std::vector<std::string> Names(const std::vector<GridRow>& rows) {
        std::vector<std::string> out;
        for (size_t i = 1; i < rows.size(); ++i) out.push_back(rows[i][0] + " " + rows[i][1]);
        return out;
    }
};

// Functions are defined before their callers: Functions() holds inner, middle, outer.
const char* kScript =
    "function inner(voc)\n"
    "{\n"
    "  Print(voc)\n"
    "  return(1)\n"
    "}\n"
    "function middle(p)\n"
    "{\n"
    "  q = inner(p)\n"
    "  return(q)\n"
    "}\n"
    "function outer(p)\n"
    "{\n"
    "  q = middle(p)\n"
    "  return(q)\n"
    "}\n"
    "const LIMIT = 3;\n"
    "count = 0\n"
    "name = \"abc\"\n"
    "while (count < LIMIT)\n"
    "{\n"
    "  count = count + 1\n"
    "  if (count == 2)\n"
    "  {\n"
    "    break;\n"
    "  }\n"
    "}\n"
    "ratio = 0.1 + 0.2\n"
    "r = outer(name)\n";

}  // namespace

// Node i of the main tree is statement i: depth in TABs, "[index:line block]", and for braces,
// break and continue "[index:line block:target]".
TEST_F(FlowViewTest, CodeTreeNestsByDepthAndNamesJumps) {
    auto f = Compile(kScript);
    ASSERT_EQ(f->initRet, 0) << Report();
    const auto lines = Lines(CodeTreeText(*f));
    ASSERT_EQ(lines.size(), f->prog.ops.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const TagOper& op = *f->prog.ops[i];
        const size_t tabs = lines[i].find_first_not_of('\t');
        EXPECT_EQ(tabs, static_cast<size_t>(op.Depth())) << lines[i];
        const std::string tail = lines[i].substr(lines[i].rfind("  ["));
        int a = -9, b = -9, c = -9, d = -9;
        const int n = std::sscanf(tail.c_str(), "  [%d:%d %d:%d]", &a, &b, &c, &d);
        EXPECT_EQ(a, op.Index());
        EXPECT_EQ(b, op.Line());
        EXPECT_EQ(c, op.OwnerIndex());
        const bool jump = (op.Kind() == '{' || op.Kind() == '}' || op.Kind() == 'b' || op.Kind() == 'o') && op.LinkIndex() >= 0;
        EXPECT_EQ(n, jump ? 4 : 3) << lines[i];
        if (jump) {
            EXPECT_EQ(d, op.LinkIndex());
        }
    }
    // The break inside the if inside the loop sits two levels deeper than the loop.
    const auto brk = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.find("break;") != std::string::npos; });
    ASSERT_NE(brk, lines.end());
    EXPECT_EQ(brk->find_first_not_of('\t'), 2u);
}

// Each function: a heading node, then its statements from its base index; breakpoints set
// through a tree node land on the function's statement, heading nodes take none.
TEST_F(FlowViewTest, FunctionTreeBaseIndexesAndBreakpoints) {
    auto f = Compile(kScript);
    ASSERT_EQ(f->initRet, 0) << Report();
    const auto lines = Lines(FuncTreeText(*f));
    int node = 0;
    for (const auto& fn : f->Functions()) {
        EXPECT_EQ(lines[static_cast<size_t>(node)], fn->prog.DefText().str() + " : (t.hbs)");
        EXPECT_EQ(fn->dbg.baseIndex, node + 1);
        EXPECT_EQ(FuncAtTreeIndex(*f, node), nullptr);   // a heading
        EXPECT_EQ(FuncAtTreeIndex(*f, node + 1), fn.get());
        node += 1 + static_cast<int>(fn->prog.ops.size());
    }
    EXPECT_EQ(lines.size(), static_cast<size_t>(node));
    EXPECT_EQ(FuncAtTreeIndex(*f, node), nullptr);

    TagTelBasic* middle = f->Functions()[1].get();
    const int stmt = middle->dbg.baseIndex + 1;
    SetFuncBreakpoint(*f, stmt, true);
    EXPECT_TRUE(middle->HasBreakpoint(1));
    EXPECT_TRUE(HasFuncBreakpoint(*f, stmt));
    SetFuncBreakpoint(*f, middle->dbg.baseIndex - 1, true);   // heading: nothing
    EXPECT_FALSE(HasFuncBreakpoint(*f, middle->dbg.baseIndex - 1));
    SetFuncBreakpoint(*f, stmt, false);
    EXPECT_FALSE(middle->HasBreakpoint(1));
    // A script function has no function tree of its own.
    EXPECT_EQ(FuncTreeText(*middle), "");
}

// A line's breakpoints by command index: setting one twice keeps it once, clearing one never set
// changes nothing, and dropping the commands from an index drops their breakpoints alone.
TEST(BreakpointSetTest, SetClearAndDrop) {
    BreakpointSet set;
    EXPECT_TRUE(set.Empty());
    for (int i : {4, 1, 9, 4, 70000}) set.Set(i, true);
    set.Set(2, false);
    for (int i : {1, 4, 9, 70000}) EXPECT_TRUE(set.Has(i)) << i;
    for (int i : {-1, 0, 2, 5, 8}) EXPECT_FALSE(set.Has(i)) << i;
    set.Set(4, false);
    EXPECT_FALSE(set.Has(4));
    set.DropFrom(9);
    EXPECT_TRUE(set.Has(1));
    EXPECT_FALSE(set.Has(9) || set.Has(70000));
    set.Clear();
    EXPECT_TRUE(set.Empty());
    EXPECT_FALSE(set.Has(1));
}

// Grid rows: header, constants as "Nc", variables by position, compiler temporaries left out;
// each of the four orders.
TEST_F(FlowViewTest, VariableGridRowsAndOrders) {
    auto f = Compile(kScript);
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    const auto rows = VarGridRows(*f, false, false);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[0], (GridRow{"No.", "Name", "Value", "Note"}));
    auto find = [&](const std::string& name) {
        return *std::find_if(rows.begin(), rows.end(), [&](const GridRow& r) { return r[1] == name; });
    };
    // Constants (the system's first, then the script's) are numbered 0c, 1c, ... among those listed.
    int constNo = 0;
    for (const auto& r : rows) {
        if (r[0].back() == 'c') {
            EXPECT_EQ(r[0], std::to_string(constNo++) + "c");
        }
    }
    EXPECT_EQ(find("LIMIT")[0].back(), 'c');
    EXPECT_EQ(find("LIMIT")[2], "3");
    EXPECT_EQ(find("name")[2], "\"abc\"");
    EXPECT_EQ(find("ratio")[2], "0.3");   // 15 significant digits
    EXPECT_EQ(find("count")[2], "2");
    for (const auto& r : rows) EXPECT_NE(r[1].compare(0, 2, "__"), 0) << r[1];
    // Functions are constants of function type: not listed.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const GridRow& r) { return r[1] == "outer"; }), 0);

    std::vector<std::string> byPos, byName, byNameDesc, byPosDesc;
    for (const auto& r : rows)
        if (r[0].back() != 'c' && r[0] != "No.") byPos.push_back(r[1]);
    for (const auto& r : VarGridRows(*f, true, false))
        if (r[0].back() != 'c' && r[0] != "No.") byName.push_back(r[1]);
    for (const auto& r : VarGridRows(*f, true, true))
        if (r[0].back() != 'c' && r[0] != "No.") byNameDesc.push_back(r[1]);
    for (const auto& r : VarGridRows(*f, false, true))
        if (r[0].back() != 'c' && r[0] != "No.") byPosDesc.push_back(r[1]);
    EXPECT_TRUE(std::is_sorted(byName.begin(), byName.end()));
    EXPECT_TRUE(std::is_sorted(byNameDesc.rbegin(), byNameDesc.rend()));
    EXPECT_EQ(std::vector<std::string>(byPos.rbegin(), byPos.rend()), byPosDesc);
    EXPECT_EQ(byName.size(), byPos.size());
}

// A call stack three calls deep: four nodes ending at the main flow; the inner function's grid
// lists its parameter; its related variables name the parameter with its value.
TEST_F(FlowViewTest, CallStackParamsAndRelatedVariables) {
    auto f = Compile(kScript);
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    TagTelBasic* inner = f->Functions()[0].get();
    const auto stack = CallStack(*inner);
    ASSERT_EQ(stack.size(), 4u);
    EXPECT_EQ(stack[0], inner);
    EXPECT_EQ(ShowName(*stack[0]), "function inner(voc)");
    EXPECT_EQ(ShowName(*stack[3]), "_main_");
    EXPECT_TRUE(CallStack(*f).empty());

    const auto rows = VarGridRows(*inner, false, false);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1], (GridRow{"0p", "voc", "\"abc\"", GbkText("参数")}));

    // "Print(voc)": the parameter only; the command's name adds nothing.
    EXPECT_EQ(OperVarsText(*inner, 1), "voc: \"abc\"");
    EXPECT_EQ(OperVarsText(*inner, 99), "");
    // A name of the main flow is found from a function through its main flow.
    TagTelBasic* outer = f->Functions()[2].get();
    EXPECT_NE(OperVarsText(*outer, 1).find("q: "), std::string::npos);
}

TEST_F(FlowViewTest, LookupKindsTypesAndUnknownNames) {
    auto f = Compile(kScript);
    ASSERT_EQ(f->initRet, 0) << Report();
    f->run.runOnce = true;
    f->RunFlow();
    std::string note, value, kind;
    struct Case {
        TagTelBasic* flow;
        const char* name;
        int result;
        const char* kind;
        const char* value;
    };
    TagTelBasic* inner = f->Functions()[0].get();
    const Case cases[] = {
        {f.get(), "LIMIT", 0, "常量: 整型", "3"},
        {f.get(), "name", 0, "变量: 字符串", "\"abc\""},
        {f.get(), "ratio", 0, "变量: 浮点型", nullptr},
        {inner, "voc", 0, "参数: 字符串", "\"abc\""},
        {f.get(), "nosuch", -1, "", "变量名不存在."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LookupVarInfo(*c.flow, c.name, note, value, kind), c.result) << c.name;
        EXPECT_EQ(kind, GbkText(c.kind)) << c.name;
        if (c.value) {
            EXPECT_EQ(value, GbkText(c.value)) << c.name;
        }
        if (c.result < 0) {
            EXPECT_EQ(note, "");
        }
    }
    std::string type;
    TagVar v;
    TypeAndText(v, value, type);
    EXPECT_EQ(type, GbkText("空"));
}

// A long string shows its first bytes, never half a double-byte character, and its length.
TEST_F(FlowViewTest, LongStringsAreShownCutWithTheirLength) {
    TagVar v;
    std::string text(kShownStringBytes - 1, 'a');
    text += "\xD6\xD0";   // a double-byte character across the cut
    text += std::string(64 << 20, 'b');
    v.SetStrLen(text.data(), text.size());
    const std::string shown = GridValueText(v);
    EXPECT_EQ(shown, "\"" + std::string(kShownStringBytes - 1, 'a') + "\"... (" + std::to_string(text.size()) +
                         " bytes)");
    std::string value, type;
    TypeAndText(v, value, type);
    EXPECT_EQ(value, shown);
    v.SetStr("short");
    EXPECT_EQ(GridValueText(v), "\"short\"");
}
