#include "WavCache.h"

#include <map>
#include <mutex>
#include <tuple>

#include <sys/stat.h>

namespace media {
namespace {

struct FileKey {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    time_t mtimeSec = 0;
    long mtimeNsec = 0;
    time_t ctimeSec = 0;
    long ctimeNsec = 0;

    bool operator<(const FileKey& o) const {
        return std::tie(path, dev, ino, size, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec) <
               std::tie(o.path, o.dev, o.ino, o.size, o.mtimeSec, o.mtimeNsec, o.ctimeSec, o.ctimeNsec);
    }
    bool operator==(const FileKey& o) const { return !(*this < o) && !(o < *this); }
};

// Only a regular file has a key: anything else is loaded (and refused) as it comes.
bool KeyOf(const std::string& path, FileKey& key) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    key.path = path;
    key.dev = st.st_dev;
    key.ino = st.st_ino;
    key.size = st.st_size;
    key.mtimeSec = st.st_mtim.tv_sec;
    key.mtimeNsec = st.st_mtim.tv_nsec;
    key.ctimeSec = st.st_ctim.tv_sec;
    key.ctimeNsec = st.st_ctim.tv_nsec;
    return true;
}

struct Cache {
    std::mutex lock;
    std::map<FileKey, std::weak_ptr<const WavAudio>> files;

    void DropExpired() {
        for (auto it = files.begin(); it != files.end();) it = it->second.expired() ? files.erase(it) : std::next(it);
    }
};

Cache& TheCache() {
    static Cache* cache = new Cache;  // never destroyed: players may outlive static destruction
    return *cache;
}

}  // namespace

std::shared_ptr<const WavAudio> LoadWavShared(const std::string& path) {
    Cache& c = TheCache();
    FileKey before;
    const bool keyed = KeyOf(path, before);
    if (keyed) {
        std::lock_guard<std::mutex> g(c.lock);
        auto it = c.files.find(before);
        if (it != c.files.end()) {
            if (auto held = it->second.lock()) return held;
        }
    }
    auto loaded = std::make_shared<const WavAudio>(LoadWavFile(path));
    if (!keyed || !loaded->Playable()) return loaded;
    // A file that changed while it was read is not shared: what was read may be neither version.
    FileKey after;
    if (!KeyOf(path, after) || !(after == before)) return loaded;
    std::lock_guard<std::mutex> g(c.lock);
    c.DropExpired();
    auto& slot = c.files[before];
    if (auto held = slot.lock()) return held;  // another player loaded it meanwhile
    slot = loaded;
    return loaded;
}

size_t SharedWavCount() {
    Cache& c = TheCache();
    std::lock_guard<std::mutex> g(c.lock);
    c.DropExpired();
    return c.files.size();
}

}  // namespace media
