#include "SipLog.h"

#include <atomic>

namespace {
std::atomic<SipLogSink> g_sink{nullptr};
}

void SetSipLogSink(SipLogSink sink) { g_sink.store(sink); }

void SipLog(const char* tag, const std::string& text) {
    if (SipLogSink s = g_sink.load()) s(tag, text.c_str());
}
