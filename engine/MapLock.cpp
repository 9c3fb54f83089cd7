#include "MapLock.h"

#include <cstdio>
#include <cstdlib>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
long Membarrier(int cmd) { return syscall(__NR_membarrier, cmd, 0, 0); }
}  // namespace

bool TagMapLock::LeanAvailable() {
    static const bool available = [] {
        const long cmds = Membarrier(MEMBARRIER_CMD_QUERY);
        return cmds > 0 && (cmds & MEMBARRIER_CMD_PRIVATE_EXPEDITED) &&
               Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return available;
}

void TagMapLock::Withdraw() {
    lean_.store(0, std::memory_order_relaxed);
    // Every running thread of the process passes a full barrier: a leaning thread that went in
    // before it shows in_, one that goes in after it sees the lean gone.
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) {
        // Registered at start, so only a broken kernel gets here; going on could let two
        // threads into one map.
        std::perror("membarrier");
        std::abort();
    }
    for (unsigned turn = 0; in_.load(std::memory_order_acquire); ++turn) Pause(turn);
}
