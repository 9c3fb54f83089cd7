#include "LineExchange.h"

#include "TelBasic.h"
#include "TelDrive.h"

#include <atomic>
#include <functional>
#include <mutex>

namespace {

std::atomic<TagTelDrive*> g_drive{nullptr};

// Guards the exchange member of every line's resources while it is read or made.
std::mutex& MakeLock(const void* res) {
    static std::mutex locks[16];
    return locks[std::hash<const void*>()(res) % 16];
}

std::shared_ptr<LineExchange> SharedOf(TagTelBasic* flow) {
    LineResources* res = flow ? flow->Resources() : nullptr;
    if (!res) return nullptr;
    std::lock_guard<std::mutex> lk(MakeLock(res));
    if (!res->exchange) res->exchange = std::make_shared<LineExchange>();
    return res->exchange;
}

}  // namespace

void SetLineTable(TagTelDrive* drive) { g_drive.store(drive); }
TagTelDrive* LineTable() { return g_drive.load(); }

int LineTableCount() {
    TagTelDrive* d = g_drive.load();
    return d ? d->linesCount : 0;
}

LineExchange* OwnExchange(TagTelBasic* flow) { return SharedOf(flow).get(); }

std::shared_ptr<LineExchange> LineExchangeOf(int line, int* err) {
    TagTelDrive* d = g_drive.load();
    TagTelLine* l = d && line >= 0 && line < d->linesCount ? d->Line(line) : nullptr;
    if (!l) {
        *err = -2;
        return nullptr;
    }
    std::shared_lock<std::shared_mutex> use(l->flowUse);
    TagTelBasic* flow = l->pBasic.load();
    if (!flow) {
        *err = -3;
        return nullptr;
    }
    *err = 0;
    return SharedOf(flow);
}
