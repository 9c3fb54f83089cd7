#include "EngineLog.h"

#include <cstdarg>
#include <cstdio>

void MediaLog(const char* tag, const char* fmt, ...) {
    if (!MediaLogOpen()) return;
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    WriteMediaLog(text, tag);
}
