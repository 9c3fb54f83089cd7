// Compiled expressions: one calculation step, a list of steps, and a sum of many terms.
#pragma once
#include "TextLimit.h"
#include "Oper.h"

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

// One operation: target (or its element) = left op right. Operator codes: 0 copy, + - * / % <
// > ^ & ~ |, l "<=", g ">=", = "==", # "!=", ! prefix not, a "&&", o "||", L "<<", R ">>",
// [ element.
struct CalcStep {
    TagVar* target = nullptr;
    TagVar* targetIndex = nullptr;
    TagVar* left = nullptr;
    char op = 0;
    TagVar* right = nullptr;
};

// Whether a + b stays within kMaxTextBytes when a is a text (any other sum fits).
bool ConcatFits(const TagVar& a, const TagVar& b);

// Runs one step; always 0.
int RunCalcStep(const CalcStep& s);

namespace calc {
// Integer arithmetic that wraps.
inline int32_t Sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t Mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
}  // namespace calc

// Both operands integers and a plain, writable, non-map target: the result without the generic
// paths, with the same stores they make. False when the step needs those paths.
[[gnu::always_inline]] inline bool RunIntCalcStep(const CalcStep& s) {
    TagVar* t = s.target;
    const TagVar* x = s.left;
    const TagVar* y = s.right;
    if (!x || !y || !t || x->type != kVarInt || y->type != kVarInt || s.targetIndex || t->readOnly ||
        t->type == kVarMap)
        return false;
    const int32_t a = x->intVal, b = y->intVal;
    int32_t r;
    switch (s.op) {
    case '+':
        // A sum is stored as a whole value (as Assign does): the other number fields cleared.
        t->type = kVarInt;
        t->intVal = (int32_t)((uint32_t)a + (uint32_t)b);
        t->dblVal = 0;
        t->mapId = 0;
        t->func = nullptr;
        return true;
    case '-': r = calc::Sub(a, b); break;
    case '*': r = calc::Mul(a, b); break;
    case '/':
        if (b == 0) return true;
        r = (a == INT_MIN && b == -1) ? INT_MIN : a / b;
        break;
    case '%':
        if (b == 0) return true;
        r = b == -1 ? 0 : a % b;
        break;
    case '<': r = a < b; break;
    case '>': r = a > b; break;
    case 'l': r = a <= b; break;
    case 'g': r = a >= b; break;
    case '=': r = a == b; break;
    case '#': r = a != b; break;
    case '&': r = a & b; break;
    case '|': r = a | b; break;
    case '^': r = a ^ b; break;
    case 'a': r = (a != 0 && b != 0) ? 1 : 0; break;
    case 'o': r = (a != 0 || b != 0) ? 1 : 0; break;
    default: return false;
    }
    t->type = kVarInt;
    t->intVal = r;
    return true;
}

// RunCalcStep with its integer path inline.
[[gnu::always_inline]] inline int RunStep(const CalcStep& s) {
    if (!RunIntCalcStep(s)) RunCalcStep(s);
    return 0;
}

class TagCalculate final : public TagOper {
public:
    TagCalculate() { SetFast(kFastCalc); }
    TagCalculate(TagVar* tgt, TagVar* tgtIndex, TagVar* left, char op, TagVar* right = nullptr)
        : step{tgt, tgtIndex, left, op, right} {
        SetFast(kFastCalc);
    }
    [[gnu::always_inline]] int Run() override { return RunStep(step); }
    CalcStep step;
};

class TagExpre final : public TagOper {
public:
    explicit TagExpre(const std::vector<CalcStep>& steps);
    ~TagExpre() override;
    [[gnu::always_inline]] int Run() override {
        for (const CalcStep* s = steps_, *end = steps_ + count_; s != end; ++s) RunStep(*s);
        return (int)count_;
    }
    TagVar* Result() const { return result_; }
    std::span<const CalcStep> Steps() const { return {steps_, count_}; }

private:
    // The steps, taken like the command itself (from the flow's arena while one is active).
    uint32_t count_ = 0;
    CalcStep* steps_ = nullptr;
    TagVar* result_ = nullptr;
};

class TagMulPlus : public TagOper {
public:
    TagMulPlus(TagVar* tgt, TagVar* tgtIndex, int count, TagVar* const* terms);
    int Run() override;
    int TermCount() const { return (int)terms.size(); }

private:
    TagVar* target_ = nullptr;
    TagVar* targetIndex_ = nullptr;
    std::vector<TagVar*> terms;
};
