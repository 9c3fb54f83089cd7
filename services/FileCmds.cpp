/*
 * Moves, copies, lists and measures files, and reports disk space and process memory into script
 * variables. Paths are resolved first; listing and length go through SearchFiles, while moving
 * tries a rename and falls back to CopyFileBytes between file systems. Failures inside the helpers
 * travel as errno values and become command results only in the Run methods. The one state kept
 * between calls is the peak of private memory, shared by all threads.
 */
#include "FileCmds.h"

#include "FileName.h"
#include "FileSearch.h"
#include "MapObject.h"
#include "WinError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {
constexpr int kBadTarget = -4;

void PutText(TagVar* v, const std::string& text) { v->SetStrLen(text.data(), text.size()); }

// Writes value under key n of a map variable (made a map first); a read-only variable is skipped.
void PutItem(TagVar* map, int32_t n, const TagVar& value) {
    if (map->readOnly || !map->EnsureMap()) return;
    TagVar key;
    key.SetInt(n);
    map->UpdateItem(key, [&](TagVar& item) { item.Assign(value); });
}

// Moves a file between file systems: a copy, then the source removed.
int MoveAcross(const std::string& from, const std::string& to) {
    // lstat looks at a link itself, so a symbolic link, like a folder, is not regular and the move
    // ends with EXDEV instead of copying what the link points to. The source is removed only after
    // the copy succeeded; if that removal fails, both files exist and its errno is returned.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EXDEV;
    int err = CopyFileBytes(from, to);
    if (err != 0) return err;
    if (::unlink(from.c_str()) != 0) return errno;
    return 0;
}
}  // namespace

int CopyFileBytes(const std::string& source, const std::string& target) {
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st;
    // Folders and special files are turned away before the target is opened, since opening it
    // truncates it.
    int statErr = ::fstat(in, &st) != 0 ? errno : S_ISDIR(st.st_mode) ? EISDIR : !S_ISREG(st.st_mode) ? EINVAL : 0;
    if (statErr != 0) {
        ::close(in);
        return statErr;
    }
    struct stat dst;
    if (::stat(target.c_str(), &dst) == 0 && dst.st_dev == st.st_dev && dst.st_ino == st.st_ino) {
        // Truncating the target would empty the source.
        ::close(in);
        return EBUSY;
    }
    int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { err = errno; break; }
        if (n == 0) break;
        for (ssize_t off = 0; off < n;) {
            // A write may take fewer bytes than asked, so the loop goes on from off until the
            // whole piece is out.
            ssize_t w = ::write(out, buf + off, n - off);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) { err = errno; break; }
            off += w;
        }
        if (err) break;
    }
    if (!err) {
        // Set after the last write, which would otherwise renew the modification time. The result
        // is not checked: a copy whose times could not be set still counts as done.
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }
    // Some file systems report a failed write only at close, so its result counts, but an earlier
    // error is kept.
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    return err;
}

// The type of the second argument picks the action: text is the new path, the integer 0 deletes
// the file, and 1 creates it empty or truncates it. Other values give kBadTarget.
int TagFileMove::Run() {
    TagVar* path = a_[0].get();
    TagVar* target = a_[1].get();
    std::string from = plat::ResolvePath(path->StrView());
    if (target->type == kVarStr) {
        std::string to = plat::ResolvePath(target->StrView());
        int err = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        if (err == EXDEV) err = MoveAcross(from, to);
        // ENOENT can come from a missing source or a missing target folder; looking at the source
        // again tells which path the error belongs to.
        if (err == ENOENT) {
            struct stat st;
            return WinErrorFromErrno(err, ::lstat(from.c_str(), &st) != 0 ? from : to);
        }
        return WinErrorFromErrno(err, to);
    }
    if (target->type != kVarInt) return kBadTarget;
    if (target->intVal == 0) return ::unlink(from.c_str()) == 0 ? 0 : WinErrorFromErrno(errno, from);
    if (target->intVal == 1) {
        int fd = ::open(from.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return WinErrorFromErrno(errno, from);
        ::close(fd);
        return 0;
    }
    return kBadTarget;
}

int TagFileCopy::Run() {
    if (a_[0]->type != kVarStr || a_[1]->type != kVarStr) return kBadTarget;
    int err = CopyFileBytes(plat::ResolvePath(a_[0]->StrView()), plat::ResolvePath(a_[1]->StrView()));
    return err == 0 ? 0 : kBadTarget;
}

int TagFileLenTime::Run() {
    if (a_[0]->type != kVarStr) return -1;
    // With a wildcard this is the first match in name order, as SearchFiles sorts before it cuts
    // the list to one.
    std::vector<FoundFile> found = SearchFiles(a_[0]->StrView(), 1);
    if (found.empty()) return -2;
    a_[1]->SetInt(SizeToInt(found[0].size));
    PutText(a_[2].get(), FileTimeText(found[0].mtime));
    return 0;
}

int TagGetFileList::Run() {
    if (a_[0]->type != kVarStr) return -1;
    std::vector<FoundFile> found = SearchFiles(a_[0]->StrView());
    int32_t n = 0;
    // The three maps share the key n, counted from 0, so name, size and time of one file stand
    // under the same number. A read-only map is passed over without changing the count returned.
    for (const FoundFile& f : found) {
        TagVar name, size, time;
        PutText(&name, f.name);
        size.SetInt(SizeToInt(f.size));
        PutText(&time, FileTimeText(f.mtime));
        PutItem(a_[1].get(), n, name);
        PutItem(a_[2].get(), n, size);
        PutItem(a_[3].get(), n, time);
        if (++n == INT32_MAX) break;
    }
    return n;
}

int TagGetDiskSpace::Run() {
    std::string folder = ".";
    if (a_[0]->type == kVarStr && a_[0]->Length() > 0) folder = plat::ResolvePath(a_[0]->StrView());
    struct statvfs vf;
    if (::statvfs(folder.c_str(), &vf) != 0) {
        a_[1]->SetInt(0);
        a_[2]->SetInt(0);
        return 0;
    }
    // Multiplied in 64 bits before the shift to whole megabytes: 1000000 blocks of 4096 bytes are
    // 4096000000 bytes, reported as 3906.
    auto mb = [](uint64_t blocks, uint64_t size) { return SizeToInt((int64_t)((blocks * size) >> 20)); };
    a_[1]->SetInt(mb(vf.f_blocks, vf.f_frsize));
    a_[2]->SetInt(mb(vf.f_bfree, vf.f_frsize));
    return 1;
}

namespace {
// The kB figure of a "Name:   123 kB" line of /proc/self/status; -1 when absent.
int64_t StatusKb(const std::string& text, const char* key) {
    // The keys passed in start with a line feed, so they match only at the start of a line.
    // strtoll skips the blanks before the figure and stops at " kB".
    size_t p = text.find(key);
    if (p == std::string::npos) return -1;
    return std::strtoll(text.c_str() + p + std::strlen(key), nullptr, 10);
}

// Highest private figure seen by calls of TagGetMemInfo; growth between two calls goes unnoticed.
std::atomic<int64_t> g_peakPrivateKb{0};
}  // namespace

int TagGetMemInfo::Run() {
    std::string text;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        std::fclose(f);
    }
    int64_t ws = std::max<int64_t>(StatusKb(text, "\nVmRSS:"), 0);
    int64_t peakWs = std::max<int64_t>(StatusKb(text, "\nVmHWM:"), ws);
    // Private memory the process has committed: its data, heap, stacks and anonymous mappings.
    int64_t priv = std::max<int64_t>(StatusKb(text, "\nVmData:"), 0);
    int64_t peak = g_peakPrivateKb.load();
    // A failed exchange reloads peak, so the loop ends once another thread has stored a figure at
    // least as high.
    while (priv > peak && !g_peakPrivateKb.compare_exchange_weak(peak, priv)) {
    }
    // After a successful exchange peak still holds the old value: with 100 stored and priv 150,
    // this line makes it 150.
    peak = std::max(peak, priv);
    a_[0]->SetInt(SizeToInt(ws));
    a_[1]->SetInt(SizeToInt(peakWs));
    a_[2]->SetInt(SizeToInt(priv));
    a_[3]->SetInt(SizeToInt(peak));
    return SizeToInt(ws);
}
