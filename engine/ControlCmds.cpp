/*
 * Sets up the links by which branches, switches and loops pick the command that runs next. An if's
 * else-ifs or a switch's cases are gathered into one block beside the command, with a lookup table
 * where the tests are plain integer matches, and the Next paths read that block. An if's table
 * stores finished targets, so it is filled again whenever the chain's exit changes.
 */
#include "ControlCmds.h"

#include "OpArena.h"

#include <algorithm>
#include <climits>
#include <new>

TagIf::~TagIf() {
    IfTable::Free(chain_);
    cond_.Free();
}

void TagIf::Seal(std::span<TagIf* const> elseIfs, std::span<const int32_t> labels) {
    IfTable::Free(chain_);
    chain_ = nullptr;
    const size_t n = elseIfs.size();
    if (n == 0) return;
    const bool row = EqualityChain(elseIfs);
    static_assert(alignof(Arm) <= alignof(IfTable::Way));
    // An if with two else-ifs has n = 2: it takes three labels to get a table that finds values,
    // and room is made for three arms, the last being the end mark.
    chain_ = IfTable::Make(row && labels.size() == n + 1 ? labels : std::span<const int32_t>(), (n + 1) * sizeof(Arm));
    Arm* const arms = Arms(chain_);
    // An arm points at the condition inside its else-if but copies then_, so the branches must be
    // set before sealing and the else-ifs must live as long as the chain runs.
    for (size_t i = 0; i < n; ++i)
        new (&arms[i]) Arm{&elseIfs[i]->cond_, elseIfs[i]->then_, nullptr,
                           row ? elseIfs[i]->cond_.last.Right() : VarSlot()};
    new (&arms[n]) Arm{nullptr, nullptr, nullptr, VarSlot()};
    FillTable();
}

void TagIf::FillTable() {
    if (!chain_ || !chain_->Finds()) return;
    // As Branch<true> goes: past the branch's opening run of markers when it has one, else to
    // the branch (the chain's exit for none), the if itself the command run before it.
    auto way = [this](int16_t branch, TagOper*& go, int32_t& prev) {
        TagOper* to = else_;
        TagOper* past = elsePast_;
        int32_t pastLast = elsePastLast_;
        if (branch == 0) {
            to = then_;
            past = thenPast_;
            pastLast = thenPastLast_;
        } else if (branch > 0) {
            const Arm& a = Arms(chain_)[branch - 1];
            to = a.then;
            past = a.past;
            pastLast = a.pastLast;
        }
        go = past ? past : to ? to : RawNext();
        prev = past ? pastLast : Index();
    };
    chain_->Fill(way);
}

bool TagIf::EqualityChain(std::span<TagIf* const> elseIfs) const {
    const CalcStep& head = cond_.last;
    const VarSlot x = head.Left();
    const VarSlot t = head.target;
    // Each test writes its 0 or 1 into the target, so a target that is also the tested variable,
    // or a right side as checked below, would change what later tests compare.
    if (!x || !t || x == t) return false;
    auto fits = [&](const Condition& c) {
        const CalcStep& s = c.last;
        return !c.before && s.Op() == calc::kEq && s.Left() == x && s.target == t && s.Right() &&
               s.Right() != t;
    };
    if (!fits(cond_)) return false;
    for (const TagIf* e : elseIfs)
        if (!e || !fits(e->cond_)) return false;
    return true;
}

void TagIf::SetChainNext(TagOper* op, std::span<TagIf* const> elseIfs) {
    SetRawNext(op);
    if (then_ && then_->BareBody()) then_->SetRawNext(op);
    for (TagIf* e : elseIfs) {
        e->SetRawNext(op);
        if (e->then_ && e->then_->BareBody()) e->then_->SetRawNext(op);
    }
    // A missing branch leads to the exit, which the table holds as a copy, so the fill has to
    // follow the new link.
    FillTable();
}

TagSwitch::~TagSwitch() {
    if (cases_) OpArena::Delete(cases_);
}

void TagSwitch::SetCases(std::span<const Case> cases) {
    if (cases_) OpArena::Delete(cases_);
    cases_ = casesEnd_ = nullptr;
    low_ = 0;
    span_ = 0;
    if (cases.empty()) return;
    // Integer literal labels in a narrow range get a table of the first case of each value.
    int64_t low = INT32_MAX, high = INT32_MIN;
    for (const Case& c : cases) {
        if (c.value) {
            // One label that is no integer literal rules the table out: low above high makes span
            // 0.
            low = 1;
            high = 0;
            break;
        }
        low = std::min<int64_t>(low, c.intLabel);
        high = std::max<int64_t>(high, c.intLabel);
    }
    // Labels 10 to 73 give span 64 and a table; 10 to 74 give 0. In 64 bits the difference of
    // extreme labels cannot overflow.
    const int64_t span = high >= low && high - low < kMaxSpan ? high - low + 1 : 0;
    static_assert(alignof(Case) >= alignof(Case*) && sizeof(Case) % alignof(Case*) == 0);
    void* const block = OpArena::New(cases.size() * sizeof(Case) + static_cast<size_t>(span) * sizeof(Case*));
    cases_ = static_cast<Case*>(block);
    for (size_t i = 0; i < cases.size(); ++i) new (&cases_[i]) Case(cases[i]);
    casesEnd_ = cases_ + cases.size();
    if (span == 0) return;
    // Labels 3, 5, 3 give low 3 and span 3: slot 0 ends up with the first case, slot 1 stays null
    // and slot 2 gets the second.
    auto** table = reinterpret_cast<Case**>(casesEnd_);
    for (int64_t i = 0; i < span; ++i) table[i] = nullptr;
    // The first label of a value wins, as the labels compared in order would.
    for (Case* k = casesEnd_; k-- != cases_;) table[k->intLabel - low] = k;
    low_ = static_cast<int32_t>(low);
    span_ = static_cast<uint32_t>(span);
}

TagOper* TagSwitch::NextByEquals(VarFrame f) {
    const TagVar& value = *f.At(value_);
    TagVar label;
    for (const Case* k = cases_; k != casesEnd_; ++k) {
        const TagVar* c = k->value ? f.At(k->value) : &label;
        if (!k->value) label.SetInt(k->intLabel);
        if (TagVar::Equals(value, *c)) return k->target;
    }
    return default_ ? default_ : RawNext();
}

int TagSwitch::SetDefault(TagOper* target) {
    if (default_) return -1;
    default_ = target;
    return 0;
}

TagForWhile::~TagForWhile() {
    cond_.Free();
    if (steps_) OpArena::Delete(steps_);
}

void TagForWhile::SetSteps(const CalcStep& init, const CalcStep& step) {
    // A non-null steps_ marks a for loop, and SetBodyRun reads it to decide plainTest_, so the
    // steps must be set before the body run.
    if (!steps_) steps_ = static_cast<CalcStep*>(OpArena::New(2 * sizeof(CalcStep)));
    new (&steps_[0]) CalcStep(init);
    new (&steps_[1]) CalcStep(step);
}

TagOper* TagBreak::Next() {
    auto* loop = dynamic_cast<TagWhile*>(link);
    if (!loop) return RawNext();
    // A break bypasses Leave, so the loop is marked here; otherwise reaching it again from a later
    // command would run its step instead of its init.
    loop->Restart();
    return loop->RawNext();
}
