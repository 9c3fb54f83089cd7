/*
 * Appends text to files shared by path, which stay open between calls. One lock guards the map of
 * paths and each record has its own lock for its file, so a slow write does not keep the map
 * locked. Append finds or opens the record, writes and flushes its text, then sweeps out idle
 * files. Callers reach the shared object through Appender.
 */
#include "TextAppender.h"

#include "CommandGlobals.h"
#include "Clock.h"
#include "FileName.h"
#include "TextFile.h"

#include <atomic>
#include <cstdio>
#include <ctime>

struct TextAppender::Record {
    std::mutex lock;
    std::unique_ptr<TextFile> file;
    // Atomic because the sweep reads it under the map's lock while Append sets it under the
    // record's lock.
    std::atomic<int64_t> lastWriteMs{0};
};

const CommandGlobalMaker kAppenderMaker = SetCommandGlobalMaker(
    CommandGlobal::TxtAppend, [] { return std::shared_ptr<void>(std::make_shared<TextAppender>()); });

TextAppender& Appender() { return CommandGlobalRef<TextAppender>(CommandGlobal::TxtAppend); }

std::string AppendPrefix(int mode, int lineNo) {
    if (mode < 2) return std::string();
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm {};
    localtime_r(&ts.tv_sec, &tm);
    char buf[96];
    // Whole milliseconds, cut and not rounded: 987654321 ns gives 987.
    int ms = (int)(ts.tv_nsec / 1000000);
    if (mode == 2) {
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d : ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    } else {
        std::snprintf(buf, sizeof buf, "%d-%02d-%02d %02d:%02d:%02d.%03d [%d]: ", tm.tm_year + 1900, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, lineNo);
    }
    return buf;
}

int TextAppender::Append(const std::string& path, int lineNo, std::string_view text, int mode) {
    std::shared_ptr<Record> rec;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = files_.find(path);
        if (it == files_.end()) {
            rec = std::make_shared<Record>();
            // Opened under the map's lock, so two first appends to one path share a record. A
            // failed open leaves file null, and the record stays in the map.
            rec->file = TextFile::Open(plat::ResolvePath(path), "a");
            rec->lastWriteMs = plat::NowMs();
            files_.emplace(path, rec);
        } else {
            rec = it->second;
        }
    }
    int r = -1;
    {
        // Built before the record's lock is taken, which keeps the time under that lock short.
        std::string line = AppendPrefix(mode, lineNo);
        line.append(text);
        if (mode != 0) line.push_back('\n');
        std::lock_guard<std::mutex> g(rec->lock);
        if (rec->file) {
            r = rec->file->Write(line, true);
            rec->lastWriteMs = plat::NowMs();
        }
    }
    // Gives up this call's hold before the sweep, which skips records held outside the map. A
    // record whose open failed never renews its time, so it can be dropped here after 601000 ms.
    rec.reset();
    CloseIdle();
    return r;
}

int TextAppender::Close(const std::string& path) {
    // Declared before the guard on its lock, so the mutex is released before the record that
    // contains it can be destroyed.
    std::shared_ptr<Record> rec;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = files_.find(path);
        if (it == files_.end()) return -1;
        rec = std::move(it->second);
        files_.erase(it);
    }
    // A line being written finishes first; the file closes with the last holder.
    std::lock_guard<std::mutex> g(rec->lock);
    return 0;
}

int TextAppender::CloseIdle() {
    const int64_t now = plat::NowMs();
    int closed = 0;
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = files_.begin(); it != files_.end();) {
        Record& rec = *it->second;
        // Appends take their record under this lock, so a record only the map holds has no
        // write pending and none can start before it is gone.
        bool idle = it->second.use_count() == 1 && now - rec.lastWriteMs.load() >= kIdleSeconds * 1000;
        if (idle) {
            it = files_.erase(it);
            ++closed;
        } else {
            ++it;
        }
    }
    return closed;
}

size_t TextAppender::OpenCount() {
    std::lock_guard<std::mutex> g(lock_);
    return files_.size();
}
