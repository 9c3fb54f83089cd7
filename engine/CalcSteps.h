// Compiled expressions: one calculation step, a list of steps and a condition.
#pragma once
#include "TextLimit.h"
#include "Var.h"
#include "VarSlot.h"

#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace calc {
// Operator codes of a step (5 bits): + - * / %, < > <= >= == !=, & | ^, && ||, << >> (the 18
// the integer path runs, first), copy, prefix ! and ~, [ element, and a code that does nothing.
enum Op : uint8_t {
    kAdd, kSub, kMul, kDiv, kMod, kLess, kGreater, kLessEq, kGreaterEq, kEq, kNotEq,
    kBitAnd, kBitOr, kBitXor, kAnd, kOr, kShl, kShr, kCopy, kNot, kCompl, kIndex,
    // "t = t + x[y]" as one step of an element command (made by the compiler, no character).
    kItemSum,
    kNone
};
static_assert(kShr == 17 && kNone < 32, "the integer operators fill the codes 0 to 17 of five bits");
// The code of a compiler's operator character: 0 copy, + - * / % < > ^ & ~ |, l "<=", g ">=",
// = "==", # "!=", ! prefix not, a "&&", o "||", L "<<", R ">>", [ element.
Op OpOf(char c);
// The operators the integer path runs on two integers: + through >>.
constexpr bool IntOp(Op op) { return op <= kShr; }
}  // namespace calc

// One operation: target = left op right, over slots of the running flow (VarSlot.h).
struct CalcStep {
    VarSlot target;

    static CalcStep Make(VarSlot target, VarSlot left, char op, VarSlot right = {}) {
        return Coded(target, left, calc::OpOf(op), right);
    }
    static CalcStep Coded(VarSlot target, VarSlot left, calc::Op op, VarSlot right = {});
    VarSlot Left() const { return left_; }
    VarSlot Right() const { return right_; }
    calc::Op Op() const { return static_cast<calc::Op>(op_ & kOpBits); }
    // The right operand is one of the program's integer literals, which never change.
    void RightIsIntLiteral() { op_ |= kRightInt; }
    void LeftIsIntLiteral() { op_ |= kLeftInt; }
    // All three operands are there and the operator is an integer one (calc::IntOp), fixed when
    // the step is made: one test in place of the null and operator checks.
    bool IntReady() const { return intPath_ != kNoInt; }
    // An integer-ready "x = x + y" (x++ among them): added where the target is, fixed when the
    // step is made or retargeted.
    bool AddsInPlace() const { return intPath_ == kAddInPlace; }
    // Makes the step write to target (the compiler's last step of an expression takes the
    // statement's target in place of its temporary).
    void Retarget(VarSlot to) {
        target = to;
        intPath_ = PathOf(target, left_, right_, Op());
    }

    // Every step of this step's StepList is IntReady (set by StepList::Make).
    bool RestReady() const { return loop_ != 0; }
    // Bits above the operator's five: the left or right operand is an integer literal (set by
    // the compiler). Op leaves them out.
    enum : unsigned { kOpBits = 31, kLeftInt = 32, kRightInt = 64 };
    // Where the long-statement loop (RunKnownStep) takes an operand from, every step before having
    // taken the integer path: a variable whose type it tests, one that holds an integer (a
    // literal, or what an earlier step wrote), or the value the step before or the one before
    // that has just written (no quotient or remainder: a divisor of 0 writes nothing), read from
    // where the loop keeps it.
    enum Source : unsigned { kTested, kHoldsInt, kPrev, kPrev2 };
    // The loop's case for this step: its operator and its operands' sources (LoopKey).
    unsigned LoopCase() const { return loop_ & kLoopKeys; }
    static constexpr unsigned kLoopKeys = 511;
    static constexpr unsigned LoopKey(calc::Op op, Source left, Source right) {
        return unsigned(op) | left << 5 | right << 7;
    }

private:
    friend class StepList;
    enum : uint8_t { kNoInt, kInt, kAddInPlace };
    static uint8_t PathOf(VarSlot target, VarSlot left, VarSlot right, calc::Op op) {
        if (!target || !left || !right || !calc::IntOp(op)) return kNoInt;
        return op == calc::kAdd && target == left ? kAddInPlace : kInt;
    }
    VarSlot left_;
    VarSlot right_;
    uint8_t op_ = calc::kNone;
    uint8_t intPath_ = kNoInt;
    // kLoopKeys + 1 + LoopKey, or 0 when some step of the list is not IntReady.
    uint16_t loop_ = 0;
};
static_assert(sizeof(CalcStep) == 16);

// Whether a + b stays within kMaxTextBytes when a is a text (any other sum fits).
bool ConcatFits(const TagVar& a, const TagVar& b);

// Runs one step against the running flow's frame, storing into the target's element for index
// when there is one; always 0.
// f: the running flow's frame.
int RunCalcStep(const CalcStep& s, VarSlot index, VarFrame f);
inline int RunCalcStep(const CalcStep& s, VarSlot index = {}) { return RunCalcStep(s, index, CurrentFrame()); }

namespace calc {
// Integer arithmetic that wraps.
inline int32_t Sub(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
inline int32_t Mul(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
// Quotient and remainder for a divisor other than 0; the one quotient past the range wraps.
inline int32_t Div(int32_t a, int32_t b) { return (a == INT_MIN && b == -1) ? INT_MIN : a / b; }
inline int32_t Mod(int32_t a, int32_t b) { return b == -1 ? 0 : a % b; }

// The value of integer operator kOp on a and b: arithmetic that wraps, a quotient or remainder
// for a divisor other than 0, a shift's count taken modulo 32 (the right shift arithmetic).
template <Op kOp>
[[gnu::always_inline]] inline int32_t IntValue(int32_t a, int32_t b) {
    static_assert(IntOp(kOp));
    if constexpr (kOp == kAdd) return (int32_t)((uint32_t)a + (uint32_t)b);
    else if constexpr (kOp == kSub) return Sub(a, b);
    else if constexpr (kOp == kMul) return Mul(a, b);
    else if constexpr (kOp == kDiv) return Div(a, b);
    else if constexpr (kOp == kMod) return Mod(a, b);
    else if constexpr (kOp == kLess) return a < b;
    else if constexpr (kOp == kGreater) return a > b;
    else if constexpr (kOp == kLessEq) return a <= b;
    else if constexpr (kOp == kGreaterEq) return a >= b;
    else if constexpr (kOp == kEq) return a == b;
    else if constexpr (kOp == kNotEq) return a != b;
    else if constexpr (kOp == kBitAnd) return a & b;
    else if constexpr (kOp == kBitOr) return a | b;
    else if constexpr (kOp == kBitXor) return a ^ b;
    else if constexpr (kOp == kAnd) return (a != 0 && b != 0) ? 1 : 0;
    else if constexpr (kOp == kOr) return (a != 0 || b != 0) ? 1 : 0;
    else if constexpr (kOp == kShl) return (int32_t)((uint32_t)a << (b & 31));
    else return a >> (b & 31);
}
}  // namespace calc

// The integer operators other than + / % (whose stores differ), for a switch over a step's code:
// HB_PLAIN_INT_OPS(X) gives X(op) for every one.
#define HB_PLAIN_INT_OPS(X)                                                                                  \
    X(calc::kSub) X(calc::kMul) X(calc::kLess) X(calc::kGreater) X(calc::kLessEq) X(calc::kGreaterEq)         \
    X(calc::kEq) X(calc::kNotEq) X(calc::kBitAnd) X(calc::kBitOr) X(calc::kBitXor) X(calc::kAnd) X(calc::kOr) \
    X(calc::kShl) X(calc::kShr)

// RunIntCalcStepAt of a step known to be IntReady.
[[gnu::always_inline]] inline TagVar* RunIntReadyStep(const CalcStep& s, VarFrame f) {
    TagVar* t = f.At(s.target);
    const TagVar* x = f.At(s.Left());
    const TagVar* y = f.At(s.Right());
    if (x->type != kVarInt || y->type != kVarInt) [[unlikely]]
        return nullptr;
    // Most targets hold an integer already: one test for those, which falls through.
    if (!t->WritableInt()) [[unlikely]] {
        if (t->readOnly || t->type == kVarMap) return nullptr;
    }
    const int32_t a = x->intVal, b = y->intVal;
    int32_t r;
#define HB_VALUE_CASE(op)             \
    case op:                          \
        r = calc::IntValue<op>(a, b); \
        break;
    // IntReady: the operator is below 18. Every code of the five bits has its case, so the jump
    // takes no range check.
    switch (unsigned(s.Op()) & CalcStep::kOpBits) {
    case calc::kAdd:
        t->StoreWholeInt(calc::IntValue<calc::kAdd>(a, b));
        return t;
    case calc::kDiv:
        if (b == 0) return t;
        r = calc::IntValue<calc::kDiv>(a, b);
        break;
    case calc::kMod:
        if (b == 0) return t;
        r = calc::IntValue<calc::kMod>(a, b);
        break;
        HB_PLAIN_INT_OPS(HB_VALUE_CASE)
    case calc::kCopy ... CalcStep::kOpBits: return nullptr;
    }
#undef HB_VALUE_CASE
    t->type = kVarInt;
    t->intVal = r;
    return t;
}

// The values the two steps before have just written (CalcStep::kPrev, kPrev2), kept by the
// long-statement loop in registers, so the next step need not wait for them to come back from
// memory.
struct StepRegs {
    int32_t prev = 0;
    int32_t prev2 = 0;
};

// An operand of RunIntOpStep from kFrom; false when a tested one holds no integer.
template <CalcStep::Source kFrom>
[[gnu::always_inline]] inline bool IntOperand(VarSlot slot, VarFrame f, const StepRegs& g, int32_t& v) {
    if constexpr (kFrom == CalcStep::kPrev) {
        v = g.prev;
    } else if constexpr (kFrom == CalcStep::kPrev2) {
        v = g.prev2;
    } else {
        const TagVar* x = f.At(slot);
        if constexpr (kFrom == CalcStep::kTested) {
            if (x->type != kVarInt) [[unlikely]]
                return false;
        }
        v = x->intVal;
    }
    return true;
}

// RunIntReadyStep of a step of operator kOp whose operands come from kLeft and kRight. Its own
// copy of the tests, so that each operator and pair of sources is a case of one jump
// (RunKnownStep). RunIntReadyStep keeps its tests ahead of its switch: built from these cases
// instead, every place it is inlined in runs 5-8 % more instructions.
template <calc::Op kOp, CalcStep::Source kLeft, CalcStep::Source kRight>
[[gnu::always_inline]] inline TagVar* RunIntOpStep(const CalcStep& s, VarFrame f, StepRegs& g) {
    TagVar* t = f.At(s.target);
    int32_t a, b;
    if (!IntOperand<kLeft>(s.Left(), f, g, a) || !IntOperand<kRight>(s.Right(), f, g, b)) [[unlikely]]
        return nullptr;
    if (!t->WritableInt()) [[unlikely]] {
        if (t->readOnly || t->type == kVarMap) return nullptr;
    }
    g.prev2 = g.prev;
    if constexpr (kOp == calc::kDiv || kOp == calc::kMod) {
        if (b == 0) return t;   // no later step takes this one's value from the registers
    }
    const int32_t r = calc::IntValue<kOp>(a, b);
    g.prev = r;
    if constexpr (kOp == calc::kAdd) {
        t->StoreWholeInt(r);
    } else {
        t->type = kVarInt;
        t->intVal = r;
    }
    return t;
}

// RunIntReadyStep for a step the long-statement loop reaches with every step before it on the
// integer path, its operands taken as its case says (CalcStep::LoopCase).
[[gnu::always_inline]] inline TagVar* RunKnownStep(const CalcStep& s, VarFrame f, StepRegs& g) {
    using S = CalcStep::Source;
#define HB_LOOP_CASE(op, l, r) \
    case CalcStep::LoopKey(op, l, r): return RunIntOpStep<op, l, r>(s, f, g);
#define HB_LOOP_CASES_LEFT(op, l)                                         \
    HB_LOOP_CASE(op, l, S::kTested) HB_LOOP_CASE(op, l, S::kHoldsInt) \
        HB_LOOP_CASE(op, l, S::kPrev) HB_LOOP_CASE(op, l, S::kPrev2)
#define HB_LOOP_CASES(op)                                                         \
    HB_LOOP_CASES_LEFT(op, S::kTested) HB_LOOP_CASES_LEFT(op, S::kHoldsInt) \
        HB_LOOP_CASES_LEFT(op, S::kPrev) HB_LOOP_CASES_LEFT(op, S::kPrev2)
    // Only the steps of a list that are all IntReady come here (CalcStep::RestReady), so the
    // operator is an integer one and no other key occurs. Every key of the nine bits has its case
    // or is marked as never reached, so the jump takes no range check.
    switch (s.LoopCase()) {
        HB_LOOP_CASES(calc::kAdd)
        HB_LOOP_CASES(calc::kDiv)
        HB_LOOP_CASES(calc::kMod)
        HB_PLAIN_INT_OPS(HB_LOOP_CASES)
    default: __builtin_unreachable();
    }
#undef HB_LOOP_CASES
#undef HB_LOOP_CASES_LEFT
#undef HB_LOOP_CASE
}

// Both operands integers and a plain, writable, non-map target: the result without the generic
// paths, with the same stores they make; the target, or null when the step needs those paths.
// f is the running flow's frame.
[[gnu::always_inline]] inline TagVar* RunIntCalcStepAt(const CalcStep& s, VarFrame f) {
    if (!s.IntReady()) return nullptr;
    return RunIntReadyStep(s, f);
}
[[gnu::always_inline]] inline bool RunIntCalcStep(const CalcStep& s, VarFrame f) {
    return RunIntCalcStepAt(s, f) != nullptr;
}

// RunCalcStep for a step that reads an element (t = x[y]) into a variable (RunCalcStep hands
// such steps to it).
int RunIndexStep(const CalcStep& s, VarFrame f);
// RunCalcStep for a step that stores into the target's element for index.
int RunElementStep(const CalcStep& s, VarSlot index, VarFrame f);
inline int RunElementStep(const CalcStep& s, VarSlot index) { return RunElementStep(s, index, CurrentFrame()); }

// RunCalcStep with its integer path inline; f is the running flow's frame.
[[gnu::always_inline]] inline int RunStep(const CalcStep& s, VarFrame f) {
    if (!RunIntCalcStep(s, f)) RunCalcStep(s, {}, f);
    return 0;
}
[[gnu::always_inline]] inline int RunStep(const CalcStep& s) { return RunStep(s, CurrentFrame()); }

// RunOwnStep's integer path: false when the step needs the generic one.
[[gnu::always_inline]] inline bool RunIntOwnStep(const CalcStep& s, VarFrame f) {
    if (s.AddsInPlace()) {
        TagVar* t = f.At(s.target);
        const TagVar* y = f.At(s.Right());
        if (t->WritableInt() && y->type == kVarInt) {
            t->StoreWholeInt(calc::IntValue<calc::kAdd>(t->intVal, y->intVal));
            return true;
        }
    }
    return RunIntCalcStep(s, f);
}
// RunStep for a statement's own step (a one-step statement, the last step of a longer one): an
// "x = x + y" (x++ among them) is added where x is, with the stores RunIntCalcStepAt makes (an
// integer target is no map and keeps its type); any other step as RunStep runs it. Steps of
// conditions and arguments, which seldom add in place, keep RunStep's shorter path.
[[gnu::always_inline]] inline int RunOwnStep(const CalcStep& s, VarFrame f) {
    if (!RunIntOwnStep(s, f)) RunCalcStep(s, {}, f);
    return 0;
}

// The steps of an expression that is no command of its own (a condition, an argument), or the
// steps of a statement: a count, flags and the steps, taken from the flow's arena while one is
// active; the element index of the last step's target follows them when it stores into one.
class StepList {
public:
    static StepList* Make(std::span<const CalcStep> steps, VarSlot index = {});
    static void Free(StepList* l) noexcept;
    StepList(const StepList&) = delete;
    StepList& operator=(const StepList&) = delete;

    uint32_t Count() const { return count_; }
    std::span<const CalcStep> Steps() const { return {First(), count_}; }
    VarSlot Index() const { return index_; }
    // What the last step writes (empty without steps).
    VarSlot Result() const { return count_ ? First()[count_ - 1].target : VarSlot(); }
    // Runs the steps against the running flow's frame f; gives their count.
    [[gnu::always_inline]] int Run(VarFrame f) const {
        const CalcStep* s = First();
        const CalcStep* end = s + count_;
        if (!index_.Empty()) {
            --end;
            for (; s != end; ++s) RunStep(*s, f);
            RunCalcStep(*end, index_, f);
        } else {
            for (; s != end; ++s) RunStep(*s, f);
        }
        return (int)count_;
    }
    int Run() const { return Run(CurrentFrame()); }
    // Run for a statement's steps: its last one by RunOwnStep.
    [[gnu::always_inline]] int RunStatement(VarFrame f) const {
        if (count_ == 2 && index_.Empty()) {
            // Most statements of more than one step have two ("x = x + y % 7;"): in line.
            const CalcStep* s = First();
            RunStep(s[0], f);
            RunOwnStep(s[1], f);
            return 2;
        }
        return RunLongStatement(f);
    }
    // RunStatement of any other count, or into an element. A statement whose steps are all
    // integer ready and take the integer path runs here without a call (so without saving the
    // caller's registers); the first step that needs more hands the rest to RunStepsFrom.
    [[gnu::noinline]] int RunLongStatement(VarFrame f) const {
        const CalcStep* s = First();
        if (!index_.Empty() || count_ == 0 || !s->RestReady()) return RunStepsFrom(s, f);
        const CalcStep* last = s + count_ - 1;
        StepRegs g;
        for (; s != last; ++s)
            if (!RunKnownStep(*s, f, g)) [[unlikely]]
                return RunStepsFrom(s, f);
        // The last step as RunOwnStep runs it, its known operands untested.
        if (!(last->AddsInPlace() ? RunIntOwnStep(*last, f) : RunKnownStep(*last, f, g) != nullptr)) [[unlikely]]
            return RunStepsFrom(last, f);
        return (int)count_;
    }

private:
    StepList() = default;
    // Sets each step's case of the long-statement loop (CalcStep::LoopCase) when every step is
    // IntReady, from the literals the compiler marked and what earlier steps write; else none
    // (RestReady false).
    static void SetLoopCases(CalcStep* steps, size_t n);
    // Runs the statement's steps from s on as RunStatement does; gives their count.
    [[gnu::noinline]] int RunStepsFrom(const CalcStep* s, VarFrame f) const {
        if (count_ == 0) return 0;
        const CalcStep* last = First() + count_ - 1;
        for (; s != last; ++s) RunStep(*s, f);
        if (index_.Empty()) RunOwnStep(*last, f);
        else RunCalcStep(*last, index_, f);
        return (int)count_;
    }
    const CalcStep* First() const { return reinterpret_cast<const CalcStep*>(this + 1); }
    uint32_t count_ = 0;
    // The element index of the last step's target (empty: the step stores into the target).
    VarSlot index_;
};
static_assert(sizeof(StepList) == 8);

// The condition of an if, else-if or while: its last step (which writes the value tested) in
// place, the steps before it (most conditions have none) in a list.
struct Condition {
    StepList* before = nullptr;
    CalcStep last;

    // Takes the steps of a compiled condition (at least one).
    static Condition Of(std::span<const CalcStep> steps);
    void Free() noexcept {
        StepList::Free(before);
        before = nullptr;
    }
    [[gnu::always_inline]] void Run(VarFrame f) const {
        if (before) before->Run(f);
        RunStep(last, f);
    }
    void Run() const { Run(CurrentFrame()); }
    // Run, then Holds: the value tested straight from the step that wrote it when it took the
    // integer path.
    [[gnu::always_inline]] bool Test(VarFrame f) const {
        if (before) before->Run(f);
        if (const TagVar* t = RunIntCalcStepAt(last, f)) return t->ToInt() != 0;
        RunCalcStep(last, {}, f);
        return Holds(f);
    }
    // Test of a condition without steps before its last, which is IntReady.
    [[gnu::always_inline]] bool TestReady(VarFrame f) const {
        if (const TagVar* t = RunIntReadyStep(last, f)) return t->ToInt() != 0;
        RunCalcStep(last, {}, f);
        return Holds(f);
    }
    // The condition's value is not 0.
    bool Holds(VarFrame f) const {
        const TagVar* r = f.At(last.target);
        return r && r->ToInt() != 0;
    }
    bool Holds() const { return Holds(CurrentFrame()); }
};
