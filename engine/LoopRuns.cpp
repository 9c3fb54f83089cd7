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
    if (FreshEntry(s, prev)) {
        s.count = 0;
        s.limit = -1;
        s.keys.clear();
        s.strMode = coll_->type == kVarStr;
        if (!s.strMode && coll_->type != kVarMap) return -1;
        s.limit = s.strMode ? (int)coll_->StrView().size() : coll_->Keys(s.keys);
        if (!s.strMode && s.limit != (int)s.keys.size()) s.limit = (int)s.keys.size();
        if (s.limit <= 0) {
            s.limit = -1;
            return 0;
        }
    }
    if (s.count < s.limit) {
        TagVar v;
        if (s.strMode) {
            // The collection may have changed since the entry: a byte past its end reads as empty.
            std::string_view text = coll_->StrView();
            if ((size_t)s.count < text.size()) v.SetStrLen(text.data() + s.count, 1);
            else v.SetStrLen("", 0);
        } else {
            const TagVarP& k = s.keys[s.count];
            if (k.kind == 1) v.SetStrLen(k.strKey.data(), k.strKey.size());
            else if (k.kind == 3) v.SetDouble(k.dblKey);
            else v.SetInt(k.intKey);
        }
        var_->Assign(v);
        ++s.count;
    } else {
        // Past the last element: the next test leaves the loop.
        s.count = s.limit + 1;
    }
    return 0;
}

TagOper* TagForIn::Next() {
    int prev;
    LoopState& s = State(&prev);
    if (s.limit >= s.count && s.limit > 0 && body_) return body_;
    s.restart = true;
    return RawNext();
}
