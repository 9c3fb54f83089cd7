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

TagOper::~TagOper() = default;

void* TagOper::operator new(size_t n) {
    OpArena* arena = OpArenaScope::Active();
    return arena ? arena->Take(n) : ::operator new(n);
}

void TagOper::operator delete(void* p) noexcept {
    OpArena* arena = OpArenaScope::Active();
    if (arena && arena->Holds(p)) return;   // given back with the arena
    ::operator delete(p);
}

void TagOper::Init(const std::string& text, int line, int idx, char k) {
    breakpoint = false;
    if (g_keepSourceText.load() != 0) sourceText = text;
    lineNo = line;
    index = idx;
    kind = k;
    bareBody = false;
}

void TagOper::RunArgExprs() {
    for (TagExpre* e : argExprs) e->Run();
}

void TagOper::DeleteArgs() {
    for (TagExpre* e : argExprs) delete e;
    argExprs.clear();
}
