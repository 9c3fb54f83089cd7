// The library's own daily log: one line per call, appended to YYYY-MM-DDMsrpLog.txt in the log
// folder ("log" under the current folder unless set; the folder is not created). No buffering, no
// size cap: one open per line.
#pragma once
#include <string>
#include <string_view>

namespace msrp {

// Sets the log folder; empty restores "log".
void SetMsrpLogDir(const std::string& dir);

void WriteMsrpLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WriteMsrpLogText(std::string_view text);

}  // namespace msrp
