/*
 * Publishes one media log through an atomic pointer; when two openers race, the loser deletes its
 * own unused instance.
 */
#include "MediaLog.h"

std::atomic<TagWriteLog*> g_mediaLog{nullptr};

void OpenMediaLog() {
    if (g_mediaLog.load()) return;
    auto* log = new TagWriteLog(LogVariant::Media, kMediaLogFile, kMediaLogCap, true, false);
    TagWriteLog* none = nullptr;
    if (!g_mediaLog.compare_exchange_strong(none, log)) delete log;
}

void CloseMediaLog() { delete g_mediaLog.exchange(nullptr); }
