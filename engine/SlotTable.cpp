#include "SlotTable.h"

void SlotTable::Reindex() const {
    if (indexed_) return;
    lookup_.clear();
    for (uint32_t i = 0; i < keys_.size(); ++i)
        if (addr_[i]) lookup_.emplace(keys_[i], i);
    indexed_ = true;
}

VarSlot SlotTable::Slot(Key key, TagVar* v) {
    Reindex();
    const auto [it, made] = lookup_.emplace(Pack(key), static_cast<uint32_t>(addr_.size()));
    if (!made) return VarSlot::At(it->second);
    addr_.push_back(v);
    keys_.push_back(Pack(key));
    frame_.Set(addr_.data());
    return VarSlot::At(it->second);
}

VarSlot SlotTable::Find(Key key) const {
    const uint32_t packed = Pack(key);
    if (indexed_) {
        const auto it = lookup_.find(packed);
        return it == lookup_.end() ? VarSlot() : VarSlot::At(it->second);
    }
    // A sealed table keeps no lookup: a scan.
    for (uint32_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == packed && addr_[i]) return VarSlot::At(i);
    return VarSlot();
}

void SlotTable::Forget(Key key) {
    Reindex();
    const auto it = lookup_.find(Pack(key));
    if (it == lookup_.end()) return;
    const uint32_t slot = it->second;
    lookup_.erase(it);
    if (slot + 1 == addr_.size()) {
        addr_.pop_back();
        keys_.pop_back();
    } else {
        addr_[slot] = nullptr;   // no command names it any more
    }
    frame_.Set(addr_.data());
}

void SlotTable::Truncate(size_t n) {
    if (n == 0) n = 1;
    if (addr_.empty()) {
        addr_.push_back(nullptr);
        keys_.push_back(kNoKey);
    }
    if (n >= addr_.size()) {
        frame_.Set(addr_.data());
        return;
    }
    addr_.resize(n);
    keys_.resize(n);
    indexed_ = false;
    std::unordered_map<uint32_t, uint32_t>().swap(lookup_);
    frame_.Set(addr_.data());
}

void SlotTable::Seal() {
    addr_.shrink_to_fit();
    keys_.shrink_to_fit();
    std::unordered_map<uint32_t, uint32_t>().swap(lookup_);
    indexed_ = false;
    frame_.Set(addr_.data());
}
