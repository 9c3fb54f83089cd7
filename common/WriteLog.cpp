#include "WriteLog.h"

#include "FileName.h"
#include "LogFamily.h"
#include "Thread.h"

#include <climits>
#include <cstring>
#include <ctime>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Slot layouts of the three variants: byte 0 of a slot is unused (the used flags live beside
// the slots as atomics), the prefix starts at byte 1, the text at textOffset.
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
}  // namespace

std::string LogTimeNow() {
    tm lt{};
    const int ms = LocalNow(lt);
    char b[40];
    snprintf(b, sizeof b, "%d-%02d-%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
    return b;
}

int TimeStampText(char* out) {
    tm lt{};
    const int ms = LocalNow(lt);
    return snprintf(out, kTimeStampSize, "%d%02d%02d %02d:%02d:%02d.%03d", lt.tm_year + 1900, lt.tm_mon + 1,
                    lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ms);
}

struct TagWriteLog::Block {
    Block(int slots, int bytes)
        : data(new char[size_t(slots) * bytes]()), used(new std::atomic<uint8_t>[slots]) {
        for (int i = 0; i < slots; ++i) used[i].store(0, std::memory_order_relaxed);
    }
    std::unique_ptr<char[]> data;
    std::unique_ptr<std::atomic<uint8_t>[]> used;
    std::atomic<int> next{0};  // the owning thread's next slot
};

static TagWriteLog::Params ParamsOf(LogVariant v);

TagWriteLog::TagWriteLog(LogVariant variant, const std::string& fileName, uint32_t sizeCap,
                         bool flushEveryLine, bool fixedName)
    : variant_(variant),
      params_(ParamsOf(variant)),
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
            fputs(variant_ == LogVariant::Sip ? "\r\nSystem Start...\r\n" : "\nSystem Start...\n", fp_);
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
    // The files this log rotated out before, in this run or earlier ones: the oldest go.
    if (!fixedName_) family_.Prune(current_, LogKeepFiles());
}

TagWriteLog::Block* TagWriteLog::BlockOfThisThread() {
    uint32_t tid = plat::CurrentThreadId();
    std::lock_guard<std::mutex> lk(lock_);
    auto& b = blocks_[tid];
    if (!b) b = std::make_unique<Block>(params_.slots, params_.slotBytes);
    return b.get();
}

void TagWriteLog::FillSlot(char* slot, const char* text, const char* tag) const {
    if (!text) text = "";
    const int off = params_.textOffset;
    snprintf(slot + 1, off - 1, "%s 0x%x%s", LogTimeNow().c_str(), plat::CurrentThreadId(),
             params_.separator);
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
    const int slots = params_.slots;
    // The thread fills its slots in order, so a flush (which writes them in slot order) keeps
    // the thread's lines in order. When the slot before the cursor is free again, a flush has
    // taken every waiting line (it clears in slot order), and filling starts over at slot 0.
    int i = b->next.load(std::memory_order_relaxed);
    if (i > 0 && !b->used[i - 1].load(std::memory_order_acquire)) i = 0;
    if (i == slots) {
        Flush();
        i = 0;
        if (b->used[0].load(std::memory_order_acquire)) {
            // The file is not open, so nothing cleared the block: overwrite slot 0 under the
            // lock so no flush reads it half-written.
            std::lock_guard<std::mutex> lk(lock_);
            FillSlot(b->data.get(), text, tag);
            return 0;
        }
    }
    FillSlot(b->data.get() + size_t(i) * params_.slotBytes, text, tag);
    b->used[i].store(1, std::memory_order_release);
    b->next.store(i + 1, std::memory_order_relaxed);
    if (flushEveryLine_) Flush();
    return 0;
}

void TagWriteLog::EndThread() {
    const uint32_t tid = plat::CurrentThreadId();
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (blocks_.find(tid) == blocks_.end()) return;
    }
    Flush();
    std::lock_guard<std::mutex> lk(lock_);
    blocks_.erase(tid);
}

int TagWriteLog::Flush() {
    std::lock_guard<std::mutex> lk(lock_);
    if (!fp_) return -1;
    int count = 0;
    const char* tail = variant_ == LogVariant::Sip ? "" : "]\n";
    for (auto& [tid, b] : blocks_) {
        for (int i = 0; i < params_.slots; ++i) {
            if (!b->used[i].load(std::memory_order_acquire)) continue;
            const char* slot = b->data.get() + size_t(i) * params_.slotBytes;
            fputs(slot + 1, fp_);
            fputs(slot + params_.textOffset, fp_);
            fputs(tail, fp_);
            b->used[i].store(0, std::memory_order_release);
            ++count;
        }
    }
    if (count > 0) {
        fflush(fp_);
        if (sizeCap_ != 0 && static_cast<unsigned long>(ftell(fp_)) > sizeCap_) {
            if (fixedName_)
                fseek(fp_, 0, SEEK_SET);
            else
                Open();
        }
    }
    return count;
}
