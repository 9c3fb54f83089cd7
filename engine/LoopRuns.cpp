// The loops' runs on the state the running flow keeps for them (FlowRunState::loops), apart from
// ControlCmds.cpp, which the flow's parts include.
#include "ControlCmds.h"
#include "RunContext.h"
#include "TelBasic.h"

LoopState& TagWhile::State(int* prevIndex) const {
    FlowRunState& run = CurrentFlow()->run;
    *prevIndex = run.loopPrev;
    return run.loops[slot_];
}

void TagWhile::Restart() const {
    int prev;
    State(&prev).restart = true;
}

int TagForWhile::Run() {
    int prev;
    LoopState& s = State(&prev);
    return RunIn(s, prev);
}

TagOper* TagForWhile::Next() {
    int prev;
    return NextIn(State(&prev));
}

int TagForIn::Run() {
    int prev;
    LoopState& s = State(&prev);
    if (!s.walk) s.walk = std::make_unique<ForInWalk>();
    ForInWalk& w = *s.walk;
    if (FreshEntry(s, prev)) {
        w.count = 0;
        w.limit = -1;
        w.keys.clear();
        w.strMode = coll_->type == kVarStr;
        if (!w.strMode && coll_->type != kVarMap) return -1;
        w.limit = w.strMode ? (int)coll_->StrView().size() : coll_->Keys(w.keys);
        if (!w.strMode && w.limit != (int)w.keys.size()) w.limit = (int)w.keys.size();
        if (w.limit <= 0) {
            w.limit = -1;
            return 0;
        }
    }
    if (w.count < w.limit) {
        TagVar v;
        if (w.strMode) {
            // The collection may have changed since the entry: a byte past its end reads as empty.
            std::string_view text = coll_->StrView();
            if ((size_t)w.count < text.size()) v.SetStrLen(text.data() + w.count, 1);
            else v.SetStrLen("", 0);
        } else {
            const TagVarP& k = w.keys[w.count];
            if (k.kind == 1) v.SetStrLen(k.strKey.data(), k.strKey.size());
            else if (k.kind == 3) v.SetDouble(k.dblKey);
            else v.SetInt(k.intKey);
        }
        var_->Assign(v);
        ++w.count;
    } else {
        // Past the last element: the next test leaves the loop.
        w.count = w.limit + 1;
    }
    return 0;
}

TagOper* TagForIn::Next() {
    int prev;
    LoopState& s = State(&prev);
    const ForInWalk* w = s.walk.get();
    if (w && w->limit >= w->count && w->limit > 0 && body_) return body_;
    s.restart = true;
    return RawNext();
}
