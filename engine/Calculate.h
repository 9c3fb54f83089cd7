// The commands of compiled expressions: a calculation, one into an element, an expression
// statement and a sum of many terms.
#pragma once
#include "CalcSteps.h"
#include "Oper.h"

class TagCalculate final : public TagOper {
public:
    TagCalculate() { SetFast(kFastCalc); }
    TagCalculate(TagVar* tgt, TagVar* left, char op, TagVar* right = nullptr)
        : step(CalcStep::Make(tgt, left, op, right)) {
        SetFast(kFastCalc);
    }
    [[gnu::always_inline]] int Run() override { return RunStep(step); }
    CalcStep step;
};

// A calculation that stores into an element of its target: target[index] = left op right.
class TagCalculateAt final : public TagOper {
public:
    TagCalculateAt(TagVar* tgt, TagVar* idx, TagVar* left, char op, TagVar* right = nullptr)
        : step(CalcStep::Make(tgt, left, op, right)), index(idx) {
        SetFast(kFastCalcAt);
    }
    [[gnu::always_inline]] int Run() override { return RunElementStep(step, index); }
    CalcStep step;
    TagVar* index;
};

// A statement of several steps ("x = a + b * c;", "m[k] = a * b + c;").
class TagExpre final : public TagOper {
public:
    TagExpre(std::span<const CalcStep> steps, TagVar* index);
    ~TagExpre() override;
    [[gnu::always_inline]] int Run() override { return list_->Run(); }
    TagVar* Result() const { return list_->Result(); }
    std::span<const CalcStep> Steps() const { return list_->Steps(); }
    TagVar* Index() const { return list_->Index(); }

private:
    StepList* list_;
};

class TagMulPlus : public TagOper {
public:
    TagMulPlus(TagVar* tgt, TagVar* tgtIndex, int count, TagVar* const* terms);
    int Run() override;
    int TermCount() const { return (int)terms.size(); }

private:
    // A sum that starts with a text, into a variable that is no later term: the terms joined in
    // the target's own buffer, appended where it is when it is the first term (false, nothing
    // done, for any other sum or one past the text cap).
    bool SumIntoTarget();
    TagVar* target_ = nullptr;
    TagVar* targetIndex_ = nullptr;
    std::vector<TagVar*> terms;
};
