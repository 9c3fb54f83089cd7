// Compiled expressions: one calculation step, a list of steps, and a sum of many terms.
#pragma once
#include "TextLimit.h"
#include "Oper.h"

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

class TagCalculate : public TagOper {
public:
    TagCalculate() = default;
    TagCalculate(TagVar* tgt, TagVar* tgtIndex, TagVar* left, char op, TagVar* right = nullptr)
        : step{tgt, tgtIndex, left, op, right} {}
    int Run() override { return RunCalcStep(step); }
    CalcStep step;
};

class TagExpre : public TagOper {
public:
    explicit TagExpre(std::vector<CalcStep> steps);
    int Run() override;
    TagVar* Result() const { return result; }
    const std::vector<CalcStep>& Steps() const { return steps; }

private:
    std::vector<CalcStep> steps;
    TagVar* result = nullptr;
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
