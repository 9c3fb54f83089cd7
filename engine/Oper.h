// Base of every compiled command, and the result target of a command.
#pragma once
#include "SourceText.h"
#include "Var.h"

#include <atomic>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

class TagExpre;

// A variable and an optional index variable selecting one of its map elements.
struct TagVarRef {
    TagVar* var = nullptr;
    TagVar* index = nullptr;
    void Set(TagVar* v, TagVar* i) { var = v; index = i; }
    void Clear() { var = nullptr; index = nullptr; }
    bool Empty() const { return var == nullptr; }
    // Writes the variable, or its element for the index (created when needed, under the map's lock).
    void Store(const TagVar& value) const;
    void Load(TagVar& dst) const;
};

// The argument expressions a command runs before itself; most commands have none, so the list
// costs one pointer until it has some.
class ExprList {
public:
    using List = std::vector<TagExpre*>;
    ExprList() = default;
    ExprList& operator=(List&& items) {
        list_ = items.empty() ? nullptr : std::make_unique<List>(std::move(items));
        items.clear();
        return *this;
    }
    bool empty() const { return !list_ || list_->empty(); }
    size_t size() const { return list_ ? list_->size() : 0; }
    List::const_iterator begin() const { return list_ ? list_->cbegin() : List::const_iterator(); }
    List::const_iterator end() const { return list_ ? list_->cend() : List::const_iterator(); }
    void clear() { list_.reset(); }

private:
    std::unique_ptr<List> list_;
};

class TagOper {
public:
    TagOper() = default;
    TagOper(const TagOper&) = delete;
    TagOper& operator=(const TagOper&) = delete;
    virtual ~TagOper();
    // From the flow's arena while one is active on the thread (OpArena.h), else from the heap.
    static void* operator new(size_t n);
    static void operator delete(void* p) noexcept;

    virtual int Run() = 0;
    virtual TagOper* Next() { return next; }

    void Init(const std::string& text, int line, int idx, char k);
    void RunArgs() {
        if (!argExprs.empty()) RunArgExprs();
    }
    void DeleteArgs();
    void StoreResult(const TagVar& value) { target.Store(value); }

    SourceText sourceText;
    TagOper* link = nullptr;
    TagOper* next = nullptr;
    TagOper* prev = nullptr;
    TagVarRef target;
    ExprList argExprs;
    int lineNo = 0;
    int depth = 0;
    int index = 0;
    // The command whose block this one is in, by its index in the same list (-1: none).
    int32_t ownerIndex = -1;
    char kind = 'g';
    std::atomic<bool> breakpoint{false};
    bool bareBody = false;
    // A block marker (a TagMarker): its run gives 0 and does nothing else.
    bool marker = false;
    // The run loops call the commands they know by this tag directly (set by those classes).
    enum : uint8_t { kFastNone = 0, kFastCalc, kFastExpre, kFastWhile, kFastIf, kFastSwitch, kFastCall };
    uint8_t fast = kFastNone;

private:
    void RunArgExprs();
};

// Base of the block markers ("{", "}", else, default, case labels).
class TagMarker : public TagOper {
public:
    TagMarker() { marker = true; }
    int Run() override { return 0; }
    // The marker's run of markers, resolved once the program is compiled: the first command
    // after it (null at the end of the list) and the last marker of the run. flatLast is null
    // while unresolved; the run loops then walk the markers one by one.
    TagOper* flat = nullptr;
    TagOper* flatLast = nullptr;
};

// A command over N argument variables (not owned).
template <int N>
class TagFuncOper : public TagOper {
public:
    explicit TagFuncOper(const std::vector<TagVar*>& args) {
        for (int i = 0; i < N && i < static_cast<int>(args.size()); ++i) a_[i] = args[i];
    }

protected:
    TagVar* a_[N > 0 ? N : 1] = {};
};

#define HB_FUNC_OPER(Name, N)                         \
    class Name : public TagFuncOper<N> {              \
    public:                                           \
        using TagFuncOper<N>::TagFuncOper;            \
        int Run() override;                           \
    }

// Whether commands keep their source text (the shell sets it from IS_DISP_SENTE).
extern std::atomic<int> g_keepSourceText;
