// Base of every compiled command, and the result target of a command.
#pragma once
#include "SourceText.h"
#include "Var.h"

#include <atomic>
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

class TagOper {
public:
    TagOper() = default;
    TagOper(const TagOper&) = delete;
    TagOper& operator=(const TagOper&) = delete;
    virtual ~TagOper();

    virtual int Run() = 0;
    virtual TagOper* Next() { return next; }

    void Init(const std::string& text, int line, int idx, char k);
    void RunArgs() {
        if (!argExprs.empty()) RunArgExprs();
    }
    void DeleteArgs();
    void StoreResult(const TagVar& value) { target.Store(value); }

    SourceText sourceText;
    int lineNo = 0;
    int depth = 0;
    int index = 0;
    std::atomic<bool> breakpoint{false};
    TagOper* link = nullptr;
    char kind = 'g';
    TagOper* owner = nullptr;
    TagOper* next = nullptr;
    TagOper* prev = nullptr;
    bool bareBody = false;
    // A block marker: its run gives 0 and does nothing else.
    bool marker = false;
    // A marker's run of markers, resolved once the program is compiled: the first command
    // after it (null at the end of the list) and the last marker of the run. flatLast is null
    // while unresolved; the run loop then walks the markers one by one.
    TagOper* flat = nullptr;
    TagOper* flatLast = nullptr;
    // The run loops call the commands they know by this tag directly (set by those classes).
    enum : uint8_t { kFastNone = 0, kFastCalc, kFastExpre, kFastWhile, kFastIf };
    uint8_t fast = kFastNone;
    TagVarRef target;
    std::vector<TagExpre*> argExprs;

private:
    void RunArgExprs();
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
