/*
 * Compiles an expression into an ordered list of calculation steps. The text is split into tokens,
 * neighbouring tokens are checked, and a recursive descent parser with one method per precedence
 * level emits a step per operator, passing operands and temporaries upward as text. For a+b*c the
 * first step stores b*c in a temporary T1 and the second stores a+T1, which is then redirected to
 * the result variable. Errors gather in one string shared by the parser methods, and parsing goes
 * on after one. A separate scanner lists the names a text mentions.
 */
#include "Expression.h"

#include "EngineText.h"
#include "NumScan.h"
#include "SplitExpr.h"
#include "TelBasic.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace {
// The operand text of a part that failed: steps built on it fail without a further message.
const std::string kFailed(1, '\x01');
const char kOpChars[] = "+-*/%><!=()|&[],^~";
// strchr also matches the terminating zero, so a zero byte is ruled out first.
bool IsOpChar(char c) { return c != 0 && std::strchr(kOpChars, c) != nullptr; }
}  // namespace

TagComplexExpre::TagComplexExpre(const std::string& text) { Tokenize(text, nullptr); }

// Returns the token count, or -1 for malformed text. On -1 the tokens read so far stay and the
// pure-sum flag is not set, which is all the tokenizing-only constructor shows of a failure.
int TagComplexExpre::Tokenize(const std::string& text, std::string* warn) {
    tokens_.clear();
    std::string cur;
    int plusCount = 0;
    bool other = false;
    auto flush = [&]() {
        if (!cur.empty()) tokens_.push_back({cur, 2});
        cur.clear();
    };
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (c == ';') break;
        if (c == '"') {
            // A quote directly after a word, as in ab"c", has no operator between and is refused.
            if (!cur.empty()) return -1;
            size_t j = i + 1;
            std::string lit = "\"";
            bool closed = false;
            for (; j < n; ++j) {
                lit.push_back(text[j]);
                // An escaped character is copied with its backslash, so \" does not end the
                // literal.
                if (text[j] == '\\' && j + 1 < n) { lit.push_back(text[++j]); continue; }
                if (text[j] == '"') { closed = true; break; }
            }
            if (!closed) return -1;
            tokens_.push_back({lit, 2});
            i = j;
            char nx = i + 1 < n ? text[i + 1] : 0;
            if (nx && nx != ' ' && nx != '\t' && nx != ';' && !IsOpChar(nx)) return -1;
            continue;
        }
        if ((unsigned char)c > 0x80) return -1;
        if (c == ' ' || c == '\t') { flush(); continue; }
        if (IsOpChar(c)) {
            flush();
            char nx = i + 1 < n ? text[i + 1] : 0;
            // At the end of the text nx is zero and the pair matches none of the two-character
            // operators.
            std::string two{c, nx};
            static const char* kTwo[] = {"||", "&&", "==", ">=", ">>", "<=", "<<", "!="};
            bool isTwo = false;
            for (const char* t : kTwo) isTwo = isTwo || two == t;
            if (c == '+') plusCount++;
            else other = true;
            if (isTwo) {
                tokens_.push_back({two, 1});
                ++i;
            } else if (c == '=') {
                tokens_.push_back({"==", 1});
                if (warn) *warn = GbkText("'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较");
            } else {
                tokens_.push_back({std::string(1, c), 1});
            }
            continue;
        }
        // A word that began as a number may only go on with digits and dots, so 12ab and 0x1F
        // fail.
        if (!cur.empty() && (IsDigit(cur[0]) || cur[0] == '.') && !IsDigit(c) && c != '.') return -1;
        cur.push_back(c);
    }
    flush();
    // a+b+c+d has three pluses and no other operator and counts as a pure sum; a+b+c does not.
    pureSum_ = plusCount > 2 && !other;
    return (int)tokens_.size();
}

// Past the last token cur_ is empty, so IsOp matches no operator and the parser's loops end.
void TagComplexExpre::Advance() {
    ++pos_;
    if (pos_ < (int)tokens_.size()) {
        cur_ = tokens_[pos_].text;
        curKind_ = tokens_[pos_].kind;
    } else {
        cur_.clear();   // the kind keeps the last token's
    }
}

TagComplexExpre::TagComplexExpre(const std::string& text, TagTelBasic* flow, const std::string& resultName,
                                 std::vector<CalcStep>& steps, std::string& err, std::string& warn)
    : flow_(flow), steps_(&steps), err_(&err) {
    // Lets the end of the compile tell a temporary made now from one that already existed.
    const size_t varsBefore = flow->run.vars.size();
    steps.clear();
    err.clear();
    warn.clear();
    int n = Tokenize(text, &warn);
    if (n == 0) { err = GbkText("语法错误, 表达式为空！"); return; }
    if (n < 0) { err = GbkText("语法错误, 缺少操作符!"); return; }
    // Two operands in a row or a call such as f(x) are caught here, with a message of their own,
    // before any step or variable is made.
    for (size_t i = 0; i + 1 < tokens_.size(); ++i) {
        const TagToken& a = tokens_[i];
        const TagToken& b = tokens_[i + 1];
        if (a.kind == 2 && b.kind == 2) {
            err = GbkText("语法错误, 缺少操作符:") + a.text + " " + b.text;
            return;
        }
        if (a.kind == 2 && b.kind == 1 && b.text == "(") {
            err = GbkText("复杂表达式内暂不支持函数调用 ");
            return;
        }
    }
    Advance();
    std::string result = ParseOr();
    if (!cur_.empty() && err.empty()) err = GbkText("语法错误:") + cur_;   // tokens no level accepts
    if (!err.empty()) return;
    if (steps.empty()) {
        // A single operand: one copy into the result.
        ExprOperand l, r;
        char op = 0;
        std::string e;
        VarSlot lv;
        if (SplitBinaryExpr(l, op, r, result, e) != 0) { err += e; return; }
        int rr = flow->ResolveSlot(l, &lv);
        if (rr < 0) {
            err += GbkText(rr == -1 && l.type == 0 ? "表达式中的变量没有预先赋值:" : "语法错误:") + l.text;
            return;
        }
        VarSlot res;
        // Created only after the operand has resolved, so a failing copy leaves no new result
        // variable.
        flow->FindOrCreateSlot(resultName, &res);
        steps.push_back(CalcStep::Make(res, lv, 0));
        return;
    }
    CalcStep& last = steps.back();
    // The last step writes the result itself; its temporary goes, unless an earlier compile made
    // it (a command compiled before may still use it).
    if (flow->run.vars.size() > varsBefore && flow->run.vars.back() == flow->VarAt(last.target)) flow->DropLastVar();
    VarSlot res;
    flow->FindOrCreateSlot(resultName, &res);
    last.Retarget(res);
}

std::string TagComplexExpre::MakeStep(const std::string& left, const std::string& op, const std::string& right) {
    if (left == kFailed || right == kFailed) return kFailed;
    // The operands are joined as text and split again by the one-string form; a missing operand is
    // an empty string here and is reported there.
    return MakeStep(left + op + right);
}

std::string TagComplexExpre::MakeStep(const std::string& stepText) {
    ExprOperand l, r;
    char op = 0;
    std::string e;
    if (SplitBinaryExpr(l, op, r, stepText, e) != 0) { *err_ += e; return kFailed; }
    VarSlot lv;
    VarSlot rv;
    bool ok = true;
    auto resolve = [&](const ExprOperand& o, VarSlot* out) {
        // Type -1 marks an absent operand; its slot stays empty, which the tests below rely on.
        if (o.type == -1) return;
        int rr = flow_->ResolveSlot(o, out);
        if (rr < 0) {
            *err_ += GbkText(rr == -1 && o.type == 0 ? "表达式中的变量没有预先赋值:" : "语法错误:") + o.text;
            ok = false;
        }
    };
    resolve(l, &lv);
    resolve(r, &rv);
    if (l.type == -1 && r.type == -1) { *err_ += GbkText("没有可操作的变量."); return kFailed; }
    if (!ok) return kFailed;
    if (op != 0 && op != '!' && op != '~' && op != '-' && (!lv || !rv)) {
        // An operator without its second operand (the text ends in an operator).
        *err_ += GbkText("语法错误:") + stepText;
        return kFailed;
    }
    // -a has only a right slot and passes; a- has only a left one and is refused.
    if (op == '-' && lv && !rv) { *err_ += GbkText("语法错误:") + stepText; return kFailed; }
    std::string tmp = flow_->NewTempName();
    VarSlot tv;
    flow_->FindOrCreateSlot(tmp, &tv);
    if (!lv || !rv) {
        steps_->push_back(CalcStep::Make(tv, lv ? lv : rv, op));
        return tmp;
    }
    steps_->push_back(CalcStep::Make(tv, lv, op, rv));
    // An integer literal is one of the program's constants, an integer for good.
    auto intLiteral = [&](const ExprOperand& o, VarSlot v) {
        const TagVar* c = flow_->VarAt(v);
        return o.type == 2 && c && c->type == kVarInt && c->readOnly;
    };
    if (intLiteral(l, lv)) steps_->back().LeftIsIntLiteral();
    if (intLiteral(r, rv)) steps_->back().RightIsIntLiteral();
    return tmp;
}

// || and && share one level and group from the left, so a || b && c is (a || b) && c. Both sides'
// steps are emitted ahead of the operator's own step.
std::string TagComplexExpre::ParseOr() {
    std::string l = ParseBit();
    while (IsOp("||") || IsOp("&&")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseBit();
        l = MakeStep(l, op, r);
    }
    if (parenDepth_ == 0 && IsOp(")")) *err_ += ")" + GbkText("没有匹配的括号 ");
    else if (bracketDepth_ == 0 && IsOp("]")) *err_ += "]" + GbkText("没有匹配的括号 ");
    return l;
}

// &, ^ and | also share one level, and comparisons bind tighter: a & b == c compares b with c
// first.
std::string TagComplexExpre::ParseBit() {
    std::string l = ParseCmp();
    while (IsOp("&") || IsOp("^") || IsOp("|")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseCmp();
        l = MakeStep(l, op, r);
    }
    return l;
}

std::string TagComplexExpre::ParseCmp() {
    std::string l = ParseShift();
    while (IsOp("==") || IsOp(">") || IsOp("<") || IsOp(">=") || IsOp("<=") || IsOp("!=")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseShift();
        l = MakeStep(l, op, r);
    }
    return l;
}

std::string TagComplexExpre::ParseShift() {
    std::string l = ParseAdd();
    while (IsOp("<<") || IsOp(">>")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseAdd();
        l = MakeStep(l, op, r);
    }
    return l;
}

std::string TagComplexExpre::ParseAdd() {
    std::string l = ParseMul();
    while (IsOp("+") || IsOp("-")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseMul();
        l = MakeStep(l, op, r);
    }
    return l;
}

std::string TagComplexExpre::ParseMul() {
    std::string l = ParseUnary();
    while (IsOp("*") || IsOp("/") || IsOp("%")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseUnary();
        l = MakeStep(l, op, r);
    }
    return l;
}

// Takes a single prefix operator and indexes before applying it: -a[1] negates the element.
std::string TagComplexExpre::ParseUnary() {
    if (IsOp("+") || IsOp("-") || IsOp("~") || IsOp("!")) {
        std::string op = cur_;
        Advance();
        std::string r = ParseIndex();
        return MakeStep("", op, r);
    }
    return ParseIndex();
}

bool TagComplexExpre::TooDeep() {
    // Both depths count together: with 40 open, a further ( or [ fails.
    if (parenDepth_ + bracketDepth_ < kMaxExprNesting) return false;
    if (err_->empty()) *err_ += GbkText("表达式嵌套太深 ");
    return true;
}

std::string TagComplexExpre::ParseIndex() {
    std::string r = ParsePrimary();
    while (IsOp("[")) {
        if (TooDeep()) return kFailed;
        bracketDepth_++;
        Advance();
        std::string idx = ParseOr();
        if (IsOp("]")) Advance();
        else *err_ += "[" + GbkText("没有匹配的括号 ");
        bracketDepth_--;
        // The result becomes the next left operand, so a[1][2] indexes the outcome of a[1].
        r = MakeStep(r, "[", idx);
    }
    return r;
}

std::string TagComplexExpre::ParsePrimary() {
    if (IsOp("(")) {
        if (TooDeep()) return kFailed;
        parenDepth_++;
        Advance();
        std::string r = ParseOr();
        if (IsOp(")")) Advance();
        else *err_ += "(" + GbkText("没有匹配的括号 ");
        parenDepth_--;
        return r;
    }
    // A missing operand gives an empty text, and the closing bracket is left for the level that
    // opened it.
    if (cur_.empty() || IsOp(")") || IsOp("]")) return std::string();
    // An operator where an operand belongs stands as the operand's text, so the step's splitter
    // reports it ("--b").
    std::string t = cur_;
    Advance();
    return t;
}

// Collects words outside string literals up to a semicolon. The set makes the names distinct and
// sorted: b + a[2] * b gives a, b and returns 2. Unlike Tokenize it reports no errors.
int ScanExprTokens(const std::string& text, std::vector<std::string>& names) {
    std::set<std::string> set;
    std::string cur;
    bool inStr = false;
    bool number = false;   // the word began with a digit or '.': left out whole
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inStr) {
            if (c == '\\') ++i;
            else if (c == '"') inStr = false;
            continue;
        }
        if (c == '"') { inStr = true; continue; }
        if (c == ';') break;
        if (c == ' ' || c == '\t' || IsOpChar(c)) {
            if (!cur.empty() && !number) set.insert(cur);
            cur.clear();
            number = false;
            continue;
        }
        if (cur.empty() && (IsDigit(c) || c == '.')) number = true;
        cur.push_back(c);
    }
    // A number at the end of the text meets no separator, so it is dropped here.
    if (number) cur.clear();
    if (!cur.empty()) set.insert(cur);
    names.assign(set.begin(), set.end());
    return (int)names.size();
}
