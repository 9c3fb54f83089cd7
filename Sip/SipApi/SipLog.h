// The SIP stack's log lines (tag, text). The driver points the sink at the library's log when
// it opens it; until then lines are dropped.
#pragma once
#include <string>

using SipLogSink = void (*)(const char* tag, const char* text);
void SetSipLogSink(SipLogSink sink);
void SipLog(const char* tag, const std::string& text);
