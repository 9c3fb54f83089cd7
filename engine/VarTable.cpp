#include "VarTable.h"

#include "ConstPool.h"

#include <cstring>

TagVar* VarTable::Add(std::unique_ptr<TagVar> v) {
    byName_.emplace(v->name, static_cast<int>(list_.size()));
    list_.push_back(std::move(v));
    return list_.back().get();
}

int VarTable::Find(const std::string& name) const {
    auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

void VarTable::Truncate(size_t n) {
    while (list_.size() > n) {
        auto it = byName_.find(list_.back()->name);
        if (it != byName_.end() && it->second == static_cast<int>(list_.size()) - 1) byName_.erase(it);
        list_.pop_back();
    }
}

void VarTable::Clear() {
    list_.clear();
    byName_.clear();
}

TagVar* ConstTable::Get(int type, const std::string& text) {
    const TagVar* v = constpool::Take(type, text);
    list_.push_back(v);
    // Shared values are read-only: every write into a value checks the flag and refuses.
    return const_cast<TagVar*>(v);
}

void ConstTable::Truncate(size_t n) {
    if (n >= list_.size()) return;
    constpool::Drop(list_.data() + n, list_.size() - n);
    list_.resize(n);
}
