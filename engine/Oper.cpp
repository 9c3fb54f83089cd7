/*
 * Keeps each command's state packed in two words: word_ joins the next command, flags and kind,
 * while slot_ joins the index with the shared site or an OpExtra that then carries the site. Init
 * fills them, SetExtra moves slot_ between its two forms, and later changes of owner, depth or
 * marker run swap the shared site for another. Results are stored and loaded through the running
 * flow's frame.
 */
#include "Oper.h"

#include "CalcSteps.h"
#include "MapObject.h"
#include "OpArena.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

std::atomic<int> g_keepSourceText{1};

void TagVarRef::Store(const TagVar& value) const {
    if (var.Empty()) return;
    const VarFrame& f = CurrentFrame();
    TagVar* const v = f.At(var);
    if (index.Empty()) v->Assign(value);
    else v->UpdateItem(*f.At(index), [&value](TagVar& e) { e.Assign(value); });
}

void TagVarRef::Load(TagVar& dst) const {
    if (var.Empty()) return;
    const VarFrame& f = CurrentFrame();
    const TagVar* const v = f.At(var);
    if (index.Empty()) { dst.Assign(*v); return; }
    v->ReadItem(*f.At(index), dst);
}

namespace {
// An object's address as the low bits of a tagged word (user-space addresses leave the top 16
// bits clear; anything else would be cut).
uintptr_t Address(const void* p) {
    const auto a = reinterpret_cast<uintptr_t>(p);
    // The top 16 bits carry the index in slot_ and the flags and kind in word_, so an address of 1
    // << 48 or more would overwrite them.
    if (a >> 48) {
        std::fprintf(stderr, "command memory above the 48-bit address space\n");
        std::abort();
    }
    return a;
}
}  // namespace

const TagVarRef TagOper::kNoTarget;

TagOper::~TagOper() {
    // The site hangs from the record or from slot_ itself, never both, so one reference is dropped
    // either way.
    if (slot_ & kRecord) {
        OpExtra* x = Record();
        CmdSite::Drop(x->site);
        delete x;
    } else {
        CmdSite::Drop(reinterpret_cast<const CmdSite*>(slot_ & kAddrMask));
    }
}

void* TagOper::operator new(size_t n) { return OpArena::New(n); }

void TagOper::operator delete(void* p) noexcept { OpArena::Delete(p); }

void* OpExtra::operator new(size_t n) { return OpArena::New(n); }

void OpExtra::operator delete(void* p) noexcept { OpArena::Delete(p); }

OpExtra::~OpExtra() { SetArgs({}); }

// Frees the array alone, not the expressions it lists; DeleteArgs frees those first.
void OpExtra::SetArgs(const std::vector<StepList*>& list) {
    if (args) OpArena::Delete(args);
    args = nullptr;
    if (list.empty()) return;
    // Three expressions take four entries: Args and RunArgExprs find the end by the null.
    args = static_cast<StepList**>(OpArena::New((list.size() + 1) * sizeof(StepList*)));
    std::copy(list.begin(), list.end(), args);
    args[list.size()] = nullptr;
}

std::span<StepList* const> TagOper::Args() const {
    if (!HasArgs()) return {};
    StepList* const* a = Record()->args;
    size_t n = 0;
    while (a[n]) ++n;
    return {a, n};
}

void TagOper::SetExtra(std::vector<StepList*>&& args, const TagVarRef& target) {
    if (args.empty() && target.Empty()) {
        if (slot_ & kRecord) {
            OpExtra* x = Record();
            // The site's reference moves back into slot_ without a new Hold, and SetSlot leaves
            // the index bits alone.
            SetSlot(reinterpret_cast<uintptr_t>(x->site));
            x->site = nullptr;
            delete x;
        }
        return;
    }
    if (!(slot_ & kRecord)) {
        auto* x = new OpExtra;
        x->site = reinterpret_cast<const CmdSite*>(slot_ & kAddrMask);
        // The low bit tells a record from a plain site; Record() masks it off again.
        SetSlot(Address(x) | kRecord);
    }
    Record()->target = target;
    Record()->SetArgs(args);
    args.clear();
}

void TagOper::Resite(const CmdSite& site) {
    // The new site is held before the old one is dropped, so whatever both share stays alive
    // during the swap.
    const CmdSite* held = CmdSite::Hold(site);
    const CmdSite* old;
    if (slot_ & kRecord) {
        old = Record()->site;
        Record()->site = held;
    } else {
        old = reinterpret_cast<const CmdSite*>(slot_ & kAddrMask);
        SetSlot(Address(held));
    }
    CmdSite::Drop(old);
}

template <class F>
void TagOper::ChangeSite(F&& change) {
    // Other commands may share the site, so the change is made to a copy.
    CmdSite s = Site();
    change(s);
    if (!(s == Site())) Resite(s);
}

void TagOper::SetOwnerIndex(int owner) {
    ChangeSite([owner](CmdSite& s) { s.owner = owner; });
}

void TagOper::SetMarkerRun(int last, bool alone) {
    ChangeSite([last](CmdSite& s) { s.flatLast = last; });
    SetBits(kAloneBit, alone ? kAloneBit : 0);
}

void TagOper::SetDepth(int depth) {
    ChangeSite([depth](CmdSite& s) { s.depth = static_cast<int16_t>(depth); });
}

// Markers keep the link as an index in the site, break and continue as a pointer to their loop.
int TagOper::LinkIndex() const {
    if (IsMarker()) return Site().link;
    if (Kind() == 'b' || Kind() == 'o') {
        const TagOper* l = static_cast<const TagJump*>(this)->link;
        return l ? l->Index() : -1;
    }
    return BareBody() ? Index() : -1;
}

void TagOper::SetLink(TagOper* op) {
    if (IsMarker()) {
        const int link = op ? op->Index() : -1;
        ChangeSite([link](CmdSite& s) { s.link = link; });
    } else if (Kind() == 'b' || Kind() == 'o') {
        static_cast<TagJump*>(this)->link = op;
    }
}

void TagOper::SetWord(uint64_t mask, uint64_t value) {
    uint64_t cur = word_.load(std::memory_order_relaxed);
    // A failed exchange reloads cur, so bits outside mask keep their latest value: SetBits(7, 3)
    // touches bits 48 to 50 alone.
    while (!word_.compare_exchange_weak(cur, (cur & ~mask) | (value & mask), std::memory_order_relaxed))
        ;
}

void TagOper::SetBits(uint8_t mask, uint8_t value) {
    SetWord(static_cast<uint64_t>(mask) << kBitsShift, static_cast<uint64_t>(value) << kBitsShift);
}

int TagOper::FarIndex() const { return Site().index; }

void TagOper::SetRawNext(TagOper* op) { SetWord(kAddrMask, Address(op)); }

void TagOper::Init(const std::string& text, int line, int idx, char k, int depth, int owner) {
    CmdSite s;
    s.text = g_keepSourceText.load() != 0 ? SourceText::Hold(text) : nullptr;
    s.line = line;
    s.owner = owner;
    s.depth = static_cast<int16_t>(depth);
    // A marker's resolved run stays as it was set.
    s.flatLast = Site().flatLast;
    // Index 65534 still fits in slot_; 65535 or a negative one is kept in the site, with kFarIndex
    // in slot_ as the sign to look there.
    const bool near = idx >= 0 && static_cast<uint32_t>(idx) < kFarIndex;
    if (!near) s.index = idx;
    slot_ = (slot_ & kAddrMask) | (static_cast<uintptr_t>(near ? static_cast<uint32_t>(idx) : kFarIndex) << kTopShift);
    Resite(s);
    // Ends Init's own hold on the text, which had to last until Resite was done with s.
    SourceText::Drop(s.text);
    SetWord(uint64_t(0xFF) << kKindShift, static_cast<uint64_t>(static_cast<uint8_t>(k)) << kKindShift);
    SetBareBody(false);
}

// Needs a record, which RunArgs tests before calling.
void TagOper::RunArgExprs() {
    if (StepList* const* e = Record()->args)
        for (; *e; ++e) (*e)->Run();
}

void TagOper::DeleteArgs() {
    if (!(slot_ & kRecord)) return;
    // The expressions go while the array still lists them, then the array, and last the record if
    // no target needs it.
    for (StepList* e : Args()) StepList::Free(e);
    Record()->SetArgs({});
    if (Record()->target.Empty()) SetExtra({}, TagVarRef{});
}
