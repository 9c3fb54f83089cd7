// The loops' runs on the state the running flow keeps for them (FlowRunState::loops), apart from
// ControlCmds.cpp, which the flow's parts include.
#include "ControlCmds.h"
#include "RunContext.h"
#include "TelBasic.h"

LoopState& TagWhile::State() const { return CurrentFlow()->run.live->loops[slot_]; }

int TagWhile::PrevIndex() { return CurrentFlow()->run.live->loopPrev; }

void TagWhile::Restart() const { State().restart = true; }

int TagForWhile::Run() { return RunIn(State(), PrevIndex(), CurrentFrame()); }

TagOper* TagForWhile::Next() { return NextIn(State(), CurrentFrame()); }

int TagForIn::Run() {
    LoopState& s = State();
    if (!s.walk) s.walk = std::make_unique<ForInWalk>();
    ForInWalk& w = *s.walk;
    if (FreshEntry(s, PrevIndex())) {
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
    LoopState& s = State();
    const ForInWalk* w = s.walk.get();
    if (w && w->limit >= w->count && w->limit > 0 && body_) return body_;
    s.restart = true;
    return RawNext();
}
