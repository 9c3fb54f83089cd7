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
    if (extra_ & kRecord) {
        OpExtra* x = Record();
        SourceText::Drop(x->text);
        delete x;
    } else {
        SourceText::Drop(reinterpret_cast<const std::string*>(extra_));
    }
}

void* TagOper::operator new(size_t n) { return OpArena::New(n); }

void TagOper::operator delete(void* p) noexcept { OpArena::Delete(p); }

void* OpExtra::operator new(size_t n) { return OpArena::New(n); }

void OpExtra::operator delete(void* p) noexcept { OpArena::Delete(p); }

const std::string& TagOper::SourceLine() const {
    const std::string* t = (extra_ & kRecord) ? Record()->text : reinterpret_cast<const std::string*>(extra_);
    return t ? *t : SourceText::Empty();
}

void TagOper::SetExtra(std::vector<StepList*>&& args, const TagVarRef& target) {
    if (args.empty() && target.Empty()) {
        if (extra_ & kRecord) {
            OpExtra* x = Record();
            extra_ = reinterpret_cast<uintptr_t>(x->text);
            x->text = nullptr;
            delete x;
        }
        return;
    }
    if (!(extra_ & kRecord)) {
        auto* x = new OpExtra;
        x->text = reinterpret_cast<const std::string*>(extra_);
        extra_ = reinterpret_cast<uintptr_t>(x) | kRecord;
    }
    Record()->target = target;
    Record()->args = std::move(args);
    args.clear();
}

int TagOper::LinkIndex() const {
    if (IsMarker()) return static_cast<const TagMarker*>(this)->link;
    if (kind == 'b' || kind == 'o') {
        const TagOper* l = static_cast<const TagJump*>(this)->link;
        return l ? l->index : -1;
    }
    return BareBody() ? index : -1;
}

void TagOper::SetLink(TagOper* op) {
    if (IsMarker()) static_cast<TagMarker*>(this)->link = op ? op->index : -1;
    else if (kind == 'b' || kind == 'o') static_cast<TagJump*>(this)->link = op;
}

void TagOper::SetBits(uint8_t mask, uint8_t value) {
    uint8_t cur = bits_.load(std::memory_order_relaxed);
    while (!bits_.compare_exchange_weak(cur, static_cast<uint8_t>((cur & ~mask) | (value & mask)),
                                        std::memory_order_relaxed))
        ;
}

void TagOper::Init(const std::string& text, int line, int idx, char k) {
    SetBreakpoint(false);
    if (g_keepSourceText.load() != 0) {
        const std::string* held = SourceText::Hold(text);
        const std::string** slot = (extra_ & kRecord) ? &Record()->text : nullptr;
        const std::string* old = slot ? *slot : reinterpret_cast<const std::string*>(extra_);
        if (slot) *slot = held;
        else extra_ = reinterpret_cast<uintptr_t>(held);
        SourceText::Drop(old);
    }
    lineNo = line;
    index = idx;
    kind = k;
    SetBareBody(false);
}

void TagOper::RunArgExprs() {
    for (const StepList* e : Record()->args) e->Run();
}

void TagOper::DeleteArgs() {
    if (!(extra_ & kRecord)) return;
    for (StepList* e : Record()->args) StepList::Free(e);
    Record()->args.clear();
    if (Record()->target.Empty()) SetExtra({}, TagVarRef{});
}
