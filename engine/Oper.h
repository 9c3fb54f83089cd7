// Base of every compiled command, and the result target of a command.
#pragma once
#include "CmdSite.h"
#include "SourceText.h"
#include "Var.h"
#include "VarSlot.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class StepList;

// A variable and an optional index variable selecting one of its map elements, as slots of the
// running flow.
struct TagVarRef {
    VarSlot var;
    VarSlot index;
    void Set(VarSlot v, VarSlot i) { var = v; index = i; }
    void Clear() { var = {}; index = {}; }
    bool Empty() const { return var.Empty(); }
    // Writes the variable, or its element for the index (created when needed, under the map's lock).
    void Store(const TagVar& value) const;
    void Load(TagVar& dst) const;
};

// What few commands have: a result target and argument expressions run before the command.
// A command holds it by one pointer, null for most. Taken like the commands themselves (from the
// active arena, else from the heap), so that a command with a target costs no allocation of its own.
// It also keeps the command's site (CmdSite.h) in place of the command.
struct OpExtra {
    OpExtra() = default;
    OpExtra(const OpExtra&) = delete;
    OpExtra& operator=(const OpExtra&) = delete;
    ~OpExtra();
    TagVarRef target;
    // The argument expressions in one array of their exact count and a null after them, taken
    // like the record; null for none.
    StepList** args = nullptr;
    const CmdSite* site = nullptr;   // shared, or null
    // Takes the array of list's expressions (none for an empty list).
    void SetArgs(const std::vector<StepList*>& list);
    static void* operator new(size_t n);
    static void operator delete(void* p) noexcept;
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
    virtual TagOper* Next() { return RawNext(); }

    // What the run loops test of every command (its next, kind and flags), from one read of the
    // word that holds them all.
    class Head {
    public:
        TagOper* Next() const { return reinterpret_cast<TagOper*>(w_ & kAddrMask); }
        char Kind() const { return static_cast<char>(w_ >> kKindShift); }
        uint8_t Fast() const { return Bits() & kFastMask; }
        bool IsMarker() const { return Bits() & kMarkerBit; }
        // RunPlain runs it: by its tag, as a block marker, or as a command that only computes.
        bool PlainRuns() const { return Bits() & (kFastMask | kMarkerBit | kComputeBit); }
        bool ComputesOnly() const { return Bits() & kComputeBit; }
        bool IsLoop() const { return Bits() & kLoopBit; }
        bool BareBody() const { return Bits() & kBareBit; }
        // A block marker whose resolved run is the marker alone.
        bool MarkerAlone() const { return Bits() & kAloneBit; }

    private:
        friend class TagOper;
        explicit Head(uint64_t w) : w_(w) {}
        uint8_t Bits() const { return static_cast<uint8_t>(w_ >> kBitsShift); }
        uint64_t w_;
    };
    Head Read() const { return Head(word_.load(std::memory_order_relaxed)); }

    // The command that follows in the chain, as compiled and linked (Next may choose another).
    TagOper* RawNext() const { return Read().Next(); }
    void SetRawNext(TagOper* op);
    // The command's place in its flow's list.
    int Index() const {
        const uint32_t near = static_cast<uint32_t>(slot_ >> kTopShift);
        return near != kFarIndex ? static_cast<int>(near) : FarIndex();
    }

    // Index of a command of a list of fewer than kNearCount commands, whose index the command
    // carries itself (one load).
    int NearIndex() const { return static_cast<int>(slot_ >> kTopShift); }
    static constexpr size_t kNearCount = 0xFFFF;

    // Sets the command's place: its site (line, text, block owner and depth) and its index.
    void Init(const std::string& text, int line, int idx, char k, int depth = 0, int owner = -1);
    // Inline up to the first real work: most records keep only a site or a target.
    void RunArgs() {
        if ((slot_ & kRecord) && Record()->args) RunArgExprs();
    }
    void DeleteArgs();
    void StoreResult(const TagVar& value) {
        if (!(slot_ & kRecord)) return;
        const TagVarRef& t = Record()->target;
        if (t.var.Empty()) return;
        if (t.index.Empty()) CurrentFrame().At(t.var)->Assign(value);
        else t.Store(value);
    }

    // The result target (empty for most commands) and the argument expressions.
    bool HasTarget() const { return (slot_ & kRecord) && !Record()->target.Empty(); }
    const TagVarRef& Target() const { return (slot_ & kRecord) ? Record()->target : kNoTarget; }
    bool HasArgs() const { return (slot_ & kRecord) && Record()->args; }
    std::span<StepList* const> Args() const;
    // Takes args (left empty) and target; a command with neither keeps no record.
    void SetExtra(std::vector<StepList*>&& args, const TagVarRef& target);
    // The source line, kept only while g_keepSourceText is set at compile time (else empty).
    const std::string& SourceLine() const {
        const CmdSite& s = Site();
        return s.text ? *s.text : SourceText::Empty();
    }
    const CmdSite& Site() const {
        const uintptr_t s = (slot_ & kRecord) ? reinterpret_cast<uintptr_t>(Record()->site) : (slot_ & kAddrMask);
        return s ? *reinterpret_cast<const CmdSite*>(s) : CmdSite::None();
    }
    int Line() const { return Site().line; }
    // The command whose block this one is in, by its index in the same list (-1: none).
    int OwnerIndex() const { return Site().owner; }
    // Block nesting (bounded by the compiler, see kMaxDepth).
    int Depth() const { return Site().depth; }
    char Kind() const { return Read().Kind(); }
    // The compiler moves a command into another block while it links the blocks.
    void SetOwnerIndex(int owner);
    void SetDepth(int depth);

    // The index of the command a block marker, break or continue jumps to (a brace's partner, a
    // loop); a body without braces links to itself; any other command to none (-1).
    int LinkIndex() const;
    // For block markers, break and continue.
    void SetLink(TagOper* op);

    // Flags, in the word of the next link (see word_), set while the flow compiles. Breakpoints
    // are no flag: they belong to each line's debugger view (FlowDebugView), not to the command.
    enum : uint8_t { kFastNone = 0, kFastCalc, kFastExpre, kFastWhile, kFastIf, kFastSwitch, kFastCall, kFastCalcAt };
    // The run loops call the commands they know by this tag directly (set by those classes).
    uint8_t Fast() const { return Read().Fast(); }
    // A block marker (a TagMarker): its run gives 0 and does nothing else.
    bool IsMarker() const { return Read().IsMarker(); }
    // A command RunPlain runs (see Head::PlainRuns).
    bool PlainRuns() const { return Read().PlainRuns(); }
    // A command that only computes: it reads and writes the flow's variables and nothing else
    // of the line (no wait, call, timer, jump or line service), and goes on to the command that
    // follows it in the chain. RunPlain runs it as the loop's own step does.
    bool ComputesOnly() const { return Read().ComputesOnly(); }
    // A loop (a TagWhile): the run loops tell it the index of the command run before it.
    bool IsLoop() const { return Read().IsLoop(); }
    bool BareBody() const { return Read().BareBody(); }
    void SetFast(uint8_t f) { SetBits(kFastMask, f); }
    void SetBareBody(bool on) { SetBits(kBareBit, on ? kBareBit : 0); }

private:
    // Every command pays for these two words (with the vtable, 24 bytes), in each compiled copy of
    // a script: what they carry beside an address rides in the top 16 bits, which user-space
    // addresses never use.
    static constexpr unsigned kTopShift = 48;
    static constexpr uintptr_t kAddrMask = (uintptr_t(1) << kTopShift) - 1;
    // The following command, the flags (bits 48-55) and the kind (bits 56-63): read relaxed and
    // changed in place.
    static constexpr unsigned kBitsShift = 48, kKindShift = 56;
    std::atomic<uint64_t> word_{static_cast<uint64_t>(static_cast<uint8_t>('g')) << kKindShift};
    // An OpExtra (low bit set), else the command's shared site or 0; the index in bits 48-63
    // (kFarIndex: the site carries it). Stores and argument runs test the low bit only: one load
    // for commands without a record.
    static constexpr uintptr_t kRecord = 1;
    static constexpr uint32_t kFarIndex = kNearCount;
    uintptr_t slot_ = 0;
    OpExtra* Record() const { return reinterpret_cast<OpExtra*>(slot_ & kAddrMask & ~kRecord); }
    [[gnu::noinline]] int FarIndex() const;
    // Sets the record or site, keeping the index.
    void SetSlot(uintptr_t p) { slot_ = (slot_ & ~kAddrMask) | p; }
    // Replaces the site by the shared record equal to site.
    void Resite(const CmdSite& site);
    // Applies change to a copy of the site and moves to the record of the result if it differs.
    template <class F>
    void ChangeSite(F&& change);

    static constexpr uint8_t kFastMask = 7, kMarkerBit = 8, kLoopBit = 16, kBareBit = 32, kComputeBit = 64,
                             kAloneBit = 128;
    void SetBits(uint8_t mask, uint8_t value);
    // Changes the bits of word_ under mask to value.
    void SetWord(uint64_t mask, uint64_t value);

protected:
    void SetMarker() { SetBits(kMarkerBit, kMarkerBit); }
    // A block marker's resolved run: its last marker in the site, whether the run is the marker
    // alone (as most are) in the flags, which the run loops read anyway.
    void SetMarkerRun(int last, bool alone);
    bool MarkerAlone() const { return Read().Bits() & kAloneBit; }
    void SetLoop() { SetBits(kLoopBit, kLoopBit); }
    void SetComputesOnly() { SetBits(kComputeBit, kComputeBit); }

public:
    static constexpr int kMaxDepth = 4096;
    // The run loops' "previous command" before the first one.
    static constexpr int kNoPrev = INT32_MIN;

private:
    void RunArgExprs();
    static const TagVarRef kNoTarget;
};

// Base of the block markers ("{", "}", else, default, case labels). A marker is a bare command:
// its resolved run of markers is the same in every copy of the script, so its site keeps the
// run's end (and its flags whether the run is the marker alone).
class TagMarker : public TagOper {
public:
    TagMarker() { SetMarker(); }
    int Run() override { return 0; }
    bool Resolved() const { return MarkerAlone() || Site().flatLast >= 0; }
    // The marker's run of markers, resolved once the program is compiled: the index of the last
    // marker of the run (the run loops go on where that marker leads). -1 while unresolved; the
    // run loops then walk the markers one by one.
    int FlatLast() const { return Site().flatLast; }
    // FlatLast of a resolved marker.
    int ResolvedLast() const { return MarkerAlone() ? Index() : Site().flatLast; }
    // last < 0: not resolved.
    void SetFlatLast(int last) { SetMarkerRun(last < 0 ? -1 : last, last >= 0 && last == Index()); }
    // The resolved run is this marker alone.
    bool RunsAlone() const { return MarkerAlone(); }
};

static_assert(sizeof(void*) != 8 || (sizeof(TagOper) == 24 && sizeof(TagMarker) == 24),
              "a command's fields grew: every compiled copy of a script pays for it");

// Base of "break;" and "continue;": link is their loop.
class TagJump : public TagOper {
public:
    TagOper* link = nullptr;
};

// A command over N argument variables, by their slots in the running flow (a_[i]->field reads
// the running flow's variable).
template <int N>
class TagFuncOper : public TagOper {
public:
    explicit TagFuncOper(const std::vector<VarSlot>& args) {
        for (int i = 0; i < N && i < static_cast<int>(args.size()); ++i) a_[i] = args[i];
    }

protected:
    VarSlot a_[N > 0 ? N : 1] = {};
};

#define HB_FUNC_OPER(Name, N)                         \
    class Name : public TagFuncOper<N> {              \
    public:                                           \
        using TagFuncOper<N>::TagFuncOper;            \
        int Run() override;                           \
    }

// A command over N argument variables that only computes (TagOper::ComputesOnly).
#define HB_COMPUTE_OPER(Name, N)                                                              \
    class Name : public TagFuncOper<N> {                                                      \
    public:                                                                                   \
        explicit Name(const std::vector<VarSlot>& args) : TagFuncOper<N>(args) { SetComputesOnly(); } \
        int Run() override;                                                                   \
    }

// Whether commands keep their source text (the shell sets it from IS_DISP_SENTE).
extern std::atomic<int> g_keepSourceText;
