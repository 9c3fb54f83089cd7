#include "SlotTable.h"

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
    const auto [it, made] = Indexed().emplace(v, static_cast<uint32_t>(addr_.size()));
    if (made) {
        addr_.push_back(v);
        frame_.Set(addr_.data());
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
    frame_.Set(addr_.data());
}

void SlotTable::Truncate(size_t n) {
    if (addr_.empty()) addr_.push_back(nullptr);   // slot 0: none
    if (n == 0) n = 1;
    if (n < addr_.size()) {
        addr_.resize(n);
        lookup_.reset();
    }
    frame_.Set(addr_.data());
}

void SlotTable::Seal() {
    addr_.shrink_to_fit();
    lookup_.reset();
    frame_.Set(addr_.data());
}

void SlotTable::Load(std::vector<TagVar*> addrs) {
    addr_ = std::move(addrs);
    if (addr_.empty()) addr_.push_back(nullptr);
    lookup_.reset();
    Seal();
}
