#include "SharedVarCmds.h"

#include <mutex>

namespace {

// The store a line number selects; null (-2) past the table or for a line without a flow.
struct StoreRef {
    TagShareMem* store = nullptr;
    std::shared_ptr<LineExchange> hold;
};

StoreRef StoreOf(int line) {
    StoreRef r;
    if (line < 0) {
        r.store = &GlobalShareMem();
    } else if (line < LineTableCount()) {
        int err = 0;
        if ((r.hold = LineExchangeOf(line, &err))) r.store = &r.hold->share;
    }
    return r;
}

}  // namespace

#define HB_STORE                                 \
    StoreRef s = StoreOf(Int(0));                \
    if (!s.store) return -2

int TagGetShareMem::Run() {
    HB_STORE;
    return s.store->Get(*a_[1].get(), *a_[2].get());
}

int TagSetShareMem::Run() {
    HB_STORE;
    return s.store->Set(*a_[1].get(), *a_[2].get());
}

int TagClearShareMem::Run() {
    HB_STORE;
    s.store->Clear();
    return 0;
}

int TagIncShareMem::Run() {
    HB_STORE;
    return s.store->Inc(*a_[1].get(), *a_[2].get(), *a_[3].get());
}

int TagDecShareMem::Run() {
    HB_STORE;
    return s.store->Dec(*a_[1].get(), *a_[2].get(), *a_[3].get());
}

int TagAccShareMem::Run() {
    HB_STORE;
    return s.store->Acc(*a_[1].get(), *a_[2].get(), *a_[3].get());
}

int TagFindShareMem::Run() {
    // Every search holds one lock, so two lines never claim the same line.
    static std::mutex searchLock;
    std::lock_guard<std::mutex> lk(searchLock);
    const int n = LineTableCount();
    for (int line = 0; line < n; ++line) {
        int err = 0;
        std::shared_ptr<LineExchange> ex = LineExchangeOf(line, &err);
        if (ex && ex->share.Claim(*a_[0].get(), *a_[1].get(), *a_[2].get())) return line;
    }
    return -1;
}
