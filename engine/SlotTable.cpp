/*
 * Numbers the addresses a compile hands in and exposes the resulting list through a frame that
 * commands index. The list is the lasting state; the address lookup is a cache that Indexed
 * rebuilds from it after Seal, Load or Truncate has dropped it. The frame points straight into the
 * list's storage, so a change to the list ends in Reframe, without which slots could resolve
 * through freed memory.
 */
#include "SlotTable.h"

namespace {
TagVar* const kSlotZeroOnly[1] = {nullptr};
}

void SlotTable::Reframe() { frame_.Set(body_ ? body_->addr.data() : kSlotZeroOnly); }

SlotTable::Lookup& SlotTable::Indexed() {
    Body& b = *body_;
    if (!b.lookup) {
        b.lookup = std::make_unique<Lookup>();
        for (uint32_t i = 1; i < b.addr.size(); ++i)
            if (b.addr[i]) b.lookup->emplace(b.addr[i], i);
    }
    return *b.lookup;
}

VarSlot SlotTable::Slot(TagVar* v) {
    if (!v) return VarSlot();
    if (!body_) {
        body_ = std::make_unique<Body>();
        body_->addr.push_back(nullptr);   // slot 0: none
    }
    // A new slot is the list's size before the append: with {null, A}, B gets slot 2.
    const auto [it, made] = Indexed().emplace(v, static_cast<uint32_t>(body_->addr.size()));
    if (made) {
        body_->addr.push_back(v);
        Reframe();
    }
    return VarSlot::At(it->second);
}

VarSlot SlotTable::Find(const TagVar* v) const {
    if (!v || !body_) return VarSlot();
    const Body& b = *body_;
    if (b.lookup) {
        const auto it = b.lookup->find(v);
        return it == b.lookup->end() ? VarSlot() : VarSlot::At(it->second);
    }
    // A sealed table keeps no lookup: a scan.
    for (uint32_t i = 1; i < b.addr.size(); ++i)
        if (b.addr[i] == v) return VarSlot::At(i);
    return VarSlot();
}

void SlotTable::Forget(const TagVar* v) {
    if (!body_) return;
    Lookup& lookup = Indexed();
    const auto it = lookup.find(v);
    if (it == lookup.end()) return;
    const uint32_t slot = it->second;
    lookup.erase(it);
    std::vector<TagVar*>& addr = body_->addr;
    // Only the last slot can be popped; an inner one is nulled so that later slots keep their
    // numbers: {null, A, B} without A is {null, null, B}.
    if (slot + 1 == addr.size()) addr.pop_back();
    else addr[slot] = nullptr;   // no command names it any more
    Reframe();
}

void SlotTable::Truncate(size_t n) {
    if (n == 0) n = 1;
    if (body_ && n < body_->addr.size()) {
        body_->addr.resize(n);
        body_->lookup.reset();
    }
    Reframe();
}

void SlotTable::Seal() {
    if (body_ && body_->addr.size() <= 1) body_.reset();   // slot 0 alone: the shared one
    if (body_) {
        body_->addr.shrink_to_fit();
        body_->lookup.reset();
    }
    Reframe();
}

void SlotTable::Load(std::vector<TagVar*> addrs) {
    if (!body_) body_ = std::make_unique<Body>();
    body_->addr = std::move(addrs);
    body_->lookup.reset();
    Seal();
}
