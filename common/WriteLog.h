// Size-capped text log written through per-thread blocks of line slots. At the cap a log with a
// time-stamped name starts the next file of its family and removes the oldest rotated ones
// beyond LogKeepFiles(); a fixed-name log goes back to the start of its file. The program, the SIP
// library and the media library each build this module in and hold their own instance.
#pragma once
#include "LogFamily.h"
#include "LogRepeat.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class LogVariant { Program, Sip, Media };

class TagWriteLog {
public:
    // Splits the name, opens the file and writes the first line straight to it.
    TagWriteLog(LogVariant variant, const std::string& fileName, uint32_t sizeCap,
                bool flushEveryLine, bool fixedName);
    ~TagWriteLog();
    TagWriteLog(const TagWriteLog&) = delete;
    TagWriteLog& operator=(const TagWriteLog&) = delete;

    // Puts one line into the calling thread's block (tag: SIP and media variants only). A line
    // repeated in a loop is written a few times per window and then counted (LogRepeatFilter).
    int Write(const char* text, const char* tag = nullptr);
    // Writes the waiting lines of every thread; lines written, or -1 when no file is open. Only
    // the blocks that got lines since the last flush are visited, so a flush costs the lines it
    // writes, not the threads that ever logged.
    int Flush();
    // A thread that ends: writes its waiting lines and gives back its block (a thread made for
    // one task, such as a compile, would leave one behind each time).
    void EndThread();
    std::string CurrentFileName() const;

    struct Params {
        int slots;
        int slotBytes;
        int textOffset;
        const char* separator;
    };

private:
    struct Block;
    void Open();
    void Put(const char* text);
    Block* BlockOfThisThread();
    // Lists a block that holds a line no flush has taken yet (once until a flush takes it).
    void Queue(Block* b);
    void FillSlot(char* slot, const char* text, const char* tag) const;
    // The slot of the block's line number line.
    char* SlotOf(Block& b, uint32_t line) const;
    int WriteLine(const char* text, const char* tag);

    const LogVariant variant_;
    const Params params_;
    const uint64_t serial_;  // tells this log from others in the threads' block caches
    mutable std::mutex lock_;
    FILE* fp_ = nullptr;
    unsigned long filePos_ = 0;  // where the next byte goes
    std::map<uint32_t, std::unique_ptr<Block>> blocks_;
    // Blocks with lines waiting, in the order their first waiting line came; queueLock_ is held
    // only to add to it or take it whole, never while the file is written.
    std::mutex queueLock_;
    std::vector<Block*> queued_;
    std::vector<Block*> flushing_;  // the taken list, under lock_
    uint32_t sizeCap_;
    bool flushEveryLine_;
    bool fixedName_;
    LogFamily family_;  // base name and extension (the whole name in fixed-name mode)
    std::string current_;
    LogRepeatFilter repeats_;
};

// Formats the line prefix time "%d-%02d-%02d %02d:%02d:%02d.%03d" of now (local time).
std::string LogTimeNow();
// The same into out (cap bytes, at least 24); its length. A thread works the local date and time
// out once a second (the C library's conversion takes a process-wide lock).
int LogTimeNow(char* out, size_t cap);
// The local time as "yyyymmdd hh:mm:ss.mmm" (the database drivers' log stamp) into out, which
// holds kTimeStampSize bytes; returns its length.
constexpr int kTimeStampSize = 32;
int TimeStampText(char* out);
