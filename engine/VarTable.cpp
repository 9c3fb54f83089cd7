#include "VarTable.h"

#include "NumScan.h"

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

std::string ConstTable::Key(int type, const std::string& text) {
    if (type == 1) return "s" + text;
    if (type == 2) return IntKey(ScanDecimalInt(text.data(), text.size()));
    return DoubleKey(ScanDecimalDouble(text.data(), text.size()));
}

std::string ConstTable::IntKey(int32_t v) { return "i" + std::to_string(v); }

std::string ConstTable::DoubleKey(double d) {
    if (d == 0) d = 0;   // -0.0 and 0.0 are one value
    char bytes[sizeof d];
    std::memcpy(bytes, &d, sizeof d);
    return "d" + std::string(bytes, sizeof d);
}

std::string ConstTable::KeyOf(const TagVar& v) {
    if (v.type == kVarStr) return "s" + v.strBuf;
    if (v.type == kVarInt) return IntKey(v.intVal);
    return DoubleKey(v.dblVal);
}

TagVar* ConstTable::Get(int type, const std::string& text) {
    std::string key = Key(type, text);
    auto it = byKey_.find(key);
    if (it != byKey_.end()) return list_[it->second].get();
    auto v = std::make_unique<TagVar>();
    if (type == 1) v->InitStr("", "CONST", text, true);
    else if (type == 2) v->InitInt("", "CONST", ScanDecimalInt(text.data(), text.size()), true);
    else v->InitDouble("", "CONST", ScanDecimalDouble(text.data(), text.size()), true);
    byKey_.emplace(std::move(key), static_cast<int>(list_.size()));
    list_.push_back(std::move(v));
    return list_.back().get();
}

void ConstTable::Truncate(size_t n) {
    while (list_.size() > n) {
        byKey_.erase(KeyOf(*list_.back()));
        list_.pop_back();
    }
}
