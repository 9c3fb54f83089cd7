// The variables of a flow and the literal constants of its compiled program, both found by
// hash (a script may hold tens of thousands of names or literals).
#pragma once
#include "Var.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// Variables in the order they were made; a name finds the first variable that carries it.
class VarTable {
public:
    using List = std::vector<std::unique_ptr<TagVar>>;
    size_t size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    const std::unique_ptr<TagVar>& operator[](size_t i) const { return list_[i]; }
    const std::unique_ptr<TagVar>& back() const { return list_.back(); }
    List::const_iterator begin() const { return list_.begin(); }
    List::const_iterator end() const { return list_.end(); }

    // Takes a variable whose name is set.
    TagVar* Add(std::unique_ptr<TagVar> v);
    // The index of the first variable of this name, or -1.
    int Find(const std::string& name) const;
    // Drops the variables made after the first n.
    void Truncate(size_t n);
    void Clear();

private:
    List list_;
    std::unordered_map<std::string, int> byName_;
};

// Read-only literal values: a string (type 1), an integer (2) or a double (3), one per value.
class ConstTable {
public:
    size_t size() const { return list_.size(); }
    const TagVar* operator[](size_t i) const { return list_[i].get(); }
    // The constant of a literal's text, made when it is new.
    TagVar* Get(int type, const std::string& text);
    // Drops the constants made after the first n (a run-time compile's own).
    void Truncate(size_t n);

private:
    // A literal's key by its text, and a constant's key by its value (the same key).
    static std::string Key(int type, const std::string& text);
    static std::string KeyOf(const TagVar& v);
    static std::string IntKey(int32_t v);
    static std::string DoubleKey(double d);
    std::vector<std::unique_ptr<TagVar>> list_;
    std::unordered_map<std::string, int> byKey_;
};
