// The line manager's counters for the window and "GetSysInfo(".
#include "TelDrive.h"

#include <ctime>

namespace {

enum { kOutside, kInside, kVir, kIp };

// Counts the lines in service that pass the filter into the groups of their line type.
template <class Filter>
void CountByGroup(const TagTelDrive& d, Filter pass, int (&g)[4]) {
    g[0] = g[1] = g[2] = g[3] = 0;
    for (int n = 0; n < d.linesCount; ++n) {
        TagTelLine* l = d.Line(n);
        if (!l || !l->pCall || !pass(*l->pCall)) continue;
        const int t = l->pCall->LineType();
        if (t == 1 || t == 4) ++g[kOutside];
        else if (t == 2) ++g[kInside];
        else if (t == 0) ++g[kVir];
        else if (t >= 5) ++g[kIp];
    }
}

int PutGroups(const int (&g)[4], int* outside, int* inside, int* vir, int* ip) {
    if (outside) *outside = g[kOutside];
    if (inside) *inside = g[kInside];
    if (vir) *vir = g[kVir];
    if (ip) *ip = g[kIp];
    return g[kOutside] + g[kInside] + g[kVir] + g[kIp];
}

}  // namespace

int TagTelDrive::CountLinesByType(int* outside, int* inside, int* vir, int* ip) const {
    int g[4];
    CountByGroup(*this, [](const TagLineCall&) { return true; }, g);
    return PutGroups(g, outside, inside, vir, ip);
}

int TagTelDrive::CountTalkingLines(int* outside, int* inside, int* vir, int* ip) const {
    int g[4];
    CountByGroup(*this, [](const TagLineCall& c) { return c.CallState() == 1; }, g);
    return PutGroups(g, outside, inside, vir, ip);
}

int TagTelDrive::CountDiallingLines(int* outside, int* ip) const {
    int g[4];
    CountByGroup(*this, [](const TagLineCall& c) { return c.CallState() == 0; }, g);
    g[kInside] = g[kVir] = 0;   // only the outside and IP groups dial
    return PutGroups(g, outside, nullptr, nullptr, ip);
}

namespace {
// The call object of a line in service that has a flow; null otherwise.
TagLineCall* CallWithFlow(const TagTelDrive& d, int line) {
    if (d.status != 0 || line < 0 || line >= d.linesCount) return nullptr;
    TagTelLine* l = d.Line(line);
    if (!l || !l->pBasic.load() || !l->pCall) return nullptr;
    return l->pCall.get();
}
}  // namespace

bool TagTelDrive::GetTalkTime(int line, int* seconds, long long* startTime) const {
    TagLineCall* c = CallWithFlow(*this, line);
    if (!c || c->CallState() != 1) return false;
    const long long start = c->talkStartTime;
    if (seconds) *seconds = static_cast<int>(static_cast<long long>(std::time(nullptr)) - start);
    if (startTime) *startTime = start;
    return true;
}

int TagTelDrive::GetBlockState(int line) const {
    TagLineCall* c = CallWithFlow(*this, line);
    return c ? c->blocked : -1;
}
