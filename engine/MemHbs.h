// In-memory caches: the text of flow-script files (one for the program) and voice files held
// whole in memory (one for the program, one per flow). Handed-out buffers are shared, so they stay
// valid while used even when the cache is cleared meanwhile.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TagMemHbs {
public:
    // The cached text of a script, or null (empty path, missing or empty file). With checkDate
    // the file's stamp is compared with the cached copy and a changed file is read again.
    std::shared_ptr<const std::string> Get(const std::string& path, bool checkDate);
    void Clear();
    size_t Size();

private:
    struct FileBuffNode {
        uint32_t stamp = 1;
        std::shared_ptr<const std::string> text;
    };
    std::mutex lock_;
    std::map<std::string, FileBuffNode> files_;
};

TagMemHbs& MemHbs();

// Last-write date (high 16 bits) and time (low 16 bits) in the packed two-second form; 0 when
// the file is missing or not a regular file.
uint32_t FileStamp(const std::string& path);

class TagMemVocs {
public:
    using Entry = std::shared_ptr<const std::vector<char>>;
    // Bytes now held; -1 empty path; -2 already held, unreadable or empty.
    int Load(const std::string& path);
    void Unload(const std::string& path);
    void UnloadAll();
    Entry Find(const std::string& path);

private:
    std::mutex lock_;
    std::map<std::string, Entry> vocs_;
};

// The program-wide voice cache.
TagMemVocs& GlobalMemVocs();
