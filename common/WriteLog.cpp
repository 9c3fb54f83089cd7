#include "WriteLog.h"

#include "FileName.h"
#include "LogFamily.h"
#include "Thread.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Slot layouts of the three variants: byte 0 of a slot is unused (which lines wait is counted
// beside the slots), the prefix starts at byte 1, the text at textOffset.
constexpr int kProgTextMax = 127;
constexpr int kSipTagMax = 49;
constexpr int kSipTextMax = 1300;
constexpr int kMediaTagMax = 29;
constexpr int kMediaFieldMax = 227;

// Copies the tag, cut to max characters, and ":" to f; the bytes written (0 without a tag).
size_t PutTag(char* f, const char* tag, size_t max) {
    if (!tag || !*tag) return 0;
    size_t n = strnlen(tag, max);
    memcpy(f, tag, n);
    f[n] = ':';
    return n + 1;
}

}  // namespace

namespace {
// Local time now and its milliseconds.
int LocalNow(tm& lt) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    time_t s = tv.tv_sec;
    localtime_r(&s, &lt);
    return static_cast<int>(tv.tv_usec / 1000);
}

// Each log this process makes gets a number of its own, never given again: a thread's cached
// block of a log that is gone is never taken for a later log's at the same address.
std::atomic<uint64_t> g_logSerials{0};

// The blocks a thread found last, by log number; a thread writes to few logs (the program's, the
// SIP and media libraries' each build their own copy of this module).
struct CachedBlock {
    uint64_t serial = 0;
    void* block = nullptr;
};
constexpr int kCachedBlocks = 4;
thread_local CachedBlock t_blocks[kCachedBlocks];
thread_local int t_nextCached = 0;

void* CachedBlockOf(uint64_t serial) {
    for (const CachedBlock& c : t_blocks)
        if (c.serial == serial) return c.block;
    return nullptr;
}

void CacheBlock(uint64_t serial, void* block) {
    CachedBlock& c = t_blocks[t_nextCached];
    t_nextCached = (t_nextCached + 1) % kCachedBlocks;
    c.serial = serial;
    c.block = block;
}

void ForgetCachedBlock(uint64_t serial) {
    for (CachedBlock& c : t_blocks)
        if (c.serial == serial) c = CachedBlock();
}
}  // namespace

int LogTimeNow(char* out, size_t cap) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    thread_local time_t second = -1;
    thread_local char secondText[64];
    if (tv.tv_sec != second) {
        tm lt{};
        localtime_r(&tv.tv_sec, &lt);
        snprintf(secondText, sizeof secondText, "%d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
                 lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
        second = tv.tv_sec;
    }
    return snprintf(out, cap, "%s.%03d", secondText, static_cast<int>(tv.tv_usec / 1000));
}

std::string LogTimeNow() {
    char b[40];
    LogTimeNow(b, sizeof b);
    return b;
}

int TimeStampText(char* out) {
    tm lt{};
    const int ms = LocalNow(lt);
    return snprintf(out, kTimeStampSize, "%d%02d%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1,
                    lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

// A thread's slots, used as a ring: line k of the thread goes into slot k % slots. Only the
// thread counts its lines put in, only a flush (under the log's lock) those written out, so the
// thread never writes over a line that waits, and a flush writes the lines in their order even
// while the thread goes on filling the slots behind it.
struct TagWriteLog::Block {
    Block(int slots, int bytes) : data(new char[size_t(slots) * bytes]()) {}
    std::unique_ptr<char[]> data;
    std::atomic<uint32_t> put{0};    // lines put in so far (wrapping)
    std::atomic<uint32_t> taken{0};  // lines written out so far (wrapping)
    // In the log's queue, or taken by a flush that has not yet read its count of lines put in.
    std::atomic<bool> queued{false};
};

static TagWriteLog::Params ParamsOf(LogVariant v);

TagWriteLog::TagWriteLog(LogVariant variant, const std::string& fileName, uint32_t sizeCap,
                         bool flushEveryLine, bool fixedName)
    : variant_(variant),
      params_(ParamsOf(variant)),
      serial_(g_logSerials.fetch_add(1) + 1),
      sizeCap_(sizeCap),
      flushEveryLine_(flushEveryLine),
      fixedName_(fixedName) {
    // Windows-style names ("log\\HbrSipLog.txt") and GBK names reach the file system through
    // the one path helper.
    const std::string name = fileName.empty() ? std::string() : plat::ResolvePath(fileName);
    if (!name.empty()) {
        family_ = fixedName_ ? LogFamily(name, {}) : LogFamily::OfFile(name);
        std::lock_guard<std::mutex> lk(lock_);
        Open();
        if (fp_) {
            Put(variant_ == LogVariant::Sip ? "\r\nSystem Start...\r\n" : "\nSystem Start...\n");
            fflush(fp_);
        }
    }
}

static TagWriteLog::Params ParamsOf(LogVariant v) {
    switch (v) {
        case LogVariant::Sip:
            // One slot holds the longest line: a prefix of up to 37 characters (eight-digit thread
            // id), tag part (52), 1300 characters, CR LF and the terminator.
            return {5, 1400, 40, " : "};
        case LogVariant::Media:
            return {40, 296, 38, " ["};
        case LogVariant::Program:
        default:
            return {40, 174, 46, " ["};
    }
}

TagWriteLog::~TagWriteLog() {
    for (const std::string& line : repeats_.Pending()) WriteLine(line.c_str(), nullptr);
    Flush();
    std::lock_guard<std::mutex> lk(lock_);
    if (fp_) {
        fputs(variant_ == LogVariant::Sip ? "System Closed.\r\n" : "System Closed.\n", fp_);
        fclose(fp_);
        fp_ = nullptr;
    }
}

std::string TagWriteLog::CurrentFileName() const {
    std::lock_guard<std::mutex> lk(lock_);
    return current_;
}

// Called with lock_ held.
void TagWriteLog::Open() {
    if (fp_) {
        fclose(fp_);
        fp_ = nullptr;
    }
    if (family_.base().empty()) return;
    // Two rotations within one second would name the same file again and empty it: the family
    // gives the later ones of that second a counter ("_1", "_2", ...).
    const std::string name = fixedName_ ? family_.base() : family_.NextName();
    current_ = name;
    const bool sip = variant_ == LogVariant::Sip;
    fp_ = fopen(current_.c_str(), sip ? "wb" : "r+");
    if (fp_ && !sip) fseek(fp_, 0, SEEK_END);
    if (sizeCap_ != 0) {
        unsigned long pos = fp_ ? static_cast<unsigned long>(ftell(fp_)) : ULONG_MAX;
        if (pos > sizeCap_) {
            if (fp_) {
                fclose(fp_);
                fp_ = nullptr;
            }
            if (fixedName_) MoveLogFile(current_, family_.base() + ".bak");
            fp_ = fopen(current_.c_str(), sip ? "wb" : "w");
        }
    } else if (!fp_) {
        // Without a cap a missing file is created as well (otherwise it would never open).
        fp_ = fopen(current_.c_str(), sip ? "wb" : "w");
    }
    filePos_ = fp_ ? static_cast<unsigned long>(ftell(fp_)) : 0;
    // The files this log rotated out before, in this run or earlier ones: the oldest go.
    if (!fixedName_) family_.Prune(current_, LogKeepFiles());
}

// Called with lock_ held and the file open. The write position is counted here rather than asked
// of the stream after each flush (a system call under the lock for every line flushed at once).
void TagWriteLog::Put(const char* text) {
    const size_t n = strlen(text);
    fwrite(text, 1, n, fp_);
    filePos_ += n;
}

TagWriteLog::Block* TagWriteLog::BlockOfThisThread() {
    // A block lives until its thread ends it or the log goes, so a thread keeps the pointer and
    // takes the lock (which a flush holds while it writes the file) only for its first line.
    if (void* cached = CachedBlockOf(serial_)) return static_cast<Block*>(cached);
    uint32_t tid = plat::CurrentThreadId();
    std::lock_guard<std::mutex> lk(lock_);
    auto& b = blocks_[tid];
    if (!b) b = std::make_unique<Block>(params_.slots, params_.slotBytes);
    CacheBlock(serial_, b.get());
    return b.get();
}

void TagWriteLog::Queue(Block* b) {
    // The line was counted in before this exchange, and a flush clears the flag with an
    // exchange before it reads the count: either this one finds the flag still set (and the
    // flush that clears it sees the line), or it lists the block again.
    if (b->queued.exchange(true, std::memory_order_acq_rel)) return;
    std::lock_guard<std::mutex> g(queueLock_);
    queued_.push_back(b);
}

void TagWriteLog::FillSlot(char* slot, const char* text, const char* tag) const {
    if (!text) text = "";
    const int off = params_.textOffset;
    char now[40];
    LogTimeNow(now, sizeof now);
    snprintf(slot + 1, off - 1, "%s 0x%x%s", now, plat::CurrentThreadId(), params_.separator);
    char* f = slot + off;
    switch (variant_) {
        case LogVariant::Program: {
            size_t n = strnlen(text, kProgTextMax);
            memcpy(f, text, n);
            f[n] = 0;
            break;
        }
        case LogVariant::Sip: {
            size_t p = PutTag(f, tag, kSipTagMax);
            if (p > 0) {
                size_t n = p - 1;
                bool ownLine = tag[0] == '-' || tag[0] == '<' || tag[0] == 'T' ||
                               (n > 1 && tag[1] == 'C') || (n > 2 && tag[2] == 'P');
                if (ownLine) {
                    f[p++] = '\r';
                    f[p++] = '\n';
                }
            }
            size_t n = strnlen(text, kSipTextMax);
            memcpy(f + p, text, n);
            p += n;
            f[p++] = '\r';
            f[p++] = '\n';
            f[p] = 0;
            break;
        }
        case LogVariant::Media: {
            size_t p = PutTag(f, tag, kMediaTagMax);
            size_t n = strnlen(text, kMediaFieldMax - p);
            memcpy(f + p, text, n);
            f[p + n] = 0;
            break;
        }
    }
}

int TagWriteLog::Write(const char* text, const char* tag) {
    std::string note;
    if (!repeats_.Admit(tag, text, note)) return 0;
    if (note.empty()) return WriteLine(text, tag);
    const std::string noted = std::string(text ? text : "") + note;
    return WriteLine(noted.c_str(), tag);
}

int TagWriteLog::WriteLine(const char* text, const char* tag) {
    Block* b = BlockOfThisThread();
    const uint32_t slots = static_cast<uint32_t>(params_.slots);
    const uint32_t put = b->put.load(std::memory_order_relaxed);
    if (put - b->taken.load(std::memory_order_acquire) >= slots) {
        Flush();
        if (put - b->taken.load(std::memory_order_acquire) >= slots) {
            // The file is not open, so no flush takes the block's lines: the newest one is
            // written over (under the lock, so no flush reads it half-written).
            std::lock_guard<std::mutex> lk(lock_);
            FillSlot(SlotOf(*b, put - 1), text, tag);
            return 0;
        }
    }
    FillSlot(SlotOf(*b, put), text, tag);
    b->put.store(put + 1, std::memory_order_release);
    Queue(b);
    if (flushEveryLine_) Flush();
    return 0;
}

char* TagWriteLog::SlotOf(Block& b, uint32_t line) const {
    return b.data.get() + size_t(line % static_cast<uint32_t>(params_.slots)) * size_t(params_.slotBytes);
}

void TagWriteLog::EndThread() {
    const uint32_t tid = plat::CurrentThreadId();
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (blocks_.find(tid) == blocks_.end()) return;
    }
    Flush();
    ForgetCachedBlock(serial_);
    std::lock_guard<std::mutex> lk(lock_);
    auto it = blocks_.find(tid);
    if (it == blocks_.end()) return;
    // Still listed only when the file is not open (no flush took the list): it goes from there too.
    {
        std::lock_guard<std::mutex> g(queueLock_);
        queued_.erase(std::remove(queued_.begin(), queued_.end(), it->second.get()), queued_.end());
    }
    blocks_.erase(it);
}

int TagWriteLog::Flush() {
    std::lock_guard<std::mutex> lk(lock_);
    if (!fp_) return -1;
    int count = 0;
    const char* tail = variant_ == LogVariant::Sip ? "" : "]\n";
    flushing_.clear();
    {
        std::lock_guard<std::mutex> g(queueLock_);
        flushing_.swap(queued_);
    }
    for (Block* b : flushing_) {
        b->queued.exchange(false, std::memory_order_acq_rel);
        const uint32_t put = b->put.load(std::memory_order_acquire);
        uint32_t line = b->taken.load(std::memory_order_relaxed);
        for (; line != put; ++line) {
            const char* slot = SlotOf(*b, line);
            Put(slot + 1);
            Put(slot + params_.textOffset);
            Put(tail);
            ++count;
        }
        // The thread may fill these slots again once it sees them taken.
        b->taken.store(put, std::memory_order_release);
    }
    if (count > 0) {
        fflush(fp_);
        if (sizeCap_ != 0 && filePos_ > sizeCap_) {
            if (fixedName_) {
                fseek(fp_, 0, SEEK_SET);
                filePos_ = 0;
            } else {
                Open();
            }
        }
    }
    return count;
}
