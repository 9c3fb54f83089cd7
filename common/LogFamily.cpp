#include "LogFamily.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::atomic<int> g_keepFiles{kDefaultLogKeepFiles};
std::atomic<time_t (*)()> g_wallClock{nullptr};

std::string FileStamp(LogStamp style) {
    time_t (*clock)() = g_wallClock.load(std::memory_order_relaxed);
    time_t t = clock ? clock() : time(nullptr);
    tm lt{};
    localtime_r(&t, &lt);
    char b[32];
    if (style == LogStamp::Day)
        snprintf(b, sizeof b, "%d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    else
        snprintf(b, sizeof b, "%d%02d%02d_%02d%02d%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                 lt.tm_hour, lt.tm_min, lt.tm_sec);
    return b;
}

bool Digits(const std::string& s, size_t from, size_t n) {
    if (n == 0 || from + n > s.size()) return false;
    for (size_t i = from; i < from + n; ++i)
        if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// The order of a family member: its stamp and counter (0 without one).
struct Member {
    std::string name, stamp;
    unsigned long counter;
};

// Reads "yyyymmdd_hhmmss" or "yyyy-mm-dd", then "_n" or nothing, into m; false for any other
// text. A day's file without counter, the one written last that day, orders after its numbered ones.
bool ParseStamp(const std::string& mid, LogStamp style, Member& m) {
    size_t n;
    if (style == LogStamp::Day) {
        n = 10;
        if (mid.size() < n || !Digits(mid, 0, 4) || mid[4] != '-' || !Digits(mid, 5, 2) || mid[7] != '-' ||
            !Digits(mid, 8, 2))
            return false;
    } else {
        n = 15;
        if (mid.size() < n || !Digits(mid, 0, 8) || mid[8] != '_' || !Digits(mid, 9, 6)) return false;
    }
    m.stamp = mid.substr(0, n);
    m.counter = style == LogStamp::Day ? ULONG_MAX : 0;
    if (mid.size() == n) return true;
    if (mid[n] != '_' || mid.size() > n + 1 + 8 || !Digits(mid, n + 1, mid.size() - n - 1)) return false;
    m.counter = std::stoul(mid.substr(n + 1));
    return true;
}

}  // namespace

void SetLogKeepFiles(int count) {
    g_keepFiles.store(std::clamp(count, 0, kMaxLogKeepFiles), std::memory_order_relaxed);
}

int LogKeepFiles() { return g_keepFiles.load(std::memory_order_relaxed); }

void SetLogFileClock(time_t (*now)()) { g_wallClock.store(now, std::memory_order_relaxed); }

LogFamily::LogFamily(std::string base, std::string ext, LogStamp stamp)
    : base_(std::move(base)), ext_(std::move(ext)), style_(stamp) {}

LogFamily LogFamily::OfFile(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return LogFamily(path, {});
    return LogFamily(path.substr(0, dot), path.substr(dot));
}

std::string LogFamily::NextName() {
    const std::string stamp = FileStamp(style_);
    if (stamp == lastStamp_) return base_ + stamp + "_" + std::to_string(++stampCount_) + ext_;
    lastStamp_ = stamp;
    stampCount_ = 0;
    return base_ + stamp + ext_;
}

std::string LogFamily::StampedName() const { return base_ + FileStamp(style_) + ext_; }

std::vector<std::string> LogFamily::Files() const {
    const size_t slash = base_.rfind('/');
    const std::string dirPart = slash == std::string::npos ? std::string() : base_.substr(0, slash + 1);
    const std::string prefix = base_.substr(dirPart.size());
    std::vector<Member> found;
    std::error_code ec;
    fs::directory_iterator it(dirPart.empty() ? fs::path(".") : fs::path(dirPart), ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() < prefix.size() + ext_.size() || name.compare(0, prefix.size(), prefix) != 0 ||
            name.compare(name.size() - ext_.size(), ext_.size(), ext_) != 0)
            continue;
        Member m;
        if (!ParseStamp(name.substr(prefix.size(), name.size() - prefix.size() - ext_.size()), style_, m))
            continue;
        std::error_code fe;
        if (!it->is_regular_file(fe)) continue;
        m.name = dirPart + name;
        found.push_back(std::move(m));
    }
    std::sort(found.begin(), found.end(), [](const Member& a, const Member& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.counter < b.counter;
    });
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& m : found) names.push_back(std::move(m.name));
    return names;
}

int LogFamily::Prune(const std::string& current, int keep) const {
    if (base_.empty()) return 0;
    std::vector<std::string> files = Files();
    files.erase(std::remove(files.begin(), files.end(), current), files.end());
    int removed = 0;
    const size_t allowed = static_cast<size_t>(std::max(keep, 0));
    for (size_t i = 0; i + allowed < files.size(); ++i)
        if (::unlink(files[i].c_str()) == 0) ++removed;
    return removed;
}

bool LogFamily::Retire(const std::string& live, int keep) {
    // A name taken by an earlier run of the same second is skipped, never overwritten; a name
    // whose state cannot be learned counts as taken.
    auto taken = [](const std::string& name) {
        std::error_code ec;
        return fs::exists(name, ec) || ec;
    };
    std::string to = NextName();
    for (int tries = 0; taken(to) && tries < 10000; ++tries) to = NextName();
    if (taken(to) || !MoveLogFile(live, to)) return false;
    Prune(std::string(), keep);
    return true;
}

bool MoveLogFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    FILE* in = fopen(from.c_str(), "rb");
    if (!in) return false;
    FILE* out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char buf[65536];
    size_t n;
    bool ok = true;
    while ((n = fread(buf, 1, sizeof buf, in)) > 0)
        if (fwrite(buf, 1, n, out) != n) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    if (ok) ::unlink(from.c_str());
    return ok;
}
