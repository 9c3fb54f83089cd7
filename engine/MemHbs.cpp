/*
 * Reads files whole into memory and keeps them in maps keyed by the path as passed in, each map
 * under its own mutex. A request for script text loads the file on a miss, whereas voice data must
 * be put in by Load before Find can return it.
 */
#include "MemHbs.h"

#include "CommandGlobals.h"

#include "FileName.h"
#include "ProgramLog.h"

#include <cstdio>
#include <ctime>
#include <sys/stat.h>

std::shared_ptr<void> MakeScriptCache() { return std::make_shared<TagMemHbs>(); }

std::shared_ptr<void> MakeMemVocs() { return std::make_shared<TagMemVocs>(); }

TagMemHbs& MemHbs() { return CommandGlobalRef<TagMemHbs>(CommandGlobal::ScriptCache); }

TagMemVocs& GlobalMemVocs() { return CommandGlobalRef<TagMemVocs>(CommandGlobal::MemVocs); }

// Packs local time: years from 1980, month and day above hours, minutes and halved seconds.
// 10:20:30 gives 10 << 11 | 20 << 5 | 15 = 21135 in the low half. Month and day start at 1, so a
// real file never yields 0.
uint32_t FileStamp(const std::string& path) {
    struct stat st;
    if (::stat(plat::ResolvePath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    struct tm tmv;
    time_t t = st.st_mtime;
    localtime_r(&t, &tmv);
    uint32_t date = (uint32_t)(((tmv.tm_year - 80) & 0x7f) << 9 | (tmv.tm_mon + 1) << 5 | tmv.tm_mday);
    uint32_t tod = (uint32_t)(tmv.tm_hour << 11 | tmv.tm_min << 5 | tmv.tm_sec / 2);
    return date << 16 | tod;
}

namespace {
bool ReadWhole(const std::string& path, std::string& out) {
    FILE* f = std::fopen(plat::ResolvePath(path).c_str(), "rb");
    if (!f) return false;
    char buf[8192];
    size_t n;
    out.clear();
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return true;
}
}  // namespace

std::shared_ptr<const std::string> TagMemHbs::Get(const std::string& path, bool checkDate) {
    if (path.empty()) return nullptr;
    // Marks a copy read without a date check. No real stamp equals 1, since its month bits are not
    // all zero, so a later checked call reads the file again.
    uint32_t stamp = 1;
    if (checkDate) {
        // Taken before the read, so a write in between leaves the older stamp with the text and a
        // later checked call can notice the change.
        stamp = FileStamp(path);
        if (stamp == 0) return nullptr;
    }
    std::lock_guard<std::mutex> g(lock_);
    auto it = files_.find(path);
    if (it != files_.end()) {
        if (!checkDate || it->second.stamp == stamp) return it->second.text;
        files_.erase(it);
    }
    auto text = std::make_shared<std::string>();
    if (!ReadWhole(path, *text) || text->empty()) return nullptr;
    files_[path] = FileBuffNode{stamp, text};
    return text;
}

void TagMemHbs::Clear() {
    std::lock_guard<std::mutex> g(lock_);
    files_.clear();
}

size_t TagMemHbs::Size() {
    std::lock_guard<std::mutex> g(lock_);
    return files_.size();
}

int TagMemVocs::Load(const std::string& path) {
    if (path.empty()) return -1;
    std::lock_guard<std::mutex> g(lock_);
    // A held path is refused without touching the file; Unload it first to load a newer version.
    if (vocs_.count(path)) return -2;
    FILE* f = std::fopen(plat::ResolvePath(path).c_str(), "rb");
    if (!f) {
        LogMsgAlways((" LoadVocFile() error : " + path).c_str());
        return -2;
    }
    auto data = std::make_shared<std::vector<char>>();
    char buf[2048];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
    std::fclose(f);
    if (data->empty()) return -2;
    vocs_[path] = data;
    return (int)data->size();
}

void TagMemVocs::Unload(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    vocs_.erase(path);
}

void TagMemVocs::UnloadAll() {
    std::lock_guard<std::mutex> g(lock_);
    vocs_.clear();
}

TagMemVocs::Entry TagMemVocs::Find(const std::string& path) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = vocs_.find(path);
    return it == vocs_.end() ? nullptr : it->second;
}
