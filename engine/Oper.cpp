#include "Oper.h"

#include "Calculate.h"
#include "MapObject.h"
#include "OpArena.h"

std::atomic<int> g_keepSourceText{1};

void TagVarRef::Store(const TagVar& value) const {
    if (!var) return;
    if (!index) var->Assign(value);
    else var->UpdateItem(*index, [&value](TagVar& e) { e.Assign(value); });
}

void TagVarRef::Load(TagVar& dst) const {
    if (!var) return;
    if (!index) { dst.Assign(*var); return; }
    var->ReadItem(*index, dst);
}

const TagVarRef TagOper::kNoTarget;
const std::vector<StepList*> TagOper::kNoArgs;

TagOper::~TagOper() {
    if (slot_ & kRecord) {
        OpExtra* x = Record();
        CmdSite::Drop(x->site);
        delete x;
    } else {
        CmdSite::Drop(reinterpret_cast<const CmdSite*>(slot_));
    }
}

void* TagOper::operator new(size_t n) { return OpArena::New(n); }

void TagOper::operator delete(void* p) noexcept { OpArena::Delete(p); }

void* OpExtra::operator new(size_t n) { return OpArena::New(n); }

void OpExtra::operator delete(void* p) noexcept { OpArena::Delete(p); }

void TagOper::SetExtra(std::vector<StepList*>&& args, const TagVarRef& target) {
    if (args.empty() && target.Empty()) {
        if (slot_ & kRecord) {
            OpExtra* x = Record();
            slot_ = reinterpret_cast<uintptr_t>(x->site);
            x->site = nullptr;
            delete x;
        }
        return;
    }
    if (!(slot_ & kRecord)) {
        auto* x = new OpExtra;
        x->site = reinterpret_cast<const CmdSite*>(slot_);
        slot_ = reinterpret_cast<uintptr_t>(x) | kRecord;
    }
    Record()->target = target;
    Record()->args = std::move(args);
    args.clear();
}

void TagOper::Resite(const CmdSite& site) {
    const CmdSite* held = CmdSite::Hold(site);
    const CmdSite* old;
    if (slot_ & kRecord) {
        old = Record()->site;
        Record()->site = held;
    } else {
        old = reinterpret_cast<const CmdSite*>(slot_);
        slot_ = reinterpret_cast<uintptr_t>(held);
    }
    CmdSite::Drop(old);
}

template <class F>
void TagOper::ChangeSite(F&& change) {
    CmdSite s = Site();
    change(s);
    if (!(s == Site())) Resite(s);
}

void TagOper::SetOwnerIndex(int owner) {
    ChangeSite([owner](CmdSite& s) { s.owner = owner; });
}

void TagOper::SetDepth(int depth) {
    ChangeSite([depth](CmdSite& s) { s.depth = static_cast<int16_t>(depth); });
}

int TagOper::LinkIndex() const {
    if (IsMarker()) return Site().link;
    if (kind_ == 'b' || kind_ == 'o') {
        const TagOper* l = static_cast<const TagJump*>(this)->link;
        return l ? l->index : -1;
    }
    return BareBody() ? index : -1;
}

void TagOper::SetLink(TagOper* op) {
    if (IsMarker()) {
        const int link = op ? op->index : -1;
        ChangeSite([link](CmdSite& s) { s.link = link; });
    } else if (kind_ == 'b' || kind_ == 'o') {
        static_cast<TagJump*>(this)->link = op;
    }
}

void TagOper::SetBits(uint8_t mask, uint8_t value) {
    uint8_t cur = bits_.load(std::memory_order_relaxed);
    while (!bits_.compare_exchange_weak(cur, static_cast<uint8_t>((cur & ~mask) | (value & mask)),
                                        std::memory_order_relaxed))
        ;
}

void TagOper::Init(const std::string& text, int line, int idx, char k, int depth, int owner) {
    SetBreakpoint(false);
    CmdSite s;
    s.text = g_keepSourceText.load() != 0 ? SourceText::Hold(text) : nullptr;
    s.line = line;
    s.owner = owner;
    s.depth = static_cast<int16_t>(depth);
    Resite(s);
    SourceText::Drop(s.text);
    index = idx;
    kind_ = k;
    SetBareBody(false);
}

void TagOper::RunArgExprs() {
    for (const StepList* e : Record()->args) e->Run();
}

void TagOper::DeleteArgs() {
    if (!(slot_ & kRecord)) return;
    for (StepList* e : Record()->args) StepList::Free(e);
    Record()->args.clear();
    if (Record()->target.Empty()) SetExtra({}, TagVarRef{});
}
