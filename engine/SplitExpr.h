// Splits one simple expression (at most one operator) into left operand, operator code and
// right operand.
#pragma once
#include <string>

struct ExprOperand {
    int type = -1;        // -1 absent, 0 name, 1 string literal, 2 integer, 3 real
    std::string text;     // at most kMaxOperandBytes bytes
};

constexpr size_t kMaxOperandBytes = 511;

// 0 success; -1 several operators; -2 unclosed string; -3 unsupported operator; -4 missing
// operator; -5 syntax error (also an operand over kMaxOperandBytes bytes, or two words before
// the operator). errText receives the message (GBK), empty on success.
int SplitBinaryExpr(ExprOperand& left, char& op, ExprOperand& right, const std::string& text, std::string& errText);
