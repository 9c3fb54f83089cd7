// The library's own daily log: one line per call, appended to log/YYYY-MM-DDMsrpLog.txt in the
// current folder (the folder is not created). No buffering, no size cap: one open per line.
#pragma once
#include <string_view>

namespace msrp {

void WriteMsrpLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WriteMsrpLogText(std::string_view text);

}  // namespace msrp
