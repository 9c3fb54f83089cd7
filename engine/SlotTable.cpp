#include "SlotTable.h"

namespace {
TagVar* const kSlotZeroOnly[1] = {nullptr};
}

void SlotTable::Reframe() { frame_.Set(addr_.empty() ? kSlotZeroOnly : addr_.data()); }

SlotTable::Lookup& SlotTable::Indexed() {
    if (!lookup_) {
        lookup_ = std::make_unique<Lookup>();
        for (uint32_t i = 1; i < addr_.size(); ++i)
            if (addr_[i]) lookup_->emplace(addr_[i], i);
    }
    return *lookup_;
}

VarSlot SlotTable::Slot(TagVar* v) {
    if (!v) return VarSlot();
    if (addr_.empty()) addr_.push_back(nullptr);   // slot 0: none
    const auto [it, made] = Indexed().emplace(v, static_cast<uint32_t>(addr_.size()));
    if (made) {
        addr_.push_back(v);
        Reframe();
    }
    return VarSlot::At(it->second);
}

VarSlot SlotTable::Find(const TagVar* v) const {
    if (!v) return VarSlot();
    if (lookup_) {
        const auto it = lookup_->find(v);
        return it == lookup_->end() ? VarSlot() : VarSlot::At(it->second);
    }
    // A sealed table keeps no lookup: a scan.
    for (uint32_t i = 1; i < addr_.size(); ++i)
        if (addr_[i] == v) return VarSlot::At(i);
    return VarSlot();
}

void SlotTable::Forget(const TagVar* v) {
    Lookup& lookup = Indexed();
    const auto it = lookup.find(v);
    if (it == lookup.end()) return;
    const uint32_t slot = it->second;
    lookup.erase(it);
    if (slot + 1 == addr_.size()) addr_.pop_back();
    else addr_[slot] = nullptr;   // no command names it any more
    Reframe();
}

void SlotTable::Truncate(size_t n) {
    if (n == 0) n = 1;
    if (n < addr_.size()) {
        addr_.resize(n);
        lookup_.reset();
    }
    Reframe();
}

void SlotTable::Seal() {
    if (addr_.size() <= 1) addr_.clear();   // slot 0 alone: the shared one
    addr_.shrink_to_fit();
    lookup_.reset();
    Reframe();
}

void SlotTable::Load(std::vector<TagVar*> addrs) {
    addr_ = std::move(addrs);
    lookup_.reset();
    Seal();
}
