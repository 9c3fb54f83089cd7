/*
 * Scans the text once, byte by byte, filling the left operand until an operator, a blank or a
 * closing quote switches the scan to the right one. Inside a literal only escapes and the closing
 * quote matter; outside, a byte is tried as quote, semicolon, operator, blank and operand byte in
 * that order. Errors leave through Fail, which sets the message and returns the code. For a >= 10;
 * the result is name a, operator 'g' and integer 10.
 */
#include "SplitExpr.h"

#include "EngineText.h"
#include "NumScan.h"

#include <cstring>

namespace {

int Fail(int code, std::string& err) {
    switch (code) {
    case -1: err = GbkText("操作符错误: 出现多个操作符"); break;
    case -2: err = GbkText("语法错误: 字符串没有结束"); break;
    case -3: err = GbkText("不支持的操作符"); break;
    case -4: err = GbkText("语法错误: 缺少操作符"); break;
    default: err = GbkText("语法错误"); break;
    }
    return code;
}

// The code of operator c, followed by next: "==" and "=" give '=', "!=" '#' ('!' as a prefix,
// where nothing stands left of it), ">=" 'g', ">>" 'R', "<=" 'l', "<<" 'L', "||" 'o', "&&" 'a',
// any other its own character. extra: the bytes after c that belong to it.
char OperatorCode(char c, char next, bool prefix, size_t& extra) {
    auto two = [&extra](char code) {
        extra = 1;
        return code;
    };
    switch (c) {
    case '=': return next == '=' ? two('=') : '=';
    case '!': return next == '=' ? two('#') : prefix ? '!' : '#';
    case '>': return next == '=' ? two('g') : next == '>' ? two('R') : c;
    case '<': return next == '=' ? two('l') : next == '<' ? two('L') : c;
    case '|': return next == '|' ? two('o') : c;
    case '&': return next == '&' ? two('a') : c;
    default: return c;
    }
}

}  // namespace

int SplitBinaryExpr(ExprOperand& left, char& op, ExprOperand& right, const std::string& text, std::string& err) {
    left = ExprOperand();
    right = ExprOperand();
    op = 0;
    err.clear();
    ExprOperand* cur = &left;
    bool onRight = false;
    bool inStr = false, esc = false, semi = false;
    bool leftEnded = false;    // a blank or a literal's end closed the left operand
    bool rightEnded = false;   // a blank closed the right operand
    const size_t n = text.size();

    auto push = [&](char c) -> bool {
        if (cur->text.size() >= kMaxOperandBytes) return false;
        cur->text.push_back(c);
        return true;
    };
    auto toRight = [&]() { cur = &right; onRight = true; };

    for (size_t i = 0; i < n; ++i) {
        char c = text[i];
        if (inStr) {
            if (esc) {
                esc = false;
                switch (c) {
                // The backslash was already stored, so a known escape overwrites it; an unknown
                // one such as \q keeps both bytes.
                case '"': cur->text.back() = '"'; continue;
                case '\\': cur->text.back() = '\\'; continue;
                case 'n': cur->text.back() = '\n'; continue;
                case 'r': cur->text.back() = '\r'; continue;
                case 't': cur->text.back() = '\t'; continue;
                default: break;
                }
                if (!push(c)) return Fail(-5, err);
                continue;
            }
            if (c == '"') {
                inStr = false;
                // A closed left literal ends its operand at once, so "a"+"b" needs no blank before
                // the operator.
                if (!onRight) { leftEnded = true; toRight(); }
                else rightEnded = true;
                continue;
            }
            if (c == '\\') esc = true;
            if (!push(c)) return Fail(-5, err);
            continue;
        }
        if (c == '"') {
            // A quote may only open an operand: its text must be empty, and nothing may have ended
            // on the right.
            if (!cur->text.empty() || rightEnded || (onRight && right.type == 1)) return Fail(-5, err);
            inStr = true;
            cur->type = 1;
            continue;
        }
        if (semi) {
            if (c == ' ' || c == '\t') continue;
            return Fail(-5, err);
        }
        if (c == ';') { semi = true; continue; }

        // strchr also finds the terminating zero, so a zero byte has to be ruled out.
        bool isOp = std::strchr("*/%=!><~^|&()[]", c) != nullptr && c != 0;
        if (c == '+') isOp = !(cur == &left && left.text.empty() && !leftEnded);
        // A minus is a sign only at the start of the left operand with a digit after it: -5 is an
        // integer, while 3*-5 meets a second operator and returns -1.
        if (c == '-') isOp = !(cur == &left && left.text.empty() && !leftEnded && i + 1 < n && IsDigit(text[i + 1]));
        if (isOp) {
            if (op != 0) return Fail(-1, err);
            if (onRight && !right.text.empty()) return Fail(-5, err);   // two words before the operator
            size_t extra = 0;
            // With no left operand, !a yields '!' and left stays absent; an empty literal on the
            // left still counts as an operand.
            op = OperatorCode(c, i + 1 < n ? text[i + 1] : 0, left.text.empty() && left.type != 1, extra);
            i += extra;
            toRight();
            continue;
        }
        if (c == ',' || c == ':' || c == '?' || c == '\'') return Fail(-3, err);
        if (c == ' ' || c == '\t') {
            if (cur->text.empty() && cur->type != 1) continue;
            if (!onRight) { leftEnded = true; toRight(); }
            else rightEnded = true;
            continue;
        }
        if (rightEnded) return Fail(-5, err);
        if (cur->type == 1) return Fail(-5, err);   // bytes straight after a closed literal
        if (cur->text.empty()) {
            // A number starts as integer and turns real at a point: 12.5 is type 2 until the '.'
            // and then 3.
            cur->type = (IsDigit(c) || c == '-') ? 2 : (c == '.' ? 3 : 0);
        } else if (cur->type == 2 || cur->type == 3) {
            if (c == '.') cur->type = 3;
            else if (!IsDigit(c)) return Fail(-5, err);
        }
        if (!push(c)) return Fail(-5, err);
    }
    if (inStr) return Fail(-2, err);
    if (!right.text.empty() && op == 0) return Fail(-4, err);
    // An empty operand is absent unless a literal made it: "" keeps type 1.
    if (right.text.empty() && right.type != 1) right.type = -1;
    if (left.text.empty() && left.type != 1) left.type = -1;
    return 0;
}
