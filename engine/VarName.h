// The name of a value: a pointer to one shared copy of the text per distinct name in the process,
// counted by the values that carry it, so a value pays 8 bytes for its name. Reads behave like a
// const std::string; an empty name holds no shared text.
#pragma once
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

// The pool keeps one Shared per text, so two names with the same text hold the same pointer, and
// shared_ is null exactly when the name is empty. Copying, comparing and empty() rely on both
// rules.
class VarName {
public:
    VarName() = default;
    explicit VarName(std::string_view text) { Set(text); }
    // The source's own reference keeps the count above zero, so it can be raised without the
    // pool's lock.
    VarName(const VarName& o) : shared_(o.shared_) {
        if (shared_) AddRef();
    }
    VarName& operator=(const VarName& o) {
        // Equal pointers mean the same name, self-assignment included, so no count has to move.
        if (shared_ != o.shared_) Replace(o);
        return *this;
    }
    VarName& operator=(std::string_view text) {
        // The new name is taken before the old one goes: text may view this name's own text, which
        // stays until n, holding the old pointer after the swap, is destroyed.
        VarName n(text);
        std::swap(shared_, n.shared_);
        return *this;
    }
    VarName& operator=(const std::string& text) { return *this = std::string_view(text); }
    VarName& operator=(const char* text) { return *this = std::string_view(text ? text : ""); }
    ~VarName() {
        if (shared_) Release();
    }

    // The reference lasts while some value still carries the name; assigning to this one may free
    // the text behind it.
    const std::string& str() const { return shared_ ? TextOf(shared_) : EmptyText(); }
    operator const std::string&() const { return str(); }   // NOLINT: read as a string
    bool empty() const { return !shared_; }
    size_t size() const { return str().size(); }
    const char* c_str() const { return str().c_str(); }
    const char* data() const { return str().data(); }
    size_t length() const { return str().size(); }
    char operator[](size_t i) const { return str()[i]; }
    std::string::const_iterator begin() const { return str().begin(); }
    std::string::const_iterator end() const { return str().end(); }
    template <class... A>
    int compare(A&&... a) const { return str().compare(std::forward<A>(a)...); }
    template <class... A>
    size_t find(A&&... a) const { return str().find(std::forward<A>(a)...); }
    template <class... A>
    size_t rfind(A&&... a) const { return str().rfind(std::forward<A>(a)...); }
    std::string substr(size_t pos = 0, size_t n = std::string::npos) const { return str().substr(pos, n); }

    // Compares pointers without reading the texts; two empty names are both null and so equal.
    friend bool operator==(const VarName& a, const VarName& b) { return a.shared_ == b.shared_; }
    friend bool operator==(const VarName& a, std::string_view b) { return a.str() == b; }
    friend bool operator==(std::string_view a, const VarName& b) { return a == b.str(); }
    friend bool operator!=(const VarName& a, const VarName& b) { return !(a == b); }
    friend bool operator!=(const VarName& a, std::string_view b) { return !(a == b); }
    friend bool operator!=(std::string_view a, const VarName& b) { return !(a == b); }
    // Orders by text, since an order by address could change from run to run.
    friend bool operator<(const VarName& a, const VarName& b) { return a.str() < b.str(); }
    friend std::string operator+(const VarName& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(std::string_view a, const VarName& b) { return std::string(a) + b.str(); }
    friend std::ostream& operator<<(std::ostream& o, const VarName& n) { return o << n.str(); }

    struct Shared;
    // Distinct names alive in the process.
    static size_t PoolSize();

private:
    static const std::string& TextOf(const Shared* s);
    static const std::string& EmptyText();
    // Expects shared_ to be null: it overwrites the pointer without releasing it, and empty text
    // leaves it as it is.
    void Set(std::string_view text);
    void Replace(const VarName& o);
    void AddRef() const;
    void Release();
    Shared* shared_ = nullptr;
};
