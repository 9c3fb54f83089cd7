// Log lines of the stack's pieces go to the SIP library's log (tag, text).
#pragma once
#include <string>

#include "SipLog.h"

inline void SipLogLine(const char* tag, const std::string& text) { WriteSipLog(tag, text.c_str()); }
