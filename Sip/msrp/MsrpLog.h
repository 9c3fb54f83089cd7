// The library's own daily log: one line per call, appended to YYYY-MM-DDMsrpLog.txt in the log
// folder ("log" under the current folder unless set; the folder is not created). No buffering:
// one open per line. A day's file that reaches kMsrpLogCap becomes YYYY-MM-DD_nMsrpLog.txt, and
// of the daily files and those only the newest LogKeepFiles() stay besides the one being written.
#pragma once
#include <string>
#include <string_view>

namespace msrp {

constexpr unsigned long kMsrpLogCap = 9000000;

// Sets the log folder; empty restores "log".
void SetMsrpLogDir(const std::string& dir);

void WriteMsrpLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void WriteMsrpLogText(std::string_view text);

}  // namespace msrp
