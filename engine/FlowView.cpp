/*
 * Turns a flow's commands, variables and callers into text and lists for a debugger to show. The
 * functions that walk commands or variables take the flow's list lock themselves, so they must not
 * be called with that lock held. FuncTreeText has to run before a tree node is looked up, because
 * it stores the base index that the node functions subtract. CallStack, ShowName and
 * FuncAtTreeIndex take no lock. Grids and lookups hand out copied text, while MakeDebugLists hands
 * out pointers into the flow.
 */
#include "FlowView.h"

#include "EngineText.h"
#include "Expression.h"
#include "TelBasic.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <unordered_set>

namespace flowview {
namespace {

// Only block markers, break and continue show a target; a link index below 0 means there is none
// to show.
bool HasJump(const TagOper& op) {
    return (op.Kind() == '{' || op.Kind() == '}' || op.Kind() == 'b' || op.Kind() == 'o') && op.LinkIndex() >= 0;
}

// A negative depth counts as 0: cast to size_t it would ask for an enormous string.
void Indent(std::string& out, int depth) { out.append(static_cast<size_t>(std::max(depth, 0)), '\t'); }

// Two leading underscores mark a temporary, so "__t" is hidden from the grid and "_t" is not.
// Names shorter than two characters compare unequal.
bool IsTemporary(const std::string& name) { return name.compare(0, 2, "__") == 0; }

bool IsNamedConst(const TagVar& v) { return v.readOnly && !v.name.empty(); }

const char* TypeNameUtf8(int type) {
    switch (type) {
        case kVarNull: return "空";
        case kVarStr: return "字符串";
        case kVarInt: return "整型";
        case kVarDouble: return "浮点型";
        case kVarMap: return "字典(数组)型";
        case kVarFunc: return "函数型";
        default: return "未知类型";
    }
}

// A string value quoted, or, past kShownStringBytes, its first whole GBK characters and its length.
std::string ShownText(const TagVar& v) {
    if (v.type != kVarStr || v.StrView().size() <= kShownStringBytes) return v.Text(true);
    const std::string_view text = v.StrView();
    size_t cut = 0;
    // Walks from the start because the second byte of a GBK pair can look like ASCII, so the cut
    // cannot be judged from the last byte alone. With 1023 ASCII bytes and then a pair, the step
    // to 1025 passes the limit of 1024 and the cut stays at 1023.
    while (cut < kShownStringBytes) {
        const size_t step = static_cast<unsigned char>(text[cut]) >= 0x81 ? 2 : 1;
        if (cut + step > kShownStringBytes) break;
        cut += step;
    }
    return "\"" + std::string(text.substr(0, cut)) + "\"... (" + std::to_string(text.size()) + " bytes)";
}

}  // namespace

// read runs with the line's request lock held, so it must not call ReadOnLine for the same line
// again. It may capture the caller's locals by reference: this returns only after read has run or
// has been withdrawn.
bool ReadOnLine(TagTelBasic& flow, const std::function<void()>& read) {
    return flow.ReadOnLine(read, kLineReadWaitMs);
}

std::string CodeTreeText(TagTelBasic& flow) {
    std::string out;
    std::lock_guard<std::mutex> g(flow.ListLock());
    for (const TagOper* op : flow.prog.ops) {
        Indent(out, op->Depth());
        out += op->SourceLine();
        out += "  [" + std::to_string(op->Index()) + ":" + std::to_string(op->Line()) + " " +
               std::to_string(op->OwnerIndex());
        if (HasJump(*op)) out += ":" + std::to_string(op->LinkIndex());
        out += "]\n";
    }
    return out;
}

void WriteFuncLines(TagTelBasic& func, std::string& out, int& counter) {
    out += func.prog.DefText().str() + " : (" + func.fileName + ")\n";
    ++counter;
    // The heading has already taken a node, so the base is the first statement. Starting at 0, a
    // function of 3 statements has its heading at 0, base 1 and statements 1 to 3; the next
    // heading is node 4 and its base 5.
    func.dbg.baseIndex = counter;
    std::lock_guard<std::mutex> g(func.ListLock());
    for (const TagOper* op : func.prog.ops) {
        Indent(out, op->Depth());
        out += op->SourceLine();
        out += "  [" + std::to_string(op->Index()) + ":" + std::to_string(op->Line()) + "]\n";
    }
    counter += static_cast<int>(func.prog.ops.size());
}

std::string FuncTreeText(TagTelBasic& flow) {
    std::string out;
    if (flow.owner) return out;
    int counter = 0;
    for (const auto& f : flow.Functions())
        if (f) WriteFuncLines(*f, out, counter);
    return out;
}

// Uses the base indexes of the last FuncTreeText run. A heading node lies just below its
// function's base and so falls in no range, and a function without statements matches no node.
TagTelBasic* FuncAtTreeIndex(TagTelBasic& flow, int node) {
    for (const auto& f : flow.Functions()) {
        if (!f) continue;
        const int base = f->dbg.baseIndex;
        if (node >= base && node < base + static_cast<int>(f->prog.ops.size())) return f.get();
    }
    return nullptr;
}

void SetFuncBreakpoint(TagTelBasic& flow, int node, bool on) {
    // Node 6 under base 5 is statement 1 of the function; a heading node is ignored.
    if (TagTelBasic* f = FuncAtTreeIndex(flow, node)) f->SetBreakpoint(node - f->dbg.baseIndex, on);
}

bool HasFuncBreakpoint(TagTelBasic& flow, int node) {
    TagTelBasic* f = FuncAtTreeIndex(flow, node);
    return f && f->HasBreakpoint(node - f->dbg.baseIndex);
}

std::string GridValueText(const TagVar& v) {
    switch (v.type) {
        case kVarStr: return ShownText(v);
        case kVarFunc: return v.Text(true);
        case kVarInt: return std::to_string(v.intVal);
        case kVarDouble: {
            char buf[64];
            // 15 digits show 0.1 as "0.1", where 17 would show its binary rounding error. The
            // longest result, with sign and exponent, fits the buffer easily.
            std::snprintf(buf, sizeof buf, "%.15g", v.dblVal);
            return buf;
        }
        case kVarMap: return std::to_string(v.mapId);
        default: return "NULL";
    }
}

std::vector<GridRow> VarGridRows(TagTelBasic& flow, bool byName, bool descending) {
    std::vector<GridRow> rows;
    flow.Ready();
    std::lock_guard<std::mutex> g(flow.ListLock());
    if (flow.run.params.size() == 0 && flow.run.vars.empty()) return rows;
    rows.push_back({"No.", "Name", "Value", "Note"});
    for (size_t i = 0; i < flow.run.params.size(); ++i) {
        rows.push_back({std::to_string(i) + "p", flow.run.params[i].name, GridValueText(flow.run.params[i]),
                        GbkText("参数")});
    }
    // Constants are numbered by their order in the grid, variables by their place in the table.
    // For a table of constant A, temporary __t, x and b, the rows are numbered "0c", "2" and "3",
    // so gaps between variable numbers are normal.
    int constNo = 0;
    for (const auto& v : flow.run.vars)
        if (IsNamedConst(*v) && v->type != kVarFunc)
            rows.push_back({std::to_string(constNo++) + "c", v->name, GridValueText(*v), ""});
    struct Entry {
        int pos;
        const TagVar* var;
    };
    std::vector<Entry> vars;
    for (size_t i = 0; i < flow.run.vars.size(); ++i) {
        const TagVar* v = flow.run.vars[i];
        if (!v->readOnly && !IsTemporary(v->name)) vars.push_back({static_cast<int>(i), v});
    }
    // Names compare by bytes, and equal names keep their table order. Descending reverses the
    // finished list, so it also turns equal names round.
    if (byName)
        std::stable_sort(vars.begin(), vars.end(),
                         [](const Entry& a, const Entry& b) { return a.var->name < b.var->name; });
    if (descending) std::reverse(vars.begin(), vars.end());
    for (const Entry& e : vars)
        rows.push_back({std::to_string(e.pos), e.var->name, GridValueText(*e.var), ""});
    return rows;
}

// The lists point at the flow's own values, so they are usable only while the flow keeps those
// values. Unlike the grid, namedConsts also counts named read-only functions.
DebugLists MakeDebugLists(TagTelBasic& flow) {
    DebugLists out;
    flow.Ready();
    std::lock_guard<std::mutex> g(flow.ListLock());
    for (const auto& v : flow.run.vars) {
        if (!v->readOnly) {
            out.vars.push_back(v);
            continue;
        }
        out.consts.push_back(v);
        if (!v->name.empty()) out.namedConsts++;
    }
    // Commands may share one literal object, which is listed once. Sameness is by address, so two
    // separate literals of equal value both appear.
    std::unordered_set<const TagVar*> seen;
    for (size_t i = 0; i < flow.prog.consts.size(); ++i)
        if (seen.insert(flow.prog.consts[i]).second) out.consts.push_back(flow.prog.consts[i]);
    return out;
}

std::string ShowName(const TagTelBasic& flow) {
    return flow.prog.DefText().empty() ? std::string("_main_") : flow.prog.DefText().str();
}

std::vector<TagTelBasic*> CallStack(TagTelBasic& flow) {
    std::vector<TagTelBasic*> list;
    if (!flow.run.caller) return list;
    list.push_back(&flow);
    TagTelBasic* f = &flow;
    for (int n = 0; n < kMaxCallers; ++n) {
        TagTelBasic* caller = f->run.caller;
        // Catches only a flow that calls itself; a longer ring, such as A to B to A, is ended by
        // the kMaxCallers limit.
        if (!caller || caller == f) break;
        list.push_back(caller);
        f = caller;
    }
    return list;
}

void TypeAndText(const TagVar& v, std::string& value, std::string& type) {
    value = ShownText(v);
    type = GbkText(TypeNameUtf8(v.type));
}

// The search order decides which value a shared name shows: parameter, then named constant, then
// variable. Temporaries and functions, which the grid leaves out, can be found here by name. Only
// a parameter fills note.
int LookupVarInfo(TagTelBasic& flow, const std::string& name, std::string& note,
                  std::string& value, std::string& kindAndType) {
    note.clear();
    kindAndType.clear();
    std::string type;
    flow.Ready();
    std::lock_guard<std::mutex> g(flow.ListLock());
    if (const int i = flow.run.params.Find(name); i >= 0) {
        TypeAndText(flow.run.params[static_cast<size_t>(i)], value, type);
        kindAndType = GbkText("参数: ") + type;
        note = GbkText("参数");
        return 0;
    }
    for (const auto& v : flow.run.vars)
        if (IsNamedConst(*v) && v->name == name) {
            TypeAndText(*v, value, type);
            kindAndType = GbkText("常量: ") + type;
            return 0;
        }
    for (const auto& v : flow.run.vars)
        if (!v->readOnly && v->name == name) {
            TypeAndText(*v, value, type);
            kindAndType = GbkText("变量: ") + type;
            return 0;
        }
    value = GbkText("变量名不存在.");
    return -1;
}

std::string OperVarsText(TagTelBasic& flow, int index) {
    std::string source;
    {
        // The lock covers only the bounds check and the copy of the source text. It must be
        // released before LookupVarInfo, which locks the same non-recursive mutex.
        std::lock_guard<std::mutex> g(flow.ListLock());
        if (index < 0 || index >= static_cast<int>(flow.prog.ops.size())) return std::string();
        source = flow.prog.ops[static_cast<size_t>(index)]->SourceLine();
    }
    std::vector<std::string> names;
    ScanExprTokens(source, names);
    std::string out;
    for (const std::string& name : names) {
        std::string note, value, kind;
        int r = LookupVarInfo(flow, name, note, value, kind);
        // A function's own names hide those of its main flow, which is asked only after a miss.
        // Names known to neither are left out of the text.
        if (r < 0 && flow.owner) r = LookupVarInfo(*flow.owner, name, note, value, kind);
        if (r < 0) continue;
        if (!out.empty()) out += '\n';
        out += name + ": " + value;
    }
    return out;
}

}  // namespace flowview
