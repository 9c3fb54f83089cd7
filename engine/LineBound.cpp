#include "LineBound.h"

#include <cstring>

namespace {
// The keywords whose factories act on the compiling line ("StartTimer(" its timers,
// "DllFunction(" its plug-in table, "InterLineServer(" its exchange, "RunLine(" its compile
// settings) or whose command writes the line's command list at run time ("RunLine(").
constexpr const char* kLineBoundKeywords[] = {"StartTimer(", "DllFunction(", "InterLineServer(", "RunLine("};
}  // namespace

bool KeywordBindsLine(const char* keyword) {
    for (const char* k : kLineBoundKeywords)
        if (std::strcmp(k, keyword) == 0) return true;
    return false;
}
