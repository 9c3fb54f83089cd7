#include "Oper.h"

#include "Calculate.h"

std::atomic<int> g_keepSourceText{1};

TagVar* TagVarRef::Slot() const {
    if (!var) return nullptr;
    if (!index) return var;
    return var->Item(*index);
}

void TagVarRef::Store(const TagVar& value) const {
    if (TagVar* s = Slot()) s->Assign(value);
}

void TagVarRef::Load(TagVar& dst) const {
    if (!var) return;
    if (!index) { dst.Assign(*var); return; }
    dst.Assign(*var->GetItem(*index));
}

TagOper::~TagOper() = default;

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
