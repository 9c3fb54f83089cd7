// The commands of compiled expressions: a calculation, one into an element, an expression
// statement and a sum of many terms.
#pragma once
#include "CalcSteps.h"
#include "Oper.h"

class TagCalculate final : public TagOper {
public:
    TagCalculate() { SetFast(kFastCalc); }
    TagCalculate(VarSlot tgt, VarSlot left, char op, VarSlot right = {}) : step(CalcStep::Make(tgt, left, op, right)) {
        SetFast(kFastCalc);
    }
    [[gnu::always_inline]] int Run() override { return RunOwnStep(step, CurrentFrame()); }
    // f: the running flow's frame (the run loops have it at hand).
    [[gnu::always_inline]] int RunIn(VarFrame f) { return RunOwnStep(step, f); }
    CalcStep step;
};

// How a step into an element runs (RunElementStep's own choice, made once for a command).
using ElementRun = int (*)(const CalcStep& step, VarSlot index, VarFrame f);
ElementRun ElementRoute(const CalcStep& step);

// A calculation that stores into an element of its target: target[index] = left op right.
// With the step's code calc::kItemSum it is the statement "target = target + left[right]",
// index naming the temporary the element passes through when it is not read in place. Its run
// is chosen once, when it is made (ElementRoute).
class TagCalculateAt final : public TagOper {
public:
    TagCalculateAt(VarSlot tgt, VarSlot idx, VarSlot left, char op, VarSlot right = {})
        : step(CalcStep::Make(tgt, left, op, right)), index(idx), run_(ElementRoute(step)) {
        SetFast(kFastCalcAt);
    }
    // The one command for a statement compiled into the steps "temp = x[y]; t = t + temp" (a
    // temporary that is neither t, x nor y), or null for any other steps.
    static TagCalculateAt* ItemSum(std::span<const CalcStep> steps);
    [[gnu::always_inline]] int Run() override { return RunIn(CurrentFrame()); }
    [[gnu::always_inline]] int RunIn(VarFrame f) { return run_(step, index, f); }
    CalcStep step;
    VarSlot index;

private:
    TagCalculateAt(const CalcStep& s, VarSlot idx) : step(s), index(idx), run_(ElementRoute(step)) {
        SetFast(kFastCalcAt);
    }
    ElementRun run_;
};

// A statement of several steps ("x = a + b * c;", "m[k] = a * b + c;").
class TagExpre final : public TagOper {
public:
    TagExpre(std::span<const CalcStep> steps, VarSlot index);
    ~TagExpre() override;
    [[gnu::always_inline]] int Run() override { return list_->RunStatement(CurrentFrame()); }
    [[gnu::always_inline]] int RunIn(VarFrame f) { return list_->RunStatement(f); }
    VarSlot Result() const { return list_->Result(); }
    std::span<const CalcStep> Steps() const { return list_->Steps(); }
    VarSlot Index() const { return list_->Index(); }

private:
    StepList* list_;
};

class TagMulPlus : public TagOper {
public:
    TagMulPlus(VarSlot tgt, VarSlot tgtIndex, int count, const VarSlot* terms);
    int Run() override;
    int TermCount() const { return (int)terms.size(); }

private:
    // A sum that starts with a text, into a variable that is no later term: the terms joined in
    // the target's own buffer, appended where it is when it is the first term (false, nothing
    // done, for any other sum or one past the text cap). f: the running flow's frame.
    bool SumIntoTarget(VarFrame f);
    VarSlot target_;
    VarSlot targetIndex_;
    std::vector<VarSlot> terms;
};
