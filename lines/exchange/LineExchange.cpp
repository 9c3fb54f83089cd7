/*
 * Finds the exchange, meaning the queues and record, of a line's flow, either for the flow itself
 * or for another line. Lines come from the table set by SetLineTable or, while none is set, from a
 * single lone line. Exchanges are made on first use under a lock, and both ways in lead to the
 * same object.
 */
#include "LineExchange.h"

#include "TelBasic.h"
#include "TelDrive.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace {

std::atomic<TagTelDrive*> g_drive{nullptr};

struct LoneLine {
    std::mutex lock;
    int line = -1;
    TagTelBasic* flow = nullptr;
};
LoneLine& Lone() {
    static LoneLine lone;
    return lone;
}

// Guards the exchange member of every line's resources while it is read or made.
std::mutex& MakeLock(const void* res) {
    // Locks are picked by address, so two lines may share one and merely wait for each other.
    static std::mutex locks[16];
    return locks[std::hash<const void*>()(res) % 16];
}

std::shared_ptr<LineExchange> SharedOf(TagTelBasic* flow) {
    LineResources* res = flow ? flow->Resources() : nullptr;
    if (!res) return nullptr;
    std::lock_guard<std::mutex> lk(MakeLock(res));
    if (!res->exchange) {
        res->exchange = std::make_shared<LineExchange>();
        // Published only once fully built; the release pairs with the acquire in OwnExchange,
        // which can then skip the lock.
        res->ownExchange.store(res->exchange.get(), std::memory_order_release);
    }
    return res->exchange;
}

}  // namespace

void SetLineTable(TagTelDrive* drive) { g_drive.store(drive); }
TagTelDrive* LineTable() { return g_drive.load(); }

// A null flow takes the lone line away again.
void SetLoneLine(int line, TagTelBasic* flow) {
    LoneLine& lone = Lone();
    std::lock_guard<std::mutex> lk(lone.lock);
    lone.line = flow ? line : -1;
    lone.flow = flow;
}

int LineTableCount() {
    if (TagTelDrive* d = g_drive.load()) return d->linesCount;
    LoneLine& lone = Lone();
    std::lock_guard<std::mutex> lk(lone.lock);
    return lone.line + 1;
}

LineExchange* OwnExchange(TagTelBasic* flow) {
    LineResources* res = flow ? flow->Resources() : nullptr;
    if (LineExchange* own = res ? res->ownExchange.load(std::memory_order_acquire) : nullptr) return own;
    return SharedOf(flow).get();
}

std::shared_ptr<LineExchange> LineExchangeOf(int line, int* err) {
    TagTelDrive* d = g_drive.load();
    if (!d) {
        LoneLine& lone = Lone();
        std::lock_guard<std::mutex> lk(lone.lock);
        *err = line >= 0 && line == lone.line ? 0 : line >= 0 && line < lone.line ? -3 : -2;
        return *err == 0 ? SharedOf(lone.flow) : nullptr;
    }
    TagTelLine* l = line >= 0 && line < d->linesCount ? d->Line(line) : nullptr;
    if (!l) {
        *err = -2;
        return nullptr;
    }
    // Held until the exchange is fetched, so the flow cannot be taken away meanwhile; afterwards
    // the returned pointer keeps the exchange alive by itself.
    std::shared_lock<std::shared_mutex> use(l->flowUse);
    TagTelBasic* flow = l->pBasic.load();
    if (!flow) {
        *err = -3;
        return nullptr;
    }
    *err = 0;
    return SharedOf(flow);
}
