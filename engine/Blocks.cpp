// The line compiler's control statements and the linking of blocks: which control command owns
// which block, where each construct continues when it ends, and where a loop body goes back to
// its loop.
#include "ControlCmds.h"
#include "EngineText.h"
#include "Expression.h"
#include "Keyword.h"
#include "TelBasic.h"

#include <cstring>

namespace {

// "if(", "else if(", "else", "while(" and "for(": heads whose body follows on the next line.
bool IsBodyHead(char k) { return k == 'i' || k == 'E' || k == 'e' || k == 'w'; }

// Statements that can never be a body without braces.
bool IsBlockStatement(char k) { return k != 0 && std::strchr("{}iEewscd", k) != nullptr; }

// Tells whether nothing but blanks or a comment follows a brace on its line; CompileOpenBrace and
// CompileCloseBrace pass the text after the part they consumed.
bool RestIsBlank(const char* p) {
    for (;; ++p) {
        char c = *p;
        // The end of the text is tested before p[1] is read, otherwise the look-ahead would step
        // past the terminating zero.
        if (c == 0 || c == '/' || c == '\r') return true;
        if (p[1] == '/' || p[1] == '\n') return true;
        if (c == ' ' || c == '\t') continue;
        return false;
    }
}

// The integer literal a condition "x == 5" compares with (one of the flow's literal constants,
// the same in every line: no constant of the line's, whose value may differ between lines), or
// null.
const TagVar* IntLiteralOf(const TagTelBasic& flow, const Condition& c) {
    // Just the right operand is examined: "x == 5" can give 5, while a condition with something in
    // before, another operator or a missing operand gives null.
    if (c.before || c.last.Op() != calc::kEq || !c.last.Left() || !c.last.Right()) return nullptr;
    const TagVar* const v = flow.VarAt(c.last.Right());
    if (!v || v->type != kVarInt) return nullptr;
    // Most often among the latest listed: the compile lists a literal as it meets it.
    const ConstTable& consts = flow.prog.consts;
    // The test comes before the decrement, so a table of 3 is walked as 2, 1, 0 and an empty one
    // not at all, although i is unsigned. Being an integer is not enough, since an ordinary
    // variable may be one too; the pointer has to be listed among the constants.
    for (size_t i = consts.size(); i-- > 0;)
        if (consts[i] == v) return v;
    return nullptr;
}

// Turns the parts of an assignment into one step. A unary operator has its operand in right, and a
// "-" without a left operand counts as unary, so right moves into the first operand's place. With
// op 0 the step takes left alone, as in "i = 0"; "i = i + 1" passes through with both operands.
CalcStep StepOf(VarSlot target, VarSlot left, char op, VarSlot right) {
    if (op == '!' || op == '~' || (op == '-' && !left)) return CalcStep::Make(target, right, op);
    if (op != 0) return CalcStep::Make(target, left, op, right);
    return CalcStep::Make(target, left, 0);
}

}  // namespace

// Null when the command at pos is not a TagIf; pos itself must be a valid index, as it is not
// checked.
TagIf* TagTelBasic::IfAt(int pos) const { return dynamic_cast<TagIf*>(prog.ops[pos]); }

// Null for a chain's first if as well, because CompileIfHead records just the else-ifs here;
// callers then take the if itself as the head.
TagIf* FlowCompileState::ChainHead(const TagIf* elseIf) const {
    auto it = chainHeads.find(elseIf);
    return it == chainHeads.end() ? nullptr : it->second;
}

// The span looks into the table's own vector, so it must be used before SealDone or SealControls
// drops the entry or another else-if is added to it.
std::span<TagIf* const> FlowCompileState::ElseIfs(const TagIf* head) const {
    auto it = elseIfs.find(head);
    if (it == elseIfs.end()) return {};
    return it->second;
}

// Hands the lists gathered during the compile to the command that needs them. The tables stay as
// they are; the callers drop the entries. An if without else-ifs and a switch without recorded
// cases are left unsealed.
void FlowCompileState::SealControl(TagOper* op, const TagTelBasic& flow) const {
    if (op->Kind() == 'i') {
        auto* head = dynamic_cast<TagIf*>(op);
        auto it = head ? elseIfs.find(head) : elseIfs.end();
        if (it == elseIfs.end()) return;
        // The literals of the chain's conditions, when every one compares with one.
        std::vector<int32_t> labels;
        auto label = [&](const TagIf* c) {
            const TagVar* const literal = IntLiteralOf(flow, c->Cond());
            if (literal) labels.push_back(literal->intVal);
            return literal != nullptr;
        };
        // After the first condition without a literal the && skips the rest, and the labels found
        // so far are dropped. So Seal gets either one label per condition, in chain order, or
        // none: conditions comparing with 1, 4 and then a variable end with an empty list, not
        // with 1 and 4.
        bool all = label(head);
        for (const TagIf* e : it->second) all = all && label(e);
        if (!all) labels.clear();
        head->Seal(it->second, labels);
    } else if (op->Kind() == 's') {
        auto* sw = dynamic_cast<TagSwitch*>(op);
        auto it = sw ? switchCases.find(sw) : switchCases.end();
        if (it != switchCases.end()) sw->SetCases(it->second);
    }
}

// Seals what is still in the tables at the end, passing over null entries. Chains and switches
// already handled by SealDone have no entry left and are not sealed twice.
void FlowCompileState::SealControls(const OpList& ops, const TagTelBasic& flow) {
    for (TagOper* op : ops)
        if (op) SealControl(op, flow);
    // Swapping with an empty temporary gives the memory back, which clear() need not do. From here
    // on ChainHead finds nothing and ElseIfs is empty.
    decltype(elseIfs)().swap(elseIfs);
    decltype(chainHeads)().swap(chainHeads);
    decltype(switchCases)().swap(switchCases);
}

// Seals one finished chain or switch early and forgets it. SealControl has to run first, since it
// reads the entries erased below.
void FlowCompileState::SealDone(TagOper* op, const TagTelBasic& flow) {
    SealControl(op, flow);
    if (auto* head = dynamic_cast<const TagIf*>(op)) {
        auto it = elseIfs.find(head);
        if (it == elseIfs.end()) return;
        // The back references go first, because this loop walks the very list that the next line
        // destroys.
        for (TagIf* e : it->second) chainHeads.erase(e);
        elseIfs.erase(it);
    } else if (auto* sw = dynamic_cast<const TagSwitch*>(op)) {
        switchCases.erase(sw);
    }
}

// Returns 0 with *out set, or -1 after reporting the error, with *out untouched. A warning is
// reported but the condition is still used.
int TagTelBasic::CompileCondition(int line, const std::string& text, const std::string& stmt, Condition* out) {
    std::vector<CalcStep> steps;
    std::string err, warn;
    TagComplexExpre ce(text, this, "_tempVal", steps, err, warn);
    if (!err.empty()) {
        ReportCompileMessage(line, err, stmt, false);
        return -1;
    }
    if (!warn.empty()) ReportCompileMessage(line, warn, stmt, true);
    *out = Condition::Of(steps);
    return 0;
}

// Compiles the first or third part of a for head, which must be an assignment. Results -2 and -3
// get their message here; another negative result is passed on as -1 without one. *out is written
// on success only.
int TagTelBasic::CompileForStep(int line, const std::string& text, const std::string& stmt, CalcStep* out) {
    VarSlot target, left, right;
    char op = 0;
    bool created = false;
    int r = CompileAssignment(line, text, &target, &left, op, &right, created);
    if (r == -2) { Fail(line, "操作符错误: 出现多个操作符", stmt); return -1; }
    if (r == -3) { Fail(line, "语法错", stmt); return -1; }
    if (r < 0) return -1;
    *out = StepOf(target, left, op, right);
    return 0;
}

// Appends a command that takes its owner from the command before it when inside a block; at depth
// 0 it has none (-1). The previous command's next is pointed at it, while its own next stays null
// until something follows.
void TagTelBasic::AppendMarker(TagOper* op, const std::string& source, int line, char kind) {
    const int n = (int)prog.ops.size();
    op->Init(source, line, n, kind, cs->depth, (cs->depth > 0 && n > 0) ? prog.ops[n - 1]->OwnerIndex() : -1);
    op->SetRawNext(nullptr);
    if (n > 0) prog.ops[n - 1]->SetRawNext(op);
    prog.ops.push_back(op);
}

int TagTelBasic::CompileControl(const RecKeyword* kw, const std::vector<std::string>& parts, const std::string& stmt,
                                const std::string& source, int line) {
    const Stmt index = kw->stmt;
    const char kind = kw->kind;
    switch (index) {
    case Stmt::If:
    case Stmt::ElseIf: return CompileIfHead(index == Stmt::ElseIf, parts, stmt, source, line, kind);
    case Stmt::Else:
        // The innermost open if must stand at the depth of this else. In "if(a) {" followed
        // directly by "else", the if is at depth 0 and the else at 1, so the else is refused.
        if (cs->ifStack.empty() || prog.ops[cs->ifStack.back()]->Depth() != cs->depth) {
            Fail(line, "找不到匹配的if语句", stmt);
            return -1;
        }
        AppendCommand(new TagNull(), source, line, kind);
        return 0;
    case Stmt::Default:
        // A second default in the same switch is not noticed here but when its block opens, where
        // SetDefault refuses it.
        if (cs->switchStack.empty()) { Fail(line, "找不到匹配的switch语句", stmt); return -1; }
        AppendCommand(new TagNull(), source, line, kind);
        return 0;
    case Stmt::While:
    case Stmt::For: return CompileLoopHead(index == Stmt::For, parts, stmt, source, line, kind);
    case Stmt::Switch:
    case Stmt::Case: return CompileSwitchCase(index == Stmt::Switch, parts, stmt, source, line, kind);
    case Stmt::Break:
    case Stmt::Continue: return CompileLoopJump(index == Stmt::Break, stmt, source, line, kind);
    default:
        break;
    }
    Fail(line, "不可辨识的关键字", stmt);
    return -1;
}

int TagTelBasic::CompileIfHead(bool elseIf, const std::vector<std::string>& parts, const std::string& stmt,
                               const std::string& source, int line, char kind) {
    TagIf* head = nullptr;
    if (elseIf) {
        if (cs->ifStack.empty() || prog.ops[cs->ifStack.back()]->Depth() != cs->depth) {
            Fail(line, "找不到匹配的if语句", stmt);
            return -1;
        }
        head = IfAt(cs->ifStack.back());
        // The else-ifs of a chain are filed under its first if, so an else-if found on the stack
        // is exchanged for that one.
        if (TagIf* first = cs->ChainHead(head)) head = first;
    }
    Condition cond;
    // The condition is compiled before anything is recorded, so a failure leaves the command list,
    // the chain tables and ifStack unchanged.
    if (CompileCondition(line, parts[0], stmt, &cond) < 0) return -1;
    TagIf* op = new TagIf(cond);
    AppendCommand(op, source, line, kind);
    if (head) {
        cs->elseIfs[head].push_back(op);
        cs->chainHeads[op] = head;
    }
    // An else-if is pushed on top of its chain's first if, so that its own body finds it there. It
    // is popped when that body ends, which brings the first if back to the top for the next else
    // or else-if.
    cs->ifStack.push_back(op->Index());
    return 0;
}

int TagTelBasic::CompileLoopHead(bool isFor, const std::vector<std::string>& parts, const std::string& stmt,
                                 const std::string& source, int line, char kind) {
    TagWhile* loop = nullptr;
    // A for with a single part walks a collection: the first word is the loop variable, the third
    // the collection.
    if (isFor && parts.size() == 1) {
        std::vector<std::string> words;
        SplitArgs(parts[0], words, ' ', 0);
        VarSlot var;
        FindOrCreateSlot(words[0], &var);
        std::vector<VarSlot> coll;
        if (CompileArgumentSlots(line, stmt, {words[2]}, coll) < 0) return -1;
        loop = new TagForIn(var, coll[0]);
    } else {
        CalcStep init, step;
        // A for has its start, condition and step in parts 0, 1 and 2, a while its condition in
        // part 0. The start is compiled before the condition, so in "i=0", "i<3", "i=i+1" the
        // variable i is met as an assignment before it is read.
        if (isFor && CompileForStep(line, parts[0], stmt, &init) < 0) return -1;
        Condition cond;
        if (CompileCondition(line, parts[isFor ? 1 : 0], stmt, &cond) < 0) return -1;
        if (isFor && CompileForStep(line, parts[2], stmt, &step) < 0) {
            // No loop command has taken the condition over yet, so it has to be freed on this way
            // out.
            cond.Free();
            return -1;
        }
        auto* fw = new TagForWhile(cond);
        if (isFor) fw->SetSteps(init, step);
        loop = fw;
    }
    // Each loop gets its own slot, and the live run's table grows with the count: after the loop
    // with slot 2, loopCount and the table's size are both 3.
    loop->SetSlot(prog.loopCount++);
    run.live->loops.resize(prog.loopCount);
    AppendCommand(loop, source, line, kind);
    // The loop stays on the stack until its body ends, in CompileCloseBrace for a braced body or
    // in LinkBlocks for a single command; until then break and continue find it here.
    cs->whileStack.push_back(loop->Index());
    return 0;
}

int TagTelBasic::CompileSwitchCase(bool isSwitch, const std::vector<std::string>& parts, const std::string& stmt,
                                   const std::string& source, int line, char kind) {
    if (!isSwitch && cs->switchStack.empty()) { Fail(line, "找不到匹配的switch语句", stmt); return -1; }
    ExprOperand l, r;
    char op = 0;
    std::string err;
    if (SplitBinaryExpr(l, op, r, parts[0], err) != 0) {
        ReportCompileMessage(line, err, stmt, false);
        return -1;
    }
    VarSlot value;
    int rr = ResolveSlot(l, &value);
    if (rr < 0) {
        if (rr == -1) Fail(line, "表达式中的变量没有预先赋值", l.text);
        else Fail(line, "语法错误", stmt);
        return -1;
    }
    if (isSwitch) {
        auto* sw = new TagSwitch(value);
        AppendCommand(sw, source, line, kind);
        cs->switchStack.push_back(sw->Index());
    } else {
        // The labels directly before one block: a label after any other command starts anew.
        if (prog.ops.empty() || prog.ops.back()->Kind() != 'c') cs->caseValues.clear();
        AppendCommand(new TagCase(), source, line, kind);
        TagSwitch::Case label{value};
        if (l.type == 2 && value && VarAt(value)->type == kVarInt) {
            // An integer literal: its number, the same in every line.
            label.intLabel = VarAt(value)->intVal;
            // With the slot emptied the label carries its number alone: "case 5" leaves intLabel 5
            // and no value, whereas a label that is a variable keeps its slot.
            label.value = VarSlot();
        }
        // The label has no target yet; CompileOpenBrace fills it in when the block opens.
        cs->caseValues.push_back(label);
    }
    return 0;
}

// Looks at loops alone: a break in a switch inside a while leaves the while, and a break in a
// switch outside a loop is an error.
int TagTelBasic::CompileLoopJump(bool isBreak, const std::string& stmt, const std::string& source, int line,
                                 char kind) {
    if (cs->whileStack.empty()) {
        Fail(line, isBreak ? "找不到匹配的while语句" : "找不到匹配的while语句或for语句", stmt);
        return -1;
    }
    TagOper* op = isBreak ? static_cast<TagOper*>(new TagBreak()) : new TagContinue();
    AppendMarker(op, source, line, kind);
    // The link is taken now because LinkBlocks pops the loop as soon as this command turns out to
    // be its braceless body.
    op->SetLink(prog.ops[cs->whileStack.back()]);
    return 0;
}

int TagTelBasic::CompileOpenBrace(const std::string& stmt, const std::string& source, int consumed, int line) {
    const int n = (int)prog.ops.size();
    if (cs->depth >= TagOper::kMaxDepth) {
        Fail(line, "块嵌套太深", stmt);
        return -1;
    }
    // Raised before Init, so the brace has the depth of its contents. For a head at depth 0, the
    // "{", the body and the "}" are at 1 and the command after them is at 0 again.
    cs->depth++;
    TagNull* op = new TagNull();
    op->Init(source, line, n, '{', cs->depth);
    // The command before is not given the brace as its next, since a head's next is reserved for
    // the exit of its construct.
    prog.ops.push_back(op);
    int result = 0;
    TagOper* own = nullptr;
    const char pk = n > 0 ? prog.ops[n - 1]->Kind() : 0;
    // A missing head is reported and makes the result -1, but the function runs on, so the brace
    // still reaches braceStack and its "}" finds a partner.
    auto need = [&](std::vector<int>& st, const char* msg) {
        if (!st.empty()) return true;
        Fail(line, msg, stmt);
        result = -1;
        return false;
    };
    if (n == 0 && owner) {
        // The body of a script function.
    } else if (pk == 'i' || pk == 'E' || pk == 'e') {
        if (need(cs->ifStack, "找不到匹配的if语句")) {
            // For an else the top is the chain's first if, the else-ifs having been popped with
            // their bodies, so the else block hangs on the first if. Otherwise the top is the if
            // or else-if just before the brace.
            TagIf* top = IfAt(cs->ifStack.back());
            if (top) {
                if (pk == 'e') top->SetElse(op);
                else top->SetThen(op);
            }
            own = prog.ops[cs->ifStack.back()];
        }
    } else if (pk == 'w') {
        if (need(cs->whileStack, "找不到匹配的while语句")) {
            own = prog.ops[cs->whileStack.back()];
            if (auto* loop = dynamic_cast<TagWhile*>(own)) loop->SetBody(op);
        }
    } else if (pk == 's' || pk == 'c' || pk == 'd') {
        if (need(cs->switchStack, "找不到匹配的switch语句")) {
            own = prog.ops[cs->switchStack.back()];
            auto* sw = dynamic_cast<TagSwitch*>(own);
            if (pk == 'c' && sw) {
                // Several case labels directly before one block share it.
                for (TagSwitch::Case c : cs->caseValues) {
                    // c is a copy, so each label gets this block as its target: "case 1" and "case
                    // 2" before one "{" become two entries leading to the same brace.
                    c.target = op;
                    cs->switchCases[sw].push_back(c);
                }
            } else if (pk == 'd' && sw && sw->SetDefault(op) < 0) {
                Fail(line, "在一个switch块里不允许有多个default语句", stmt);
                result = -1;
            }
        }
    } else {
        Fail(line, "'{'前面一行必须有相应的流程控制语句", stmt);
        result = -1;
    }
    cs->caseValues.clear();
    SetOwner(op, own);
    // Done after a failure as well, to keep the braces paired.
    cs->braceStack.push_back(n);
    if (!RestIsBlank(stmt.c_str() + consumed)) Fail(line, "语法错误: '{'必需单独一行", stmt);
    return result;
}

// Pairs the brace with its "{" by links in both directions, gives it the same owner and takes the
// closed construct off its stack. It is given its depth before the depth is lowered, so both
// braces of a pair have the same one.
int TagTelBasic::CompileCloseBrace(const std::string& stmt, const std::string& source, int consumed, int line) {
    const int n = (int)prog.ops.size();
    TagEnd* op = new TagEnd();
    op->Init(source, line, n, '}', cs->depth);
    cs->depth--;
    if (n > 0) prog.ops[n - 1]->SetRawNext(op);
    prog.ops.push_back(op);
    if (cs->braceStack.empty()) { Fail(line, "找不到匹配的'{'语句", stmt); return -1; }
    TagOper* open = prog.ops[cs->braceStack.back()];
    cs->braceStack.pop_back();
    open->SetLink(op);
    op->SetLink(open);
    SetOwner(op, OwnerOf(open));
    if (open->Index() > 0) {
        auto pop = [&](std::vector<int>& st, const char* msg) {
            if (st.empty()) { Fail(line, msg, stmt); return false; }
            st.pop_back();
            return true;
        };
        // The head before the "{" decides what is finished. An if is not popped, as an else may
        // still follow; LinkBlocks settles that with the next command. A case or default pops
        // nothing, since its switch goes on.
        switch (prog.ops[open->Index() - 1]->Kind()) {
        case 'e': if (!pop(cs->ifStack, "找不到匹配的if语句")) return -1; break;
        case 'w': if (!pop(cs->whileStack, "找不到匹配的while语句")) return -1; break;
        case 's':
            if (!pop(cs->switchStack, "找不到匹配的switch语句")) return -1;
            // No further case can join a closed switch, so its list is handed over at once.
            cs->SealDone(prog.ops[open->Index() - 1], *this);
            break;
        // Uncovers the chain's first if for a following else or else-if.
        case 'E': if (!cs->ifStack.empty()) cs->ifStack.pop_back(); break;
        default: break;
        }
    } else {
        // A "{" at index 0 has no head before it and is the body of a script function, which was
        // opened on the owning flow's funcStack.
        if (!owner || owner->cs->funcStack.empty()) {
            Fail(line, "找不到匹配的function语句", stmt);
            return -1;
        }
        owner->cs->funcStack.pop_back();
        TrimTables();
    }
    if (!RestIsBlank(stmt.c_str() + consumed)) {
        // "} else {" would lose its else part: the flow must not start.
        Fail(line, "语法错误: '}'必需单独一行", stmt);
        return -1;
    }
    return 0;
}

// Looks at the newest command N and the one before it, P. Where a construct continues is known
// only when the command after it arrives, so exits are set one command late. It must therefore run
// for each appended command, before the next one is added. After an error it does nothing, because
// the stacks may no longer match.
int TagTelBasic::LinkBlocks(int line, const std::string& stmt) {
    const int n = (int)prog.ops.size() - 1;
    if (n <= 0 || prog.ErrorCount() != 0) return 0;
    TagOper* N = prog.ops[n];
    TagOper* P = prog.ops[n - 1];
    const char nk = N->Kind();
    const char pk = P->Kind();

    if (!cs->switchStack.empty()) {
        TagOper* sw = prog.ops[cs->switchStack.back()];
        // Concerns the switch's own level: with the switch at depth 0 its "{" and its cases are at
        // 1, while the commands inside a case block are at 2 and pass.
        if (N->Depth() == sw->Depth() + 1 && nk != 'c' && nk != 'd' && nk != '{' && nk != '}') {
            Fail(line, "在一个switch块里只能有case和default语句", stmt);
            return -1;
        }
    }

    if (IsBodyHead(pk) && !IsBlockStatement(nk)) {
        // A body without braces.
        N->SetDepth(N->Depth() + 1);
        // Links to itself (Link), a break or continue keeps its loop.
        N->SetBareBody(true);
        if (pk == 'w') {
            if (cs->whileStack.empty()) { Fail(line, "找不到匹配的while语句", stmt); return -1; }
            if (auto* loop = dynamic_cast<TagWhile*>(P)) loop->SetBody(N);
            SetOwner(N, P);
            // The single command is the whole body, so it leads straight back to the loop, and the
            // loop can be popped already.
            N->SetRawNext(P);
            cs->whileStack.pop_back();
        } else {
            if (cs->ifStack.empty()) { Fail(line, "找不到匹配的if语句", stmt); return -1; }
            TagIf* top = IfAt(cs->ifStack.back());
            if (top) {
                if (pk == 'e') top->SetElse(N);
                else top->SetThen(N);
            }
            SetOwner(N, prog.ops[cs->ifStack.back()]);
            // An if stays for a possible else. Popping an else-if brings back the chain's first
            // if; popping at an else removes that first if, which ends the chain.
            if (pk == 'E' || pk == 'e') cs->ifStack.pop_back();
        }
        // A head's next is the exit of its construct, known only later.
        if (pk != 'e') P->SetRawNext(nullptr);
        return 0;
    }
    if ((pk == 'd' || pk == 's' || IsBodyHead(pk)) && nk != '{') {
        Fail(line, "前面缺少'{'语句", stmt);
        return -1;
    }

    if (P->LinkIndex() >= 0 && (pk == '}' || P->LinkIndex() == P->Index() || P->BareBody())) {
        // P ends a block: H is its first command, K the head before it.
        TagOper* H = pk == '}' ? prog.ops[P->LinkIndex()] : P;
        TagOper* K = H->Index() > 0 ? prog.ops[H->Index() - 1] : nullptr;
        const char kk = K ? K->Kind() : 0;
        if (kk == 's' || kk == 'w') {
            // N is the first command after the loop or switch: it becomes the exit and stands in
            // the block that holds the construct.
            K->SetRawNext(N);
            SetOwner(N, OwnerOf(K));
        } else if (kk == 'e' || ((kk == 'i' || kk == 'E') && nk != 'e' && nk != 'E')) {
            if (auto* ow = dynamic_cast<TagIf*>(OwnerOf(P))) {
                // A closing brace already has the owner of its "{" and keeps it.
                if (nk != '}') SetOwner(N, OwnerOf(ow));
                TagIf* head = cs->ChainHead(ow);
                if (!head) head = ow;
                ow->SetRawNext(N);
                // ElseIfs gives a view of the list that SealDone erases, so the exit has to be
                // spread over the chain before it is sealed.
                head->SetChainNext(N, cs->ElseIfs(head));
                cs->SealDone(head, *this);
            }
            if (kk == 'i' || kk == 'E') {
                if (cs->ifStack.empty()) { Fail(line, "找不到匹配的if语句", stmt); return -1; }
                if (nk == 'i') {
                    // The new if was pushed before this call, so the finished one lies just below
                    // it: after "if(a)" and its block, "if(b)" makes the stack a, b, and a is
                    // removed.
                    if (cs->ifStack.size() >= 2) cs->ifStack.erase(cs->ifStack.end() - 2);
                } else {
                    cs->ifStack.pop_back();
                }
            }
        } else if ((kk == 'i' || kk == 'E') && P->BareBody()) {
            // An else follows a braceless then-branch: that branch leads to the chain's exit,
            // which is not known yet.
            P->SetRawNext(nullptr);
        }
    }
    // Appending N may have pointed P at N; the single command of a loop body has to lead back to
    // the loop, or the loop would run just once.
    if (P->BareBody() && OwnerOf(P) && OwnerOf(P)->Kind() == 'w') P->SetRawNext(OwnerOf(P));
    // An else or else-if stands in the block of its chain's first if, not in the block of the
    // branch before it; the commands after the chain take their owner from it.
    if (nk == 'E' || nk == 'e') {
        // An else-if finds its head through the table filled in CompileIfHead; an else has no
        // entry there and takes the top of ifStack.
        TagIf* head = nk == 'E' ? cs->ChainHead(static_cast<TagIf*>(N)) : (cs->ifStack.empty() ? nullptr : IfAt(cs->ifStack.back()));
        if (head) SetOwner(N, OwnerOf(head));
    }
    return 0;
}
