// The line compiler: one source line into at most one command.
#include <cctype>
#include "EngineText.h"
#include "Expression.h"
#include "FlowCmds.h"
#include "Keyword.h"
#include "LineBound.h"
#include "NumScan.h"
#include "StrFuncs.h"
#include "TelBasic.h"

#include <cstring>

namespace {

// An '=' is skipped like a blank, so "= 5" and " 5" both give "5"; text made of nothing else gives
// an empty string.
std::string SkipBlanksAndEquals(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '=')) ++i;
    return s.substr(i);
}

void TrimRight(std::string& s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\t')) s.pop_back();
}

// Empty text counts as blank, a line end does not.
bool IsBlank(const std::string& s) {
    for (char c : s) if (c != ' ' && c != '\t') return false;
    return true;
}

// These statements separate their parts by ';' instead of ',': CompileKeyword splits "i = 0; i <
// 9; i++)" into the three parts "i = 0", "i < 9" and "i++".
bool IsControlIndex(Stmt i) {
    return i == Stmt::If || i == Stmt::ElseIf || i == Stmt::While || i == Stmt::For || i == Stmt::Switch || i == Stmt::Case ||
           i == Stmt::Default;
}

}  // namespace

// The message is given in UTF-8 and converted by GbkText, while extra, usually the source text, is
// passed on as it is. The last argument is false for an error; the warnings in this file pass
// true.
void TagTelBasic::Fail(int line, const char* utf8, const std::string& extra) {
    ReportCompileMessage(line, GbkText(utf8), extra, false);
}

// Empty text passes, so callers that need a name test for emptiness themselves. A leading quote or
// digit marks a constant and is refused, as are brackets, quotes, '!' and ';' anywhere in the
// name.
bool TagTelBasic::IsValidName(const std::string& t) {
    if (!t.empty() && (t[0] == '"' || (t[0] >= '0' && t[0] <= '9'))) return false;
    // strchr also finds the zero that ends its list, so without the test for 0 an embedded NUL
    // would count as a forbidden character.
    for (char c : t)
        if (std::strchr("\"'!();[]{}", c) && c != 0) return false;
    return true;
}

// Reads what stands before the first '='. "a[3] = 5" gives the name "a" and the index text "3]";
// the ']' stays on for CompileAssignLine to check. Returns the name's length, 0 without an '=' or
// a name, -1 for a constant on the left and -2 for an invalid name. A condition such as "if(a ==
// 1)" ends in -2, which is no error in itself.
int TagTelBasic::AssignHead(const std::string& line, std::string& name, std::string& indexText) {
    name.clear();
    indexText.clear();
    size_t eq = line.find('=');
    if (eq == std::string::npos) return 0;
    std::string left = line.substr(0, eq);
    size_t br = left.find('[');
    if (br != std::string::npos) {
        indexText = left.substr(br + 1);
        TrimRight(indexText);
        left = left.substr(0, br);
    }
    name = WithoutBlanks(left);
    if (!name.empty() && (name[0] == '"' || (name[0] >= '0' && name[0] <= '9'))) return -1;
    if (!IsValidName(name)) { name.clear(); indexText.clear(); return -2; }
    return (int)name.size();
}

// Takes the name from all characters but blanks and the operator pair, so "i++;" and "++i" both
// give the name "i" and op '+'. A single sign or a second pair means another kind of statement and
// returns 0 silently; an invalid name is reported and also returns 0.
int TagTelBasic::IncDecHead(int line, const std::string& s, std::string& name, char& op) {
    name.clear();
    op = 0;
    if (s.empty() || s[0] == '"' || (s[0] >= '0' && s[0] <= '9')) return 0;
    bool seen = false;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == ' ' || c == '\t') continue;
        if (c == '+' || c == '-') {
            if (!seen && i + 1 < s.size() && s[i + 1] == c) { seen = true; op = c; ++i; continue; }
            return 0;
        }
        if (std::strchr("\"(*/{}", c)) return 0;
        if (c == ';' || c == ')') break;
        name.push_back(c);
    }
    if (!seen) return 0;
    if (name.empty() || !IsValidName(name)) {
        Fail(line, "自加或自减的变量名不合法", s);
        op = 0;
        return 0;
    }
    return 1;
}

void TagTelBasic::StripComment(std::string& line, int lineNo) {
    bool inStr = false;
    size_t cut = std::string::npos;
    bool inBlock = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        char nx = i + 1 < line.size() ? line[i + 1] : 0;
        // Comment marks inside a string are plain text. A backslash skips the character behind it,
        // so an escaped quote does not end the string.
        if (inStr && !inBlock && cut == std::string::npos) {
            if (c == '\\') ++i;
            else if (c == '"') inStr = false;
            continue;
        }
        if (c == '\n') { if (cut == std::string::npos) cut = i; break; }
        if (c == '"' && cut == std::string::npos) { inStr = true; continue; }
        if (c == '/' && nx == '/' && !inBlock) {
            if (cut == std::string::npos) cut = i;
            ++i;
            continue;
        }
        if (c == '/' && nx == '*') {
            cs->commentStack.push_back(lineNo);
            if (cut == std::string::npos) cut = i;
            inBlock = true;
            ++i;
            continue;
        }
        if (c == '*' && nx == '/') {
            if (cs->commentStack.empty()) {
                Fail(lineNo, "找不到匹配的起始注释/*", line);
                return;   // the statement stays uncut
            }
            cs->commentStack.pop_back();
            inBlock = !cs->commentStack.empty() && inBlock;
            ++i;
            continue;
        }
    }
    if (cut != std::string::npos) line.resize(cut);
}

// rest keeps the closing bracket and the ';': "Foo(a, b);" gives "a, b);", which SplitArgs trims.
// Without a '(' it returns -1 and leaves both outputs alone.
int TagTelBasic::SplitCallName(const std::string& text, std::string& name, std::string& rest) {
    size_t p = text.find('(');
    if (p == std::string::npos) return -1;
    name = WithoutBlanks(text.substr(0, p));
    rest = text.substr(p + 1);
    return 0;
}

int TagTelBasic::FindOwnVar(const std::string& name) const { return run.vars.Find(name); }

int TagTelBasic::FindParam(const std::string& name) const {
    return run.params.Find(name);
}

// Looks in the flow's own variables, then, inside a function, in its parameters and last in the
// owner's variables, so the nearer name hides the farther one. The index returned belongs to
// whichever table had the name, so on its own it tells no more than found or not. On a miss out is
// untouched.
int TagTelBasic::FindSlot(const std::string& name, VarSlot* out) {
    int i = FindOwnVar(name);
    if (i >= 0) {
        *out = run.slots.Slot(run.vars[i]);
        return i;
    }
    if (owner) {
        i = FindParam(name);
        if (i >= 0) {
            *out = run.slots.Slot(&run.params[i]);
            return i;
        }
        i = owner->FindOwnVar(name);
        if (i >= 0) {
            *out = run.slots.Slot(owner->run.vars[i]);
            return i;
        }
    }
    return -1;
}

// On a miss out keeps its old value, so a caller that reads it afterwards must preset it.
int TagTelBasic::FindVar(const std::string& name, TagVar** out) {
    VarSlot s;
    const int i = FindSlot(name, &s);
    if (i >= 0) *out = VarAt(s);
    return i;
}

TagVar* TagTelBasic::AddVar(const std::string& name) {
    auto v = std::make_unique<TagVar>();
    v->InitInt(name, "", 0, false);
    return AddVar(std::move(v));
}

// Here -1 means that the variable was created, not that the call failed: out is filled in either
// way. A new variable goes into this flow, not the owner, and starts as the integer 0.
int TagTelBasic::FindOrCreateSlot(const std::string& name, VarSlot* out) {
    int i = FindSlot(name, out);
    if (i >= 0) return i;
    TagVar* const v = AddVar(name);
    *out = run.slots.Slot(v);
    return -1;
}

// Turns an operand into a slot. Types 1, 2 and 3 are constants, found by type and text in
// prog.consts; type 0 is a variable's name. Returns -1 for an unknown name and -2 for an operand
// of another type, and the callers choose their error message by that difference.
int TagTelBasic::ResolveSlot(const ExprOperand& o, VarSlot* out) {
    if (o.type == 1 || o.type == 2 || o.type == 3) {
        const uint32_t at = prog.consts.Position(o.type, o.text);
        *out = run.slots.Slot(const_cast<TagVar*>(prog.consts[at]));
        return 0;
    }
    if (o.type == 0) {
        int i = FindSlot(o.text, out);
        if (i < 0) return -1;
        const TagVar* v = VarAt(*out);
        // Naming a function as a value is noted just like a call, since the name can reach a call
        // through a variable or an argument.
        if (v->type == kVarFunc && v->func) NoteCaller(v->func, funcName);
        return i;
    }
    return -2;
}

int TagTelBasic::FindFunctionIndex(const std::string& name) const {
    const FuncList& list = Functions();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] && list[i]->funcName == name) return (int)i;
    return -1;
}

// Functions are listed in the main flow, so a function's flow asks its owner. A miss returns -1
// and sets out to null.
int TagTelBasic::FindFunction(const std::string& name, TagTelBasic** out) {
    TagTelBasic* f = owner ? owner : this;
    int i = f->FindFunctionIndex(name);
    *out = i >= 0 ? f->Functions()[i].get() : nullptr;
    return i;
}

// Stores at most kMaxParams names, and paramCount is taken from the stored table, not from the
// length of the list given.
void TagTelBasic::SetParams(const std::vector<std::string>& names) {
    const size_t n = std::min(names.size(), static_cast<size_t>(kMaxParams));
    run.params.Make(std::vector<std::string>(names.begin(), names.begin() + n), run.vars.Placing());
    prog.EditFacts().paramCount = static_cast<int>(run.params.size());
}

// Either '<' or '"' may open the name and either '>' or '"' closes it, so "<a.inc>" gives "a.inc".
// Returns -1 if the first non-blank character is no opener or no closer follows.
int TagTelBasic::ParseIncludeName(const std::string& text, std::string& file) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || (text[i] != '<' && text[i] != '"')) return -1;
    size_t e = text.find_first_of(">\"", i + 1);
    if (e == std::string::npos) return -1;
    file = text.substr(i + 1, e - i - 1);
    return 0;
}

// Splits text at sep outside strings and returns the number of parts, or -1 for an empty part
// before a separator, -2 for a missing final ';', -3 for an unclosed string, -4 for more than 40
// parts and -5 for a brace. An endChar of ')' is dropped: the text then runs to its end and the
// last part sheds its own bracket. "a, b);" gives "a" and "b".
int TagTelBasic::SplitArgs(const std::string& text, std::vector<std::string>& parts, char sep, char endChar) {
    parts.clear();
    if (endChar == ')') endChar = 0;
    bool inStr = false, esc = false, done = false;
    std::string cur;
    bool sawEnd = false;
    auto endPart = [&](bool last) -> int {
        if (!last) {
            if (IsBlank(cur)) return -1;
            if (parts.size() >= 40) return -4;
            parts.push_back(SkipBlanksAndEquals(cur));
        } else {
            // An empty last part is left out without an error, which is what lets "Foo()" have no
            // arguments; an empty part before a separator is an error.
            if (!IsBlank(cur)) {
                std::string copy = cur;
                // Trim the line's end: a closing ')' cuts, a ';' goes and the trim repeats.
                for (;;) {
                    while (!copy.empty() && (copy.back() == ' ' || copy.back() == '\n' || copy.back() == '\t'))
                        copy.pop_back();
                    // One closing bracket is cut, the call's own, so a last part "(b));" keeps its
                    // inner pair and becomes "(b)".
                    if (!copy.empty() && copy.back() == ')') { copy.pop_back(); break; }
                    if (!copy.empty() && copy.back() == ';') { copy.pop_back(); continue; }
                    break;
                }
                copy = SkipBlanksAndEquals(copy);
                if (!IsBlank(copy)) {
                    if (parts.size() >= 40) return -4;
                    parts.push_back(copy);
                }
            }
        }
        cur.clear();
        return 0;
    };
    // Runs one step past the end, where c is 0, to close the last part and to notice an open
    // string or a missing ';'.
    for (size_t i = 0; i <= text.size(); ++i) {
        char c = i < text.size() ? text[i] : 0;
        if (c == 0 && i < text.size()) c = 1;   // an embedded NUL is an ordinary byte here
        if (done) break;
        if (inStr) {
            if (c == 0) return -3;
            cur.push_back(c);
            if (esc) esc = false;
            else if (c == '\\') esc = true;
            else if (c == '"') inStr = false;
            continue;
        }
        if (c == '"') { inStr = true; cur.push_back(c); continue; }
        if (c == '{' || c == '}') return -5;
        bool isSep = c == sep || (sep == ' ' && c == '\t');
        if (c == endChar && c != 0 && (sep != endChar)) {
            int r = endPart(true);
            if (r < 0) return r;
            sawEnd = true;
            done = true;
            break;
        }
        if (isSep && c != 0) {
            // With a blank as separator a run of blanks separates once, so "k  in  m" gives three
            // words and not an empty part.
            if (sep == ' ' && IsBlank(cur)) { cur.clear(); continue; }
            int r = endPart(false);
            if (r < 0) return r;
            // When ';' is both separator and end, the first one ends the scan: "a + b;" gives one
            // part, and sawEnd records that the ';' was there.
            if (sep == endChar) { sawEnd = true; done = true; }
            continue;
        }
        if (c == 0) {
            if (endChar == ';' && !sawEnd) return -2;
            int r = endPart(true);
            if (r < 0) return r;
            break;
        }
        cur.push_back(c);
    }
    return (int)parts.size();
}

// Adds the command at the end of prog.ops and gives it the pending argument steps and result
// target. The arguments and the target must therefore be compiled before this call; the vector is
// cleared after the move so that the next command starts without them.
void TagTelBasic::AppendCommand(TagOper* op, const std::string& text, int line, char kind) {
    int n = (int)prog.ops.size();
    TagVarRef target = cs->pendingTarget;
    // A command of kind 'v' without a target of its own stores its result in the flow's variable
    // 1, so the flow must have its first two variables by now.
    if (kind == 'v' && target.Empty()) target.Set(run.slots.Slot(run.vars[1]), VarSlot());
    op->SetExtra(std::move(cs->pendingArgs), target);
    cs->pendingArgs.clear();
    // Inside a block the command takes over the owner index of the command before it; at depth 0,
    // or as the first command, it gets -1.
    op->Init(text, line, n, kind, cs->depth, (cs->depth > 0 && n > 0) ? prog.ops[n - 1]->OwnerIndex() : -1);
    op->SetRawNext(nullptr);
    if (n > 0) prog.ops[n - 1]->SetRawNext(op);
    prog.ops.push_back(op);
}

// The number is used and then raised: a counter at 4 gives "__m4" and stands at 5, so successive
// names differ.
std::string TagTelBasic::NewTempName() {
    int* c = TempCounter();
    return "__m" + std::to_string((*c)++);
}

// The slot is forgotten while the variable still exists, because Forget is given the variable's
// pointer, which Truncate may make invalid.
void TagTelBasic::DropLastVar() {
    if (run.vars.empty()) return;
    run.slots.Forget(run.vars.back());
    run.vars.Truncate(run.vars.size() - 1);
}

const RecKeyword* TagTelBasic::FindStatement(const char* line, std::string& keyword, int* consumed) const {
    const RecKeyword* r = Keywords().FindStatement(line, consumed);
    keyword = r ? r->text : "";
    return r;
}

// Tells the form of a statement from its first tokens, where 'v' stands for a word, number or
// string and a sign stands for itself. Returns 1 for "f(", 2 for "x = f(" or "a[i] = f(", -1 for
// another assignment, -2 for two words before the '=' as in "const x = 1", -3 for a sign first or
// behind the first word, else 0. For form 2 offset lies just behind the '=': 3 in "x = Foo(1)".
int TagTelBasic::ClassifyStatement(const std::string& text, std::string& target, std::string& indexText,
                                   size_t& offset) {
    struct Tok { char kind; size_t off; std::string text; };
    std::vector<Tok> toks;
    std::string cur;
    bool have = false;
    auto close = [&](size_t at) {
        if (have) toks.push_back({'v', at, cur});
        cur.clear();
        have = false;
    };
    // The longest form, "a[i] = f(", has seven tokens, so the scan need not go further into the
    // line.
    for (size_t i = 0; i <= text.size() && toks.size() <= 6; ++i) {
        char c = i < text.size() ? text[i] : 0;
        if (c == '"') {
            have = true;
            cur.push_back(c);
            // A string is taken whole into the token, so signs and blanks inside it do not split
            // it.
            for (++i; i < text.size(); ++i) {
                cur.push_back(text[i]);
                if (text[i] == '\\' && i + 1 < text.size()) { cur.push_back(text[++i]); continue; }
                if (text[i] == '"') break;
            }
            continue;
        }
        if (c == 0 || c == '\r' || c == '\n') { close(i); break; }
        if (c == ' ' || c == '\t') { close(i); continue; }
        if (std::strchr("(;{}+-*/[],%><=", c)) {
            close(i);
            toks.push_back({c, i + 1, std::string(1, c)});
            continue;
        }
        have = true;
        cur.push_back(c);
    }
    // Gives 0 past the last token, so a short statement fails the comparisons below instead of
    // reading outside the vector.
    auto k = [&](size_t i) { return i < toks.size() ? toks[i].kind : 0; };
    target.clear();
    indexText.clear();
    offset = 0;
    if (k(0) == 'v' && k(1) == '(') return 1;
    if (toks.size() >= 4 && k(0) == 'v' && k(1) == '=' && k(2) == 'v' && k(3) == '(') {
        target = toks[0].text;
        offset = toks[1].off;
        return 2;
    }
    if (toks.size() >= 7 && k(0) == 'v' && k(1) == '[' && k(2) == 'v' && k(3) == ']' && k(4) == '=' && k(5) == 'v' &&
        k(6) == '(') {
        target = toks[0].text;
        indexText = toks[2].text;
        offset = toks[4].off;
        return 2;
    }
    if (k(0) == 'v' && k(1) == '=') { target = toks[0].text; return -1; }
    if (toks.size() >= 5 && k(0) == 'v' && k(1) == '[' && k(2) == 'v' && k(3) == ']' && k(4) == '=') {
        target = toks[0].text;
        indexText = toks[2].text;
        return -1;
    }
    if (k(0) == 'v' && k(1) == 'v' && k(2) == '=') { target = toks[1].text; return -2; }
    if ((k(0) == 'v' && (k(1) == '+' || k(1) == '-')) || k(0) == '+' || k(0) == '-') return -3;
    return 0;
}

// Resolves an assignment with at most one operator into slots. Returns 0 when done, -1 after
// reporting an error, -2 when SplitBinaryExpr finds more than it can split, which
// CompileAssignLine compiles as a longer expression, and -3 for its other failures, not reported
// here.
int TagTelBasic::CompileAssignment(int line, const std::string& text, VarSlot* target, VarSlot* left, char& op,
                                   VarSlot* right, bool& created) {
    *target = *left = *right = VarSlot();
    op = 0;
    created = false;
    std::string incName;
    char incOp = 0;
    if (IncDecHead(line, text, incName, incOp) == 1) {
        // "i++" is turned into i = i + 1: the target is also the left operand, and the right one
        // is the constant 1.
        if (FindOrCreateSlot(incName, target) < 0) created = true;
        *left = *target;
        op = incOp;
        ExprOperand one;
        one.type = 2;
        one.text = "1";
        ResolveSlot(one, right);
        return 0;
    }
    std::string name, idx;
    if (AssignHead(text, name, idx) < 0 || name.empty()) {
        Fail(line, "语法错误", text);
        return -1;
    }
    // The target is made before the right side is resolved, so a name that stands on both sides is
    // found there. created tells CompileConstLine whether the name is new.
    if (FindOrCreateSlot(name, target) < 0) created = true;
    std::string rhs = text.substr(text.find('=') + 1);
    ExprOperand l, r;
    std::string err;
    int sr = SplitBinaryExpr(l, op, r, rhs, err);
    if (sr == -1) return -2;
    if (sr != 0) return -3;
    // In "x = -a" the left operand is missing and left stays empty. CompileAssignLine tells a
    // negation from a subtraction by that empty slot.
    bool unaryNoLeft = l.type == -1 && (op == '-' || op == '!' || op == '~');
    if (l.type != -1 || !unaryNoLeft) {
        int rr = ResolveSlot(l, left);
        if (rr < 0) {
            if (rr == -1 && l.type == 0) Fail(line, "表达式中的变量没有预先赋值", l.text);
            else Fail(line, "语法错误", text);
            return -1;
        }
    }
    if (r.type != -1 || op != 0) {
        int rr = ResolveSlot(r, right);
        if (rr < 0 && op != 0) {
            if (rr == -1 && r.type == 0) Fail(line, "表达式中的变量没有预先赋值", r.text);
            else Fail(line, "语法错误", text);
            return -1;
        }
    }
    return 0;
}

// Gives one slot for each part, in order. A plain name or constant gives its own slot; a part with
// an operator, such as "a + 1", becomes a step list with a temporary for its result, and the
// result's slot stands as the argument.
int TagTelBasic::CompileArgumentSlots(int line, const std::string& stmt, const std::vector<std::string>& parts,
                                      std::vector<VarSlot>& out) {
    out.clear();
    for (const std::string& part : parts) {
        ExprOperand l, r;
        char op = 0;
        std::string err;
        int sr = SplitBinaryExpr(l, op, r, part, err);
        if (op != 0) {
            std::string text = SkipBlanksAndEquals(part);
            std::string tmp = NewTempName();
            std::vector<CalcStep> steps;
            std::string e, w;
            TagComplexExpre ce(text, this, tmp, steps, e, w);
            if (!e.empty()) {
                ReportCompileMessage(line, e, stmt, false);
                return -1;
            }
            if (!w.empty()) ReportCompileMessage(line, w, stmt, true);
            StepList* ex = StepList::Make(steps);
            // The list waits here until AppendCommand hands it to the command. If a later argument
            // fails, no command is made and the next CompileLine frees it.
            cs->pendingArgs.push_back(ex);
            out.push_back(ex->Result());
            continue;
        }
        VarSlot v;
        int rr = sr == 0 ? ResolveSlot(l, &v) : -2;
        if (rr < 0) {
            if (rr == -1 && l.type == 0) Fail(line, "表达式中的变量没有预先赋值", l.text);
            else Fail(line, "语法错误", stmt);
            return -1;
        }
        out.push_back(v);
    }
    return 0;
}

namespace {
// Whether a source line may read _retVal by name, now or through a compile at run time.
bool MayReadRetVal(const std::string& text) {
    // The search runs over the raw line in lower case, so a word inside a string or a comment
    // counts too. "eval(" and "runline(" are in the list because the text they compile can name
    // _retVal without this line showing it.
    static const char* const kWords[] = {"_retval", "eval(", "runline("};
    std::string low(text);
    // The cast is needed because tolower must not be given a negative value, and bytes above 127
    // are negative where char is signed.
    for (char& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* w : kWords)
        if (low.find(w) != std::string::npos) return true;
    return false;
}
}  // namespace

int TagTelBasic::CompileLine(const std::string& text, int line, bool linkBlocks) {
    // The flag is kept in the main flow, also for lines of a function, and once it is set no
    // further line is searched.
    if (!MainFlow()->prog.retValRead && MayReadRetVal(text)) MainFlow()->prog.retValRead = true;
    // A statement compiled at run time gets a working state of its own, dropped after it.
    struct TransientState {
        std::unique_ptr<FlowCompileState>& cs;
        const bool made;
        explicit TransientState(std::unique_ptr<FlowCompileState>& c) : cs(c), made(!c) {
            // Made only if the flow has no state yet; the destructor then drops it on every way
            // out, and a state that was there before stays.
            if (made) cs = std::make_unique<FlowCompileState>();
        }
        ~TransientState() {
            if (made) cs.reset();
        }
    } transient(cs);
    cs->pendingTarget.Clear();
    // Step lists still here belong to a statement that failed before AppendCommand took them.
    for (StepList* e : cs->pendingArgs) StepList::Free(e);
    cs->pendingArgs.clear();
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        char nx = i + 1 < n ? text[i + 1] : 0;
        if (c == ' ' || c == '\t') { ++i; continue; }
        if (c == '/' && nx == '*') { cs->commentStack.push_back(line); i += 2; continue; }
        if (c == '*' && nx == '/') {
            if (cs->commentStack.empty()) {
                Fail(line, "找不到匹配的起始注释/*", text);
                return 0;
            }
            cs->commentStack.pop_back();
            i += 2;
            continue;
        }
        if (!cs->commentStack.empty()) { ++i; continue; }
        break;
    }
    if (i >= n) return 0;
    if (text[i] == '\r' || text[i] == '\n' || (text[i] == '/' && i + 1 < n && text[i + 1] == '/')) return 0;
    // source keeps the comment and goes into the command as its text; stmt loses it and is what
    // gets compiled.
    std::string source = text.substr(i);
    std::string stmt = source;
    StripComment(stmt, line);
    const size_t before = prog.ops.size();
    int r = CompileStatement(stmt, source, line);
    // A statement that added no command, such as a function's head, has nothing to link.
    if (r == 0 && linkBlocks && prog.ops.size() > before) r = LinkBlocks(line, stmt);
    // A script function's body is closed: nothing links into it any more.
    if (owner && prog.ops.size() > before && prog.ops.back()->Kind() == '}' && prog.ops.back()->LinkIndex() == 0)
        cs->SealControls(prog.ops, *this);
    return r;
}

// Reads the same text in several ways, as token form, increment, keyword and assignment head, and
// then picks one. Assignments come before keywords, because "const x = 1" is both; what remains is
// compiled as a keyword or else as a call.
int TagTelBasic::CompileStatement(const std::string& stmt, const std::string& source, int line) {
    std::string tname, tidx;
    size_t offset = 0;
    int form = ClassifyStatement(stmt, tname, tidx, offset);
    std::string incName;
    char incOp = 0;
    int inc = IncDecHead(line, stmt, incName, incOp);
    std::string kwText;
    int consumed = 0;
    const RecKeyword* kw = FindStatement(stmt.c_str(), kwText, &consumed);
    bool isConst = kw && kw->stmt == Stmt::Const;
    std::string aName, aIdx;
    int ah = AssignHead(stmt, aName, aIdx);
    if (ah == -1) {
        Fail(line, "常量不可以赋值或者是非法的变量名", stmt);
        return -1;
    }
    // Both tests must agree: the tokens must have an assignment's form, and a usable name must
    // have been found. "x = Foo(1)" passes with form 2, while "Foo(1)" has form 1 and goes on as a
    // keyword or call.
    bool isAssign = (form == -1 || form == -2 || form == -3 || form == 2) && (ah > 0 || inc == 1);
    if (isAssign) {
        std::string name = ah > 0 ? aName : incName;
        // AssignHead took the keyword into the name, so a constant's name is cut anew between the
        // keyword and the '='. The std::min keeps the length from wrapping around when the '='
        // lies before consumed.
        if (isConst) name = WithoutBlanks(stmt.substr(consumed, stmt.find('=') - std::min(stmt.find('='), (size_t)consumed)));
        return CompileAssignLine(stmt, source, line, isConst, consumed, form, offset, name, ah > 0 ? aIdx : "");
    }
    if (form < 0) return 0;
    if (kw) return CompileKeyword(kw, stmt, source, consumed, line);
    return CompileCall(stmt, source, line);
}

// A constant's definition: it takes the constant on its right's value here, once; a second
// definition of the same name must agree with the first.
int TagTelBasic::CompileConstLine(int line, const std::string& stmt, int r, char op, VarSlot targetSlot,
                                  VarSlot leftSlot, bool created) {
    TagVar* const target = VarAt(targetSlot);
    TagVar* const left = VarAt(leftSlot);
    // A constant takes over a finished value, so a right side with any operator is refused,
    // whether CompileAssignment split it or gave up on it.
    if (r == -2 || (r == 0 && op != 0)) { Fail(line, "常量定义错误，不能运算", stmt); return -1; }
    if (r != 0) { Fail(line, "语法错", stmt); return -1; }
    if (!left || !left->readOnly) { Fail(line, "常量定义错误，=号右边必须为常量", stmt); return -1; }
    // The line's number, kind and count of lines are the line's own when it was made: such a
    // constant is the line's.
    if (left->name == "_lineNo" || left->name == "_lineType" || left->name == "_linesCount")
        NoteLineBound("a constant of the line's number");
    if (!created) {
        // Type and value must both agree. After "const A = 1" the same line again gives a warning,
        // while "const A = 2" is an error.
        bool same = target->type == left->type && TagVar::Equals(*target, *left);
        if (!same) { Fail(line, "常量重复定义", stmt); return -1; }
        ReportCompileMessage(line, GbkText("常量重复定义"), stmt, true);
    }
    // readOnly is lifted for this one assignment; setting it afterwards is what makes a newly
    // created variable a constant.
    target->readOnly = false;
    target->Assign(*left);
    target->readOnly = true;
    return 0;
}

int TagTelBasic::CompileAssignLine(const std::string& stmt, const std::string& source, int line, bool isConst,
                                   int constConsumed, int form, size_t offset, const std::string& targetName,
                                   const std::string& indexText) {
    int own = FindOwnVar(targetName);
    VarSlot idxVar;
    // The '[' is looked for before the first '=', so "x = b[2]" has no index on its target.
    bool hasIndex = stmt.find('=') != std::string::npos && stmt.substr(0, stmt.find('=')).find('[') != std::string::npos;
    if (hasIndex) {
        std::string it = indexText;
        // The index text still carries its ']' from AssignHead; if it is not the last character,
        // the bracket was not closed properly.
        if (it.empty() || it.back() != ']') { Fail(line, "下标[]语法错误:", stmt); return -1; }
        it.pop_back();
        ExprOperand l, r;
        char op;
        std::string err;
        SplitBinaryExpr(l, op, r, it, err);
        int rr = ResolveSlot(l, &idxVar);
        if (rr < 0) {
            Fail(line, rr == -1 ? "表达式中的变量没有预先赋值:" : "语法错误:", stmt);
            return -1;
        }
    }
    if (!isConst && own >= 0 && run.vars[own]->readOnly) {
        Fail(line, "常量不可以赋值", stmt);
        return -1;
    }
    if (form == 2 && !isConst) {
        // x = Cmd(...): the command's result goes to x.
        VarSlot tv;
        if (!IsValidName(targetName) || targetName.empty()) { Fail(line, "语法错误", stmt); return -1; }
        FindOrCreateSlot(targetName, &tv);
        // Set before the call is compiled, because AppendCommand reads the pending target when it
        // adds the command.
        cs->pendingTarget.Set(tv, idxVar);
        std::string rest = stmt.substr(offset);
        size_t k = 0;
        while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t')) ++k;
        rest = rest.substr(k);
        int consumed = 0;
        std::string kwText;
        const RecKeyword* kw = FindStatement(rest.c_str(), kwText, &consumed);
        if (kw) return CompileKeyword(kw, rest, source, consumed, line);
        return CompileCall(rest, source, line);
    }
    std::string body = isConst ? stmt.substr(constConsumed) : stmt;
    VarSlot targetSlot, leftSlot, right;
    char op = 0;
    bool created = false;
    int r = CompileAssignment(line, body, &targetSlot, &leftSlot, op, &right, created);
    if (isConst) return CompileConstLine(line, stmt, r, op, targetSlot, leftSlot, created);
    if (r == -1 || r == -3) { Fail(line, "语法错", stmt); return -1; }
    if (r == 0) {
        // A prefix operator reads its only operand first.
        VarSlot a = leftSlot;
        VarSlot b = op == 0 ? VarSlot() : right;
        // For "x = -y" leftSlot is empty, so a becomes y and b stays empty; "x = z - y" keeps z as
        // a and y as b.
        if (op == '!' || op == '~' || (op == '-' && !leftSlot)) { a = right; b = VarSlot(); }
        TagOper* c = idxVar ? static_cast<TagOper*>(new TagCalculateAt(targetSlot, idxVar, a, op, b))
                            : new TagCalculate(targetSlot, a, op, b);
        AppendCommand(c, source, line, '=');
        return 0;
    }
    // Several operators on the right side.
    std::string rhs = stmt.substr(stmt.find('=') + 1);
    std::vector<std::string> parts;
    int sr = SplitArgs(rhs, parts, ';', ';');
    if (sr == 0) { Fail(line, "表达式为空", stmt); return -1; }
    if (sr == -5) { Fail(line, "语法错误: '{'或'}'必需单独一行", stmt); return -1; }
    if (sr == -2) { Fail(line, "缺少结束的分号", stmt); return -1; }
    if (sr == -3) { Fail(line, "语法错误: 字符串没有结束", stmt); return -1; }
    if (sr != 1) { Fail(line, "语法错误", stmt); return -1; }
    // This probe has no flow and no step list; it serves to ask whether '+' is the single operator
    // used.
    TagComplexExpre probe(parts[0]);
    if (probe.PureSum()) {
        std::vector<std::string> terms;
        int tr = SplitArgs(rhs, terms, '+', ';');
        if (tr == -3) { Fail(line, "操作符错误: 出现多个操作符", stmt); return -1; }
        // A sum of two operands was already handled above as one calculation, so at least three
        // terms are expected: "s = a + b + c;" gives one TagMulPlus with three slots.
        if (tr < 3) { Fail(line, "语法错误", stmt); return -1; }
        std::vector<VarSlot> vals;
        if (CompileArgumentSlots(line, stmt, terms, vals) < 0) return -1;
        AppendCommand(new TagMulPlus(targetSlot, idxVar, (int)vals.size(), vals.data()), source, line, '=');
        return 0;
    }
    std::vector<CalcStep> steps;
    std::string err, warn;
    TagComplexExpre ce(parts[0], this, targetName, steps, err, warn);
    if (!err.empty()) { ReportCompileMessage(line, err, stmt, false); return -1; }
    if (!warn.empty()) ReportCompileMessage(line, warn, stmt, true);
    // "s = s + m[k]" reads the element where it is, in one command.
    TagOper* sum = idxVar ? nullptr : TagCalculateAt::ItemSum(steps);
    AppendCommand(sum ? sum : new TagExpre(steps, idxVar), source, line, '=');
    return 0;
}

// Compiles a call whose name is no keyword. A variable of that name is tried first, which covers
// script functions, since CompileFunctionDef makes one for each; the main flow's services are then
// asked for a DLL function.
int TagTelBasic::CompileCall(const std::string& stmt, const std::string& source, int line) {
    std::string name, rest;
    if (SplitCallName(stmt, name, rest) < 0) { Fail(line, "不可辨识的关键字", stmt); return -1; }
    VarSlot fslot;
    std::vector<std::string> parts;
    if (FindSlot(name, &fslot) >= 0) {
        TagVar* const fv = VarAt(fslot);
        int sr = SplitArgs(rest, parts, ',', 0);
        if (sr < 0) { Fail(line, "参数不可以为空", stmt); return -1; }
        // The argument count can be checked here only if the variable holds a function at compile
        // time; otherwise the call is made with the arguments as written.
        if (fv->type == kVarFunc && fv->func) {
            if (sr > fv->func->prog.ParamCount()) { Fail(line, "操作参数太多", stmt); return -1; }
            if (sr < fv->func->prog.ParamCount()) { Fail(line, "操作参数不够", stmt); return -1; }
        }
        std::vector<VarSlot> args;
        if (CompileArgumentSlots(line, stmt, parts, args) < 0) return -1;
        TagCall* call = new TagCall(fslot, args);
        if (fv->type == kVarFunc && fv->func) NoteCaller(fv->func, funcName);
        AppendCommand(call, source, line, 'R');
        return 0;
    }
    int argc = 0;
    TagTelBasic* main = MainFlow();
    if (!main->Services() || main->Services()->FindDllFunc(name, argc) < 0) {
        Fail(line, "不可辨识的关键字", stmt);
        return -1;
    }
    // A negative argc switches the count check off.
    if (argc >= 0) {
        int sr = SplitArgs(rest, parts, ',', 0);
        if (sr < 0) { Fail(line, "参数不可以为空", stmt); return -1; }
        if (sr > argc) { Fail(line, "操作参数太多", stmt); return -1; }
        if (sr < argc) { Fail(line, "操作参数不够", stmt); return -1; }
    }
    std::vector<VarSlot> args;
    if (CompileArgumentSlots(line, stmt, parts, args) < 0) return -1;
    TagOper* call = main->Services()->MakeDllCall(name, args);
    // If the services make no command, a TagPending with the function's name takes its place, so
    // the statement still has its index in prog.ops.
    AppendCommand(call ? call : new TagPending("DllCall " + name), source, line, 'g');
    return 0;
}

int TagTelBasic::CompileKeyword(const RecKeyword* kw, const std::string& stmt, const std::string& source,
                                int consumed, int line) {
    const Stmt index = kw->stmt;
    // These statements have a grammar of their own and must leave before the general splitting of
    // arguments, which refuses braces.
    switch (index) {
    case Stmt::Function: return CompileFunctionDef(stmt.substr(consumed), line);
    case Stmt::Include: return CompileInclude(stmt, consumed, line);
    case Stmt::Const: Fail(line, "不可辨识的关键字", stmt); return -1;
    case Stmt::Open: return CompileOpenBrace(stmt, source, consumed, line);
    case Stmt::Close: return CompileCloseBrace(stmt, source, consumed, line);
    default: break;
    }
    std::vector<std::string> parts;
    // A negative argCount means that the arguments are neither split nor counted.
    if (kw->argCount >= 0) {
        std::string rest = stmt.substr(consumed);
        int sr = SplitArgs(rest, parts, IsControlIndex(index) ? ';' : ',', 0);
        if (sr == -5) { Fail(line, "语法错误: '{'或'}'必需单独一行", stmt); return -1; }
        if (sr == -3) { Fail(line, "语法错误: 字符串没有结束", stmt); return -1; }
        if (sr == -4) { Fail(line, "语法错误: 太多的参数", stmt); return -1; }
        if (sr < 0) { Fail(line, "参数不可以为空", stmt); return -1; }
        bool forIn = false;
        // "for(k in m)" has no ';' and so arrives as one part. It must give exactly three words
        // with "in" in the middle, and it skips the count check, which is meant for the form with
        // ';'.
        if (index == Stmt::For && sr == 1) {
            std::vector<std::string> words;
            int wr = SplitArgs(parts[0], words, ' ', 0);
            if (wr != 3 || words[1] != "in") { Fail(line, "for语句语法错误", stmt); return -1; }
            forIn = true;
        }
        if (!forIn) {
            if (sr > kw->argCount) { Fail(line, "操作参数太多", stmt); return -1; }
            if (sr < kw->argCount) { Fail(line, "操作参数不够", stmt); return -1; }
        }
    }
    if (index == Stmt::CloseHandler || index == Stmt::OnDisconn || index == Stmt::OnSysQuit) {
        if (owner) {
            // A handler belongs to the main flow: inside a function body no index may point at it.
            Fail(line, "在函数里不可以使用OnDisconn()、Close()或OnSysQuit()语句", stmt);
            return -1;
        }
        if (index == Stmt::CloseHandler)
            ReportCompileMessage(line, GbkText("最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数"), "", true);
        TagOper* op;
        if (index == Stmt::OnSysQuit) {
            // The index is read before AppendCommand, when the size of prog.ops is still the
            // position the handler will get.
            prog.sysQuitIndex = (int)prog.ops.size();
            op = new TagOnSysQuit;
        } else {
            prog.closeIndex = (int)prog.ops.size();
            op = new TagClose;
        }
        AppendCommand(op, source, line, kw->kind);
        return 0;
    }
    if (std::strcmp(kw->text, "IsSysQuit(") == 0)
        ReportCompileMessage(line, GbkText("最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数"), "", true);
    if (index == Stmt::Return) {
        std::vector<VarSlot> args;
        if (CompileArgumentSlots(line, stmt, parts, args) < 0) return -1;
        // An empty slot stands for a return without a value.
        AppendCommand(new TagReturn(args.empty() ? VarSlot() : args[0]), source, line, kw->kind);
        return 0;
    }
    if (IsControlIndex(index) || index == Stmt::Else || index == Stmt::Break || index == Stmt::Continue)
        return CompileControl(kw, parts, stmt, source, line);
    std::vector<VarSlot> args;
    if (kw->argCount > 0 && CompileArgumentSlots(line, stmt, parts, args) < 0) return -1;
    if (KeywordBindsLine(kw->text)) NoteLineBound(kw->text);
    AppendCommand(MakeKeywordCommand(*kw, this, args), source, line, kw->kind);
    return 0;
}

// Makes a flow for the function and a variable that holds it. The errors up to the splitting of
// the parameters leave nothing behind; a bad parameter or a name already in use is reported after
// both exist, so the name is known even then.
int TagTelBasic::CompileFunctionDef(const std::string& text, int line) {
    std::string name, rest;
    std::string def = "function " + text;
    if (SplitCallName(text, name, rest) < 0) { Fail(line, "函数定义错误: 语法错", def); return -1; }
    if (FindFunctionIndex(name) >= 0) { Fail(line, "函数定义错误: 重复定义", def); return -1; }
    if (Keywords().FindSystemFunction(name + "(")) { Fail(line, "函数定义错误: 和系统函数重名", def); return -1; }
    std::vector<std::string> paramTexts;
    if (SplitArgs(rest, paramTexts, ',', 0) < 0) { Fail(line, "参数不可以为空", def); return -1; }
    cs->funcStack.push_back(line);
    TagVar* existing = nullptr;
    // Must be asked before AddVar below, which enters this very name and would make the answer yes
    // each time.
    bool nameUsed = FindVar(name, &existing) >= 0;
    auto f = std::make_unique<TagTelBasic>(fileName, name, this);
    f->SetDefText(def);
    // f is empty after the move into the list, so the plain pointer is kept for the steps below;
    // the list owns the flow.
    TagTelBasic* fp = f.get();
    MainPart().functions.push_back(std::move(f));
    bool bad = false;
    for (std::string& p : paramTexts) {
        p = SkipBlanksAndEquals(p);
        TrimRight(p);
        if (!IsValidName(p)) bad = true;
    }
    fp->SetParams(paramTexts);
    // CompileCall finds the function through this variable and checks the argument count against
    // the flow it points to.
    auto fv = std::make_unique<TagVar>();
    fv->InitFunction(name, "", fp, true);
    AddVar(std::move(fv));
    if (bad) { Fail(line, "函数定义错误: 参数名不合法", def); return -1; }
    if (nameUsed) { Fail(line, "函数定义错误: 函数名已经被定义为变量或常量", def); return -1; }
    return 0;
}

int TagTelBasic::CompileInclude(const std::string& stmt, int consumed, int line) {
    if (owner) { Fail(line, "在函数里不可以使用包含文件语句", stmt); return -1; }
    std::string file;
    if (ParseIncludeName(stmt.substr(consumed), file) < 0) {
        Fail(line, "语法错：得不到有效的文件名", stmt);
        return -1;
    }
    // The name is put back after the included file, so that a function defined further down is
    // created with the including file's name.
    std::string saved = fileName;
    CompileFile(line, file);
    fileName = saved;
    return 0;
}
