#include "FlowParts.h"

namespace {

void Drop(const ProgramFacts* f) {
    if (f && f->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete f;
}

}  // namespace

FlowProgram::~FlowProgram() { Drop(facts_.load(std::memory_order_relaxed)); }

const ProgramFacts& FlowProgram::Defaults() {
    // Never destroyed: flows may outlive static destruction.
    static const ProgramFacts* const kDefaults = new ProgramFacts;
    return *kDefaults;
}

ProgramFacts& FlowProgram::EditFacts() {
    ProgramFacts* const held = facts_.load(std::memory_order_relaxed);
    if (held && held->refs.load(std::memory_order_acquire) == 1) return *held;
    // Written only by the flow's own thread; a reader on another thread sees the old facts (which
    // the others holding them keep) or the complete copy.
    auto* own = new ProgramFacts;
    if (held) {
        own->paramCount = held->paramCount;
        own->retValIndex = held->retValIndex;
        own->errorCount = held->errorCount;
        own->warningCount = held->warningCount;
        own->defText = held->defText.str();
        own->light = held->light;
    }
    facts_.store(own, std::memory_order_release);
    Drop(held);
    return *own;
}

void FlowProgram::ShareFacts(const FlowProgram& model) {
    ProgramFacts* const f = model.facts_.load(std::memory_order_acquire);
    if (f) f->refs.fetch_add(1, std::memory_order_relaxed);
    Drop(facts_.exchange(f, std::memory_order_acq_rel));
}
