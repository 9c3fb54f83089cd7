/*
 * Publishes one SIP log through an atomic pointer: racing openers keep a single instance, and a
 * switch at 0 opens none.
 */
#include "SipLog.h"

std::atomic<TagWriteLog*> g_sipLog{nullptr};
std::atomic<int> g_sipLogSwitch{1};

void OpenSipLog() {
    if (g_sipLog.load() || g_sipLogSwitch.load() <= 0) return;
    auto* log = new TagWriteLog(LogVariant::Sip, kSipLogFile, kSipLogCap, true, false);
    TagWriteLog* none = nullptr;
    if (!g_sipLog.compare_exchange_strong(none, log)) delete log;
}

void CloseSipLog() { delete g_sipLog.exchange(nullptr); }
