/*
 * Keeps named values in a sorted map, filled by Load and written back whole by Save.
 */
#include "FormPos.h"

#include "RunCfg.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
}  // namespace

void TagMapCfg::Load() {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(fileName_.c_str(), "r"));
    if (!f) return;
    char buf[kCfgLineMax + 1];
    while (std::fgets(buf, sizeof buf, f.get())) {
        std::string line = CleanCfgLine(buf);
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The split is at the first '=', so a value may contain more of them.
        map_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

int TagMapCfg::Save() const {
    std::unique_ptr<FILE, FileCloser> f(std::fopen(fileName_.c_str(), "w"));
    if (!f) return -1;
    for (const auto& [k, v] : map_) std::fprintf(f.get(), "%s = %s\n", k.c_str(), v.c_str());
    return static_cast<int>(map_.size());
}

// A stored -1 looks like a missing key, and text that is no number gives 0, so callers test the
// sign or w <= 0.
int TagMapCfg::GetInt(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? -1 : std::atoi(it->second.c_str());
}

void TagMapCfg::SetInt(const std::string& key, int value) { map_[key] = std::to_string(value); }
