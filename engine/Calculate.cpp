#include "Calculate.h"

#include "MapObject.h"
#include "NumScan.h"
#include "OpArena.h"
#include "StrFuncs.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_set>
#include <type_traits>

namespace {

// Where a step stores: its target, or the target's element for index.
struct Dest {
    TagVar* target;
    TagVar* index;
};

// An element store, kept out of the callers: the map's lock and lookup would otherwise be laid
// into every calculation's code on the run loop's hot path.
template <class F>
[[gnu::noinline]] void StoreItem(const Dest& s, F&& f) {
    s.target->UpdateItem(*s.index, f);
}

// Runs f on the step's target: the variable, or its element for the index (under the map's lock).
template <class F>
void Store(const Dest& s, F&& f) {
    if (!s.target) return;
    if (!s.index) f(*s.target);
    else StoreItem(s, f);
}

void StoreInt(const Dest& s, int32_t v) {
    Store(s, [v](TagVar& t) { t.SetIntOwned(v); });
}
void StoreDouble(const Dest& s, double v) {
    Store(s, [v](TagVar& t) { t.SetDoubleOwned(v); });
}
// Stores a value; a map that the operation made and nobody took is freed again.
void StoreValue(const Dest& s, const TagVar& v, bool madeMap = false) {
    Store(s, [&v](TagVar& t) { t.Assign(v); });
    if (madeMap && v.type == kVarMap && v.mapId > 0) MapRegistry().DropIfUnused(v.mapId);
}
// Operand pairs without a rule: the fields of the operation, the type kept.
void StoreFields(const Dest& s, int32_t i, double d) {
    Store(s, [i, d](TagVar& t) {
        if (t.readOnly) return;
        t.intVal = i;
        t.dblVal = d;
    });
}

bool IsNum(const TagVar& v) { return v.type == kVarInt || v.type == kVarDouble; }
int32_t Neg(int32_t v) { return (int32_t)(0u - (uint32_t)v); }

// Characters of v's decimal text.
uint64_t IntTextBytes(int32_t v) {
    uint64_t n = v < 0 ? 2 : 1;
    for (uint32_t u = v < 0 ? 0u - (uint32_t)v : (uint32_t)v; u >= 10; u /= 10) ++n;
    return n;
}

// Bytes a value adds when a sum that started with a text appends it.
uint64_t TailBytes(const TagVar& t) {
    switch (t.type) {
    case kVarStr: return t.StrView().size();
    case kVarNull: return 0;
    case kVarInt: return IntTextBytes(t.intVal);
    default: return DoubleText(t.dblVal).size();
    }
}

}  // namespace

bool ConcatFits(const TagVar& a, const TagVar& b) {
    return a.type != kVarStr || (uint64_t)a.StrView().size() + TailBytes(b) <= (uint64_t)kMaxTextBytes;
}

namespace calc {
Op OpOf(char c) {
    switch (c) {
    case 0: return kCopy;
    case '+': return kAdd;
    case '-': return kSub;
    case '*': return kMul;
    case '/': return kDiv;
    case '%': return kMod;
    case '<': return kLess;
    case '>': return kGreater;
    case 'l': return kLessEq;
    case 'g': return kGreaterEq;
    case '=': return kEq;
    case '#': return kNotEq;
    case '&': return kBitAnd;
    case '|': return kBitOr;
    case '^': return kBitXor;
    case 'a': return kAnd;
    case 'o': return kOr;
    case 'L': return kShl;
    case 'R': return kShr;
    case '!': return kNot;
    case '~': return kCompl;
    case '[': return kIndex;
    default: return kNone;
    }
}
}  // namespace calc

CalcStep CalcStep::Coded(VarSlot target, VarSlot left, calc::Op op, VarSlot right) {
    CalcStep s;
    s.left_ = left;
    s.right_ = right;
    s.op_ = op;
    s.Retarget(target);
    return s;
}

namespace {
// Every step the shortcuts below leave: RunCalcStep without its hand-off to RunIndexStep.
int RunCalcGeneric(const CalcStep& step, VarSlot index, VarFrame f);

// RunIndexStep past its shortcut: straight into a variable that holds no map, as RunCalcStep
// reads it.
[[gnu::noinline]] int ReadIntoPlain(const TagVar& x, const TagVar& key, TagVar& t) {
    if (x.type == kVarMap && MapRegistry().Read(x.mapId, key, t) == 1) return 0;
    t.Assign(NullVar());
    return 0;
}
}  // namespace

int RunIndexStep(const CalcStep& step, VarFrame f) {
    const TagVar* const xp = f.At(step.Left());
    const TagVar* const yp = f.At(step.Right());
    TagVar* const t = f.At(step.target);
    if (xp && yp && t && t != xp && t->type != kVarMap) {
        // An integer element at an integer key of the array part: copied in place.
        if (xp->type == kVarMap && yp->type == kVarInt && !t->readOnly &&
            TagMapObject::ReadCachedInt(xp->mapId, yp->intVal, *t))
            return 0;
        return ReadIntoPlain(*xp, *yp, *t);
    }
    return RunCalcGeneric(step, VarSlot(), f);
}

namespace {
// RunElementStep past its shortcut: the integer stored as RunCalcStep's StoreInt stores it.
[[gnu::noinline]] int StoreIntItem(TagVar& t, const TagVar& index, int32_t r) {
    if (t.type == kVarMap && !t.readOnly && TagMapObject::StoreCachedInt<false>(t.mapId, index, r)) return 0;
    t.UpdateItem(index, [r](TagVar& e) { e.SetIntOwned(r); });
    return 0;
}
}  // namespace

namespace {
// An element sum's steps one by one, as the statement's step list runs them: the element into
// the temporary, then the sum.
[[gnu::noinline]] int RunItemSumSteps(const CalcStep& step, VarSlot temp, VarFrame f) {
    RunCalcStep(CalcStep::Coded(temp, step.Left(), calc::kIndex, step.Right()), {}, f);
    return RunOwnStep(CalcStep::Coded(step.target, step.target, calc::kAdd, temp), f);
}

// RunItemSum for a writable integer sum of an element of a map, with any other key or a map not
// at hand: one lookup, an integer element still read in place.
[[gnu::noinline]] int RunItemSumLooked(const CalcStep& step, VarSlot temp, VarFrame f) {
    TagVar& t = *f.At(step.target);
    if (MapRegistry().AddInt(f.At(step.Left())->mapId, *f.At(step.Right()), t)) return 0;
    return RunItemSumSteps(step, temp, f);
}

// A calc::kItemSum step, "t = t + x[y]" with temp the temporary its steps pass the element
// through: an integer element of the array part of the map at hand is added to an integer where
// it is read (under the map's lock), as the steps would add it; anything else through the steps.
int RunItemSum(const CalcStep& step, VarSlot temp, VarFrame f) {
    TagVar* const t = f.At(step.target);
    const TagVar* const xp = f.At(step.Left());
    const TagVar* const yp = f.At(step.Right());
    if (t->type == kVarInt && !t->readOnly && xp->type == kVarMap) {
        if (yp->type == kVarInt && TagMapObject::AddCachedInt(xp->mapId, yp->intVal, *t)) return 0;
        return RunItemSumLooked(step, temp, f);
    }
    return RunItemSumSteps(step, temp, f);
}

// An integer-ready step of operator kOp into an element: two integer operands give an integer,
// stored as RunCalcStep's StoreInt stores it; anything else through the general path.
template <calc::Op kOp>
int RunElementOp(const CalcStep& step, VarSlot indexSlot, VarFrame f) {
    const TagVar* const xp = f.At(step.Left());
    const TagVar* const yp = f.At(step.Right());
    TagVar* const t = f.At(step.target);
    TagVar* const index = f.At(indexSlot);
    if (!index || xp->type != kVarInt || yp->type != kVarInt) return RunCalcGeneric(step, indexSlot, f);
    const int32_t a = xp->intVal, b = yp->intVal;
    int32_t r;
    if constexpr (kOp == calc::kSub) r = calc::Sub(a, b);
    else if constexpr (kOp == calc::kMul) r = calc::Mul(a, b);
    else if constexpr (kOp == calc::kDiv || kOp == calc::kMod) {
        if (b == 0) return 0;
        r = kOp == calc::kDiv ? calc::Div(a, b) : calc::Mod(a, b);
    } else if constexpr (kOp == calc::kBitAnd) r = a & b;
    else if constexpr (kOp == calc::kBitOr) r = a | b;
    else r = a ^ b;
    if (t->type == kVarMap && !t->readOnly && TagMapObject::StoreCachedInt<true>(t->mapId, *index, r)) return 0;
    return StoreIntItem(*t, *index, r);
}
}  // namespace

TagCalculateAt* TagCalculateAt::ItemSum(std::span<const CalcStep> steps) {
    if (steps.size() != 2) return nullptr;
    const CalcStep& read = steps[0];
    const CalcStep& sum = steps[1];
    const VarSlot temp = read.target;
    if (read.Op() != calc::kIndex || sum.Op() != calc::kAdd || !temp || !read.Left() || !read.Right() ||
        !sum.target || sum.Left() != sum.target || sum.Right() != temp || sum.target == temp ||
        read.Left() == temp || read.Right() == temp)
        return nullptr;
    return new TagCalculateAt(CalcStep::Coded(sum.target, read.Left(), calc::kItemSum, read.Right()), temp);
}

ElementRun ElementRoute(const CalcStep& step) {
    if (step.Op() == calc::kItemSum) return RunItemSum;
    // Integer-ready: the target and both operands are there.
    if (!step.IntReady()) return RunCalcGeneric;
    switch (step.Op()) {
    case calc::kSub: return RunElementOp<calc::kSub>;
    case calc::kMul: return RunElementOp<calc::kMul>;
    case calc::kDiv: return RunElementOp<calc::kDiv>;
    case calc::kMod: return RunElementOp<calc::kMod>;
    case calc::kBitAnd: return RunElementOp<calc::kBitAnd>;
    case calc::kBitOr: return RunElementOp<calc::kBitOr>;
    case calc::kBitXor: return RunElementOp<calc::kBitXor>;
    default: return RunCalcGeneric;
    }
}

int RunElementStep(const CalcStep& step, VarSlot indexSlot, VarFrame f) { return ElementRoute(step)(step, indexSlot, f); }

int RunCalcStep(const CalcStep& step, VarSlot index, VarFrame f) {
    if (index.Empty()) {
        const calc::Op op = step.Op();
        if (op == calc::kIndex) return RunIndexStep(step, f);
    }
    return RunCalcGeneric(step, index, f);
}

namespace {
// x - y, or -x without a y.
[[gnu::always_inline]] inline void RunSub(const Dest& s, const TagVar& x, const TagVar* yp) {
    if (!yp) {
        if (x.type == kVarInt) StoreInt(s, Neg(x.intVal));
        else if (x.type == kVarDouble) StoreDouble(s, -x.dblVal);
        else StoreFields(s, Neg(x.intVal), -x.dblVal);
        return;
    }
    const TagVar& y = *yp;
    if (x.type == kVarMap && y.type == kVarMap) StoreValue(s, TagVar::Minus(x, y), true);
    else if (x.type == kVarDouble || y.type == kVarDouble) StoreDouble(s, x.ToDouble() - y.ToDouble());
    else if (x.type == kVarInt || y.type == kVarInt) StoreInt(s, calc::Sub(x.ToInt(), y.ToInt()));
    else StoreFields(s, calc::Sub(x.intVal, y.intVal), x.dblVal - y.dblVal);
}

[[gnu::always_inline]] inline void RunMul(const Dest& s, const TagVar& x, const TagVar& y) {
    if (x.type == kVarStr && y.type == kVarInt) {
        std::optional<std::string> out = y.intVal > 0 ? flowfn::Repeat(x.StrView(), y.intVal) : std::string();
        if (!out) return;   // past the text cap: refused, the target keeps its value
        TagVar v;
        v.SetStrLen(out->data(), out->size());
        StoreValue(s, v);
    } else if (x.type == kVarDouble || y.type == kVarDouble) {
        StoreDouble(s, x.ToDouble() * y.ToDouble());
    } else if (x.type == kVarInt || y.type == kVarInt) {
        StoreInt(s, calc::Mul(x.ToInt(), y.ToInt()));
    } else if (x.type == kVarMap && y.type == kVarMap) {
        StoreValue(s, TagVar::Times(x, y), true);
    }
}

[[gnu::always_inline]] inline void RunDiv(const Dest& s, const TagVar& x, const TagVar& y) {
    if (x.type == kVarDouble || y.type == kVarDouble) {
        double d = y.ToDouble();
        if (d >= -0.001 && d <= 0.001) return;
        StoreDouble(s, x.ToDouble() / d);
    } else if (x.type == kVarInt || y.type == kVarInt) {
        int32_t d = y.ToInt();
        if (d == 0) return;
        int32_t n = x.ToInt();
        StoreInt(s, calc::Div(n, d));
    }
}

int RunCalcGeneric(const CalcStep& step, VarSlot indexSlot, VarFrame f) {
    const TagVar* const xp = f.At(step.Left());
    if (!xp) return 0;
    TagVar* const index = f.At(indexSlot);
    if (!index && RunIntCalcStep(step, f)) return 0;
    const Dest s{f.At(step.target), index};
    const TagVar& x = *xp;
    const TagVar* yp = f.At(step.Right());
    switch (step.Op()) {
    case calc::kCopy: StoreValue(s, x); break;
    case calc::kNot: StoreInt(s, x.ToInt() == 0 ? 1 : 0); break;
    case calc::kCompl: StoreInt(s, ~x.ToInt()); break;
    case calc::kNotEq: if (yp) StoreInt(s, TagVar::Equals(x, *yp) ? 0 : 1); break;
    case calc::kEq: if (yp) StoreInt(s, TagVar::Equals(x, *yp)); break;
    case calc::kGreater: if (yp) StoreInt(s, TagVar::Greater(x, *yp)); break;
    case calc::kLess: if (yp) StoreInt(s, TagVar::Less(x, *yp)); break;
    case calc::kGreaterEq: if (yp) StoreInt(s, (TagVar::Greater(x, *yp) || TagVar::Equals(x, *yp)) ? 1 : 0); break;
    case calc::kLessEq: if (yp) StoreInt(s, (TagVar::Less(x, *yp) || TagVar::Equals(x, *yp)) ? 1 : 0); break;
    case calc::kAnd: if (yp) StoreInt(s, (x.ToInt() != 0 && yp->ToInt() != 0) ? 1 : 0); break;
    case calc::kOr: if (yp) StoreInt(s, (x.ToInt() != 0 || yp->ToInt() != 0) ? 1 : 0); break;
    case calc::kBitAnd: if (yp) StoreInt(s, x.ToInt() & yp->ToInt()); break;
    case calc::kBitXor: if (yp) StoreInt(s, x.ToInt() ^ yp->ToInt()); break;
    case calc::kBitOr: if (yp) StoreInt(s, x.ToInt() | yp->ToInt()); break;
    case calc::kShl: if (yp) StoreInt(s, (int32_t)((uint32_t)x.ToInt() << (yp->ToInt() & 31))); break;
    case calc::kShr:
        if (!yp) break;
        if (x.type == kVarMap) {
            MapRegistry().Remove(x.mapId, *yp);
            if (!(s.target == xp && !index)) StoreValue(s, x);
        } else {
            StoreInt(s, x.ToInt() >> (yp->ToInt() & 31));
        }
        break;
    case calc::kMod: {
        if (!yp) break;
        int32_t d = yp->ToInt();
        if (d == 0) break;
        int32_t n = x.ToInt();
        StoreInt(s, calc::Mod(n, d));
        break;
    }
    case calc::kIndex: {
        if (!yp) break;
        TagVar* const t = s.target;
        if (!index && t && t != xp && t->type != kVarMap) {
            // Straight into a variable that holds no map: nothing of the target is released
            // while the map is locked.
            x.ReadItem(*yp, *t);
            break;
        }
        TagVar v;
        x.ReadItem(*yp, v);
        StoreValue(s, v);
        // The map the value read holds was counted for v, which goes now.
        if (v.type == kVarMap) MapRegistry().Release(v.mapId);
        break;
    }
    case calc::kAdd:
        if (!yp) { StoreFields(s, x.intVal, x.dblVal); break; }
        if (!ConcatFits(x, *yp)) break;   // refused: the target keeps its value
        if (!index && s.target && s.target != xp && s.target != yp) {
            TagVar::AddInPlace(*s.target, x, *yp);
        } else if (!index && s.target == xp && s.target->AppendInPlace(*yp)) {
            // t = t + y on a text: appended where it is.
        } else {
            StoreValue(s, TagVar::Plus(x, *yp), true);
        }
        break;
    case calc::kSub: RunSub(s, x, yp); break;
    case calc::kMul: if (yp) RunMul(s, x, *yp); break;
    case calc::kDiv: if (yp) RunDiv(s, x, *yp); break;
    default: break;
    }
    (void)IsNum;
    return 0;
}
}  // namespace

static_assert(std::is_trivially_copyable_v<CalcStep> && std::is_trivially_destructible_v<CalcStep>);

void StepList::SetLoopCases(CalcStep* steps, size_t n) {
    for (size_t i = 0; i < n; ++i) steps[i].loop_ = 0;
    for (size_t i = 0; i < n; ++i)
        if (!steps[i].IntReady()) return;
    // A quotient or remainder stores nothing for a divisor of 0 (its target keeps whatever it
    // held): it is neither known to hold an integer nor taken from the registers.
    auto writesInt = [](const CalcStep& s) { return s.Op() != calc::kDiv && s.Op() != calc::kMod; };
    // What the steps before have written on the integer path: an integer.
    std::unordered_set<uint32_t> written;
    for (size_t i = 0; i < n; ++i) {
        CalcStep& s = steps[i];
        auto source = [&](VarSlot o, unsigned literal) {
            if (i >= 1 && steps[i - 1].target == o)
                return writesInt(steps[i - 1]) ? CalcStep::kPrev : CalcStep::kTested;
            if (i >= 2 && steps[i - 2].target == o && writesInt(steps[i - 2])) return CalcStep::kPrev2;
            return (s.op_ & literal) || written.count(o.Raw()) ? CalcStep::kHoldsInt : CalcStep::kTested;
        };
        const CalcStep::Source left = source(s.left_, CalcStep::kLeftInt);
        const CalcStep::Source right = source(s.right_, CalcStep::kRightInt);
        s.loop_ = static_cast<uint16_t>(CalcStep::kLoopKeys + 1 + CalcStep::LoopKey(s.Op(), left, right));
        if (writesInt(s)) written.insert(s.target.Raw());
        else written.erase(s.target.Raw());
    }
}

StepList* StepList::Make(std::span<const CalcStep> steps, VarSlot index) {
    const size_t bytes = sizeof(StepList) + steps.size() * sizeof(CalcStep);
    auto* l = new (OpArena::New(bytes)) StepList;
    l->count_ = static_cast<uint32_t>(steps.size());
    auto* first = reinterpret_cast<CalcStep*>(l + 1);
    if (!steps.empty()) std::memcpy(static_cast<void*>(first), steps.data(), steps.size() * sizeof(CalcStep));
    if (!steps.empty()) l->index_ = index;
    SetLoopCases(first, steps.size());
    return l;
}

void StepList::Free(StepList* l) noexcept {
    if (l) OpArena::Delete(l);
}

Condition Condition::Of(std::span<const CalcStep> steps) {
    Condition c;
    if (steps.empty()) return c;
    c.last = steps.back();
    if (steps.size() > 1) c.before = StepList::Make(steps.first(steps.size() - 1));
    return c;
}

TagExpre::TagExpre(std::span<const CalcStep> steps, VarSlot index) : list_(StepList::Make(steps, index)) {
    SetFast(kFastExpre);
}

TagExpre::~TagExpre() { StepList::Free(list_); }

TagMulPlus::TagMulPlus(VarSlot tgt, VarSlot tgtIndex, int count, const VarSlot* t)
    : target_(tgt), targetIndex_(tgtIndex) {
    if (count > 40) count = 40;
    for (int i = 0; i < count; ++i) terms.push_back(t[i]);
}

bool TagMulPlus::SumIntoTarget(VarFrame f) {
    TagVar* const t = f.At(target_);
    const TagVar& first = *f.At(terms[0]);
    if (targetIndex_ || !t || first.type != kVarStr || t->readOnly || t->type == kVarMap) return false;
    uint64_t bytes = first.StrView().size();
    for (size_t i = 1; i < terms.size(); ++i) {
        const TagVar* const term = f.At(terms[i]);
        if (term == t) return false;
        bytes += TailBytes(*term);
    }
    if (bytes > (uint64_t)kMaxTextBytes) return false;
    if (t != &first) t->SetStrLen(first.StrView().data(), first.StrView().size());
    for (size_t i = 1; i < terms.size(); ++i) t->AppendInPlace(*f.At(terms[i]));
    return true;
}

int TagMulPlus::Run() {
    if (terms.size() < 3) return -1;
    const VarFrame& f = CurrentFrame();
    if (SumIntoTarget(f)) return 0;
    TagMapObject& reg = MapRegistry();
    const TagVar& t0 = *f.At(terms[0]);
    const TagVar& t1 = *f.At(terms[1]);
    if (!ConcatFits(t0, t1)) return -1;
    TagVar acc = TagVar::Plus(t0, t1);
    for (size_t i = 2; i < terms.size(); ++i) {
        const TagVar& t = *f.At(terms[i]);
        if (acc.type == kVarStr) {
            // Concatenation in place, with the forms of a sum that starts with a string.
            if (!ConcatFits(acc, t)) return -1;   // refused: the target keeps its value
            acc.AppendInPlace(t);
            continue;
        }
        TagVar n = TagVar::Plus(acc, t);
        if (acc.type == kVarMap && acc.mapId > 0 && !(n.type == kVarMap && n.mapId == acc.mapId))
            reg.DropIfUnused(acc.mapId);
        acc = n;
    }
    TagVar* const target = f.At(target_);
    if (!targetIndex_) {
        if (target) target->Assign(acc);
    } else if (target) {
        target->UpdateItem(*f.At(targetIndex_), [&acc](TagVar& e) { e.Assign(acc); });
    }
    if (acc.type == kVarMap && acc.mapId > 0) reg.DropIfUnused(acc.mapId);
    return 0;
}
