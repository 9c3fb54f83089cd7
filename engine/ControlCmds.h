// The commands that steer a flow through their Next: branches, selection, loops, break and
// continue. The line compiler builds them and sets their links.
#pragma once
#include "Calculate.h"
#include "BlockMarkers.h"
#include "IfTable.h"
#include "Var.h"

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

// "if(" and "else if(". Only a chain's first if is run: its Next evaluates the conditions of
// the chain's else-ifs lazily, in order.
class TagIf final : public TagOper {
public:
    explicit TagIf(const Condition& condition) : cond_(condition) { SetFast(kFastIf); }
    ~TagIf() override;
    int Run() override { return RunIn(CurrentFrame()); }
    TagOper* Next() override { return NextIn(CurrentFrame()); }
    // Run and Next against the running flow's frame f (the run loops have it at hand).
    [[gnu::always_inline]] int RunIn(VarFrame f) {
        cond_.Run(f);
        return 0;
    }
    [[gnu::always_inline]] TagOper* NextIn(VarFrame f) { return Branch(cond_.Holds(f), f); }
    // Where the chain leads when its first condition holds or not (holds), the else-ifs'
    // conditions run in order. kPass: a branch that opens with a resolved run of block markers
    // leads past the run (see SetPasts), and prev takes the index of the run's last marker.
    template <bool kPass = false>
    [[gnu::always_inline]] TagOper* Branch(bool holds, VarFrame f, int* prev = nullptr) {
        return BranchOf<kPass>(chain_, holds, f, prev);
    }
    // The first condition's test and the branch it leads to past its opening markers, as
    // Branch<true> (the run loop's own route, which looks at no _retVal). A chain with a table
    // that finds values, whose variable holds an integer, finds its branch there, and its target
    // takes the value the conditions tested in order would leave; any other if is tested
    // condition by condition.
    [[gnu::always_inline]] TagOper* TestBranch(VarFrame f, int* prev) {
        const IfTable* const chain = chain_;
        if (chain && chain->Finds()) {
            const TagVar* const x = f.At(cond_.last.Left());
            TagVar* const t = f.At(cond_.last.target);
            // The stores of an integer test (RunIntCalcStepAt).
            if (x->type == kVarInt && !t->readOnly && t->type != kVarMap) {
                const IfTable::Way& w = chain->At(x->intVal);
                t->type = kVarInt;
                t->intVal = w.hit;
                *prev = w.prev;
                return w.go;
            }
        }
        return BranchOf<true>(chain, cond_.Test(f), f, prev);
    }
    // The chain has a table that finds values, and its variable is not v (the conditions read
    // nothing else).
    bool TestsOtherThan(const TagVar* v, VarFrame f) const {
        return chain_ && chain_->Finds() && f.At(cond_.last.Left()) != v;
    }
    // Sets where each branch leads past the resolved run of block markers it opens with:
    // pass(to, past, last) gives the command after to's run and the index of the run's last
    // marker, or null when to opens with no such run.
    template <class F>
    void SetPasts(F&& pass) {
        pass(then_, thenPast_, thenPastLast_);
        pass(else_, elsePast_, elsePastLast_);
        for (Arm* a = Arms(chain_); a && a->cond; ++a) pass(a->then, a->past, a->pastLast);
        FillTable();
    }
    // Takes the else-ifs' conditions and branches in one list once the chain is compiled (the
    // compiler keeps a chain's else-ifs until then). labels: the integer literal each condition
    // compares with, the first if's first, when every condition is such a test (else empty):
    // a chain that tests one variable into one target gets a table of its branches.
    void Seal(std::span<TagIf* const> elseIfs, std::span<const int32_t> labels = {});
    // The chain's table (one that finds no value when its conditions are no such tests), null
    // for an if without else-ifs.
    const IfTable* Table() const { return chain_; }

    void SetThen(TagOper* op) { then_ = op; }
    void SetElse(TagOper* op) { else_ = op; }
    // Passes the chain's exit to this (first) if, to its else-ifs and to every braceless
    // then-branch.
    void SetChainNext(TagOper* op, std::span<TagIf* const> elseIfs);

    TagOper* Then() const { return then_; }
    TagOper* Else() const { return else_; }
    // The condition's value is not 0.
    bool Holds() const { return cond_.Holds(); }
    const Condition& Cond() const { return cond_; }

private:
    // One else-if: its condition (inside the else-if) and branch; the value its condition
    // compares with when the whole chain is a row of "x == value" tests into one target (else
    // empty).
    struct Arm {
        const Condition* cond;
        TagOper* then;
        TagOper* past = nullptr;
        VarSlot value;
        int32_t pastLast = -1;
    };
    // The else-ifs of chain (after its table), null for none.
    static Arm* Arms(IfTable* chain) { return chain ? static_cast<Arm*>(chain->Extra()) : nullptr; }
    static const Arm* Arms(const IfTable* chain) { return chain ? static_cast<const Arm*>(chain->Extra()) : nullptr; }
    // Branch with the chain's block at hand (chain_, null for a lone if).
    template <bool kPass>
    [[gnu::always_inline]] TagOper* BranchOf(const IfTable* chain, bool holds, VarFrame f, int* prev) {
        auto go = [&](TagOper* to, TagOper* past, int32_t pastLast) __attribute__((always_inline)) {
            if constexpr (kPass) {
                if (past) {
                    *prev = pastLast;
                    return past;
                }
            }
            return to ? to : RawNext();
        };
        if (holds) return go(then_, thenPast_, thenPastLast_);
        if (chain) {
            const Arm* a = Arms(chain);
            if (!a->value.Empty()) {
                // Every condition of the chain compares one variable with a value into one
                // target: while both are integers, the values are compared in a row as the
                // conditions would be. A false one writes 0 over the 0 the first one left.
                const TagVar* const x = f.At(cond_.last.Left());
                TagVar* const t = f.At(cond_.last.target);
                if (x->type == kVarInt && t->type == kVarInt && !t->readOnly) {
                    const int32_t v = x->intVal;
                    for (; a->cond; ++a) {
                        const TagVar* const value = f.At(a->value);
                        if (value->type != kVarInt) break;
                        if (value->intVal == v) {
                            t->intVal = 1;
                            return go(a->then, a->past, a->pastLast);
                        }
                    }
                }
            }
            for (; a->cond; ++a) {
                a->cond->Run(f);
                if (a->cond->Holds(f)) return go(a->then, a->past, a->pastLast);
            }
        }
        return go(else_, elsePast_, elsePastLast_);
    }
    // The chain's conditions all test the head's variable for equality into the head's target.
    bool EqualityChain(std::span<TagIf* const> elseIfs) const;
    // Sets the table's ways from the branches and the chain's exit.
    void FillTable();
    // The chain's table and, after it, the else-ifs gathered by Seal (an arm without a
    // condition ends them), beside the command (taken like it); null for a lone if.
    IfTable* chain_ = nullptr;
    TagOper* then_ = nullptr;
    TagOper* else_ = nullptr;
    Condition cond_;
    // The branches past their opening runs of markers (SetPasts).
    TagOper* thenPast_ = nullptr;
    TagOper* elsePast_ = nullptr;
    int32_t thenPastLast_ = -1;
    int32_t elsePastLast_ = -1;
};

static_assert(sizeof(void*) != 8 || sizeof(TagIf) == 96, "an if holds what its run reads only");

// "case(": a label whose value the switch compares.
// A case label. Its value goes to the switch when the label's block opens (the compiler keeps
// it until then).
class TagCase : public TagNull {};

static_assert(sizeof(void*) != 8 || sizeof(TagCase) == 24, "a case label holds nothing of its own");

class TagSwitch final : public TagOper {
public:
    explicit TagSwitch(VarSlot value) : value_(value) { SetFast(kFastSwitch); }
    ~TagSwitch() override;
    int Run() override { return 0; }
    TagOper* Next() override { return NextIn(CurrentFrame()); }
    // Next against the running flow's frame f (the run loops have it at hand). kPass: a block
    // that opens with a resolved run of block markers is entered past the run (see SetPasts),
    // and prev takes the index of the run's last marker.
    template <bool kPass = false>
    [[gnu::always_inline]] TagOper* NextIn(VarFrame f, int* prev = nullptr) {
        const Case* const end = casesEnd_;
        const TagVar& value = *f.At(value_);
        auto go = [&](TagOper* to, TagOper* past, int32_t pastLast) __attribute__((always_inline)) {
            if constexpr (kPass) {
                if (past) {
                    *prev = pastLast;
                    return past;
                }
            }
            return to;
        };
        if (value.type == kVarInt) {
            // Integer labels compare by value; the others as Equals compares them.
            const int32_t v = value.intVal;
            if (span_) {
                // Integer literal labels only, in a narrow range: the first case of each value
                // by its place in the range.
                const uint32_t at = static_cast<uint32_t>(v) - static_cast<uint32_t>(low_);
                const Case* const k = at < span_ ? reinterpret_cast<Case* const*>(end)[at] : nullptr;
                if (k) return go(k->target, k->past, k->pastLast);
                return default_ ? go(default_, defaultPast_, defaultPastLast_) : RawNext();
            }
            for (const Case* k = cases_; k != end; ++k) {
                if (!k->value) {
                    if (k->intLabel == v) return go(k->target, k->past, k->pastLast);
                    continue;
                }
                const TagVar& c = *f.At(k->value);
                if (c.type == kVarInt ? c.intVal == v : TagVar::Equals(value, c))
                    return go(k->target, k->past, k->pastLast);
            }
            return default_ ? go(default_, defaultPast_, defaultPastLast_) : RawNext();
        }
        return NextByEquals(f);
    }
    // A case label's value and the command its block starts with. An integer literal label is
    // kept as its number (intLabel, value empty): the same in every line, compared in place.
    // past and pastLast: the block past its opening run of markers (SetPasts).
    struct Case {
        VarSlot value;
        int32_t intLabel = 0;
        TagOper* target = nullptr;
        TagOper* past = nullptr;
        int32_t pastLast = -1;
    };
    // Sets where each block leads past the resolved run of block markers it opens with, as
    // TagIf::SetPasts does.
    template <class F>
    void SetPasts(F&& pass) {
        for (Case* k = cases_; k != casesEnd_; ++k) pass(k->target, k->past, k->pastLast);
        pass(default_, defaultPast_, defaultPastLast_);
    }
    // Takes the cases in one array beside the command (taken like it) once the switch is
    // compiled (the compiler keeps them until then).
    void SetCases(std::span<const Case> cases);
    // -1 when the switch has a default block already.
    int SetDefault(TagOper* target);

    TagOper* Default() const { return default_; }
    std::span<const Case> Cases() const { return {cases_, casesEnd_}; }

private:
    // Next for a value that is no integer: each label as Equals compares it.
    [[gnu::noinline]] TagOper* NextByEquals(VarFrame f);
    // The widest range of labels that takes a table (pointers after the cases, by value - low_).
    static constexpr int64_t kMaxSpan = 64;
    VarSlot value_;
    // The lowest label and the range's width when every label is an integer literal and the
    // range is at most kMaxSpan wide, else 0 (the labels are compared one by one).
    int32_t low_ = 0;
    Case* cases_ = nullptr;
    Case* casesEnd_ = nullptr;
    TagOper* default_ = nullptr;
    TagOper* defaultPast_ = nullptr;
    int32_t defaultPastLast_ = -1;
    uint32_t span_ = 0;
};

static_assert(sizeof(void*) != 8 || sizeof(TagSwitch) == 72, "a switch keeps its cases in one array");

// The walk of a "for (x in y)": the keys as they were on entry, how many it gave.
struct ForInWalk {
    bool strMode = false;
    int32_t limit = -1;
    int32_t count = 0;
    std::vector<TagVarP> keys;
};

// A loop's state on the line that runs it (each flow keeps one per loop of its list, by the
// loop's slot): whether its next entry starts it afresh, and a "for (x in y)"'s walk (made when
// it first runs).
struct LoopState {
    bool restart = true;
    std::unique_ptr<ForInWalk> walk;
};

// A flow's loop states by slot: sized when a compile ends (a compile at run time adds loops
// after the ones there, which keep their states); one pointer and a count.
class LoopStates {
public:
    LoopState& operator[](size_t i) { return data_[i]; }
    size_t size() const { return n_; }
    void resize(size_t n) {
        if (n == n_) return;
        std::unique_ptr<LoopState[]> to = n ? std::make_unique<LoopState[]>(n) : nullptr;
        for (size_t i = 0; i < n && i < n_; ++i) to[i] = std::move(data_[i]);
        data_ = std::move(to);
        n_ = static_cast<uint32_t>(n);
    }

private:
    std::unique_ptr<LoopState[]> data_;
    uint32_t n_ = 0;
};

// Base of the loops. Their run state is the running flow's (FlowRunState::loops), not theirs.
class TagWhile : public TagOper {
public:
    TagWhile() { SetLoop(); }
    TagOper* Next() override { return RawNext(); }
    void SetBody(TagOper* op) { body_ = op; }
    TagOper* Body() const { return body_; }
    // The loop's place among its flow's loops, given by the compiler.
    uint32_t Slot() const { return slot_; }
    void SetSlot(uint32_t slot) { slot_ = slot; }
    // The running flow leaves the loop: its next entry starts afresh.
    void Restart() const;

protected:
    // A loop is entered afresh when it was left, or when it is reached from a lower index than
    // its own (prevIndex: the index of the command run before it, kNoPrev for none).
    [[gnu::always_inline]] bool FreshEntry(LoopState& s, int prevIndex) const {
        if (prevIndex < Index()) s.restart = true;
        if (!s.restart) return false;
        s.restart = false;
        return true;
    }
    // The running flow's state of this loop.
    LoopState& State() const;
    // The index of the command the running flow ran before this loop.
    static int PrevIndex();

    TagOper* body_ = nullptr;
    uint32_t slot_ = 0;
    // The index of the last block marker of the resolved run the body opens with (see
    // TagForWhile::BodyRun), else -1.
    int32_t bodyRunLast_ = -1;
};

// "while(" and "for(init; condition; step)".
class TagForWhile final : public TagWhile {
public:
    explicit TagForWhile(const Condition& condition) : cond_(condition) { SetFast(kFastWhile); }
    ~TagForWhile() override;
    int Run() override;
    TagOper* Next() override;
    // Run and Next with the running flow's state of the loop and its frame f at hand (the run
    // loops' own path).
    [[gnu::always_inline]] int RunIn(LoopState& s, int prevIndex, VarFrame f) {
        if (FreshEntry(s, prevIndex)) {
            if (steps_) RunStep(steps_[0], f);
        } else if (steps_) {
            RunOwnStep(steps_[1], f);
        }
        cond_.Run(f);
        return 0;
    }
    [[gnu::always_inline]] TagOper* NextIn(LoopState& s, VarFrame f) { return Pass(cond_.Holds(f), s); }
    // RunIn and NextIn in one (the result, 0, aside). A while loop (no steps) reads its state
    // only when it is left: its entry runs no init, so whether it is fresh does not matter.
    [[gnu::always_inline]] TagOper* TestIn(LoopStates& loops, int prevIndex, VarFrame f) {
        if (!steps_) return cond_.Test(f) && body_ ? body_ : Leave(loops[slot_]);
        LoopState& s = loops[slot_];
        if (FreshEntry(s, prevIndex)) RunStep(steps_[0], f);
        else RunOwnStep(steps_[1], f);
        return Pass(cond_.Test(f), s);
    }
    // Into the body while the condition holds (holds), else out of the loop.
    [[gnu::always_inline]] TagOper* Pass(bool holds, LoopState& s) { return holds && body_ ? body_ : Leave(s); }
    TagOper* Leave(LoopState& s) {
        s.restart = true;
        return RawNext();
    }
    // The first command of the body past the resolved run of block markers it opens with (null
    // for a body that opens with none or with a run the loops walk marker by marker), and the
    // index of that run's last marker: where a run that passes the run in one step goes on.
    TagOper* BodyRun() const { return bodyRun_; }
    int BodyRunLast() const { return bodyRunLast_; }
    void SetBodyRun(TagOper* after, int last) {
        bodyRun_ = after;
        bodyRunLast_ = after ? last : -1;
        plainTest_ = !steps_ && !cond_.before && cond_.last.IntReady() && body_ && bodyRun_;
    }
    // A while loop (no steps) whose condition is one step on the integer path's operators and
    // whose body opens with a resolved run of markers (BodyRun): the plain run loop tests it with
    // PlainHolds and goes on at BodyRun or Leave.
    bool PlainTest() const { return plainTest_; }
    [[gnu::always_inline]] bool PlainHolds(VarFrame f) const { return cond_.TestReady(f); }
    // A for loop's init and step.
    void SetSteps(const CalcStep& init, const CalcStep& step);
    const Condition& Cond() const { return cond_; }

private:
    Condition cond_;
    // A for loop's init and step beside the command (taken like it); null for a while loop.
    CalcStep* steps_ = nullptr;
    TagOper* bodyRun_ = nullptr;
    bool plainTest_ = false;
};

// "for(name in value)": once per byte of a string, once per key of a map as it was on entry.
class TagForIn : public TagWhile {
public:
    TagForIn(VarSlot loopVar, VarSlot collection) : var_(loopVar), coll_(collection) {}
    int Run() override;
    TagOper* Next() override;

private:
    VarSlot var_;
    VarSlot coll_;
};

// "break;": leaves the loop in link.
class TagBreak : public TagJump {
public:
    int Run() override { return 0; }
    TagOper* Next() override;
};

// "continue;": back to the loop in link, which takes its step.
class TagContinue : public TagJump {
public:
    int Run() override { return 0; }
    TagOper* Next() override { return link; }
};
