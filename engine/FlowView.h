// What the debugger shows of a flow, as text: the code trees, the variable grids, the call
// stack, the variables a statement mentions and a single variable's query. The window puts
// these texts into its widgets; nothing here touches a widget, so it runs without a display.
// Every reader holds the flow's list lock while it walks the commands or the variables
// ("RunLine(" may add to both on the line's thread). The values and the call stack of a flow
// that runs are read through ReadOnLine, on the line's own thread.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

class TagTelBasic;
class TagVar;

namespace flowview {

// How many callers a call stack lists at most after its first flow.
constexpr int kMaxCallers = 30;

// How long the window waits for a running line to answer a read: a line busy inside a command
// for longer leaves the window showing what it showed.
constexpr int kLineReadWaitMs = 250;
// Runs read where the variables of the flow's line hold still (TagTelBasic::ReadOnLine): false
// when the line did not answer in time (read did not run).
bool ReadOnLine(TagTelBasic& flow, const std::function<void()>& read);

// The main code tree: one line per statement, indented by TABs to its depth, then its source
// text and "  [index:line block]" ("  [index:line block:target]" for "{", "}", break and
// continue with a jump target). A tree that nests by leading TABs makes node i statement i.
std::string CodeTreeText(TagTelBasic& flow);

// The function code tree of a main flow: per script function a heading line
// "HEADING : (FILE)" and one line per statement "  [index:line]"; sets each function's base
// index (its first statement's node). Empty for a script function.
std::string FuncTreeText(TagTelBasic& flow);
// One function's lines; counter is the next node index and grows by 1 + its statement count.
void WriteFuncLines(TagTelBasic& func, std::string& out, int& counter);
// The function whose statement node index is (null for heading nodes and past the end).
TagTelBasic* FuncAtTreeIndex(TagTelBasic& flow, int node);
void SetFuncBreakpoint(TagTelBasic& flow, int node, bool on);
bool HasFuncBreakpoint(TagTelBasic& flow, int node);

// A variable grid: a header row "No.", "Name", "Value", "Note", then the parameters ("Np",
// note "参数"), the named constants that are not functions ("Nc"), and the variables that are
// not compiler temporaries (their position in the flow's table), ordered by name or position,
// ascending or descending. Empty when the flow has neither parameters nor variables.
using GridRow = std::array<std::string, 4>;
std::vector<GridRow> VarGridRows(TagTelBasic& flow, bool byName, bool descending);
// How much of a long string the debugger shows: its first bytes, then its length.
constexpr size_t kShownStringBytes = 1024;
// A value as a grid shows it: strings quoted, functions "function NAME", ints in decimal,
// doubles with 15 significant digits, maps by number, anything else "NULL".
std::string GridValueText(const TagVar& v);

// The flow's variables split for the debugger: the writable ones, and the read-only ones (its
// read-only variables, then each literal constant its commands use once, in first use);
// namedConsts counts the read-only variables that carry a name.
struct DebugLists {
    std::vector<const TagVar*> vars;
    std::vector<const TagVar*> consts;
    int namedConsts = 0;
};
DebugLists MakeDebugLists(TagTelBasic& flow);

// The label over a function's grid: its declared heading, or "_main_".
std::string ShowName(const TagTelBasic& flow);

// The call stack from a flow: the flow itself, then its caller and so on, ending at a flow
// without caller, at a flow that is its own caller, or after kMaxCallers callers. Empty when
// the flow has no caller.
std::vector<TagTelBasic*> CallStack(TagTelBasic& flow);

// "NAME: VALUE" lines, joined by line feeds, for every distinct name the statement's source
// text mentions that the flow (or, for a script function, its main flow) knows.
std::string OperVarsText(TagTelBasic& flow, int index);

// A name looked up among the parameters, named constants and variables: 0 with note, value and
// "KIND: TYPE"; -1 with the value "变量名不存在." and both others empty.
int LookupVarInfo(TagTelBasic& flow, const std::string& name, std::string& note,
                  std::string& value, std::string& kindAndType);
// A value's text (quoted when a string; a long string cut after kShownStringBytes whole
// characters with its byte length) and its type name.
void TypeAndText(const TagVar& v, std::string& value, std::string& type);

}  // namespace flowview
