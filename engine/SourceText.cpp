#include "SourceText.h"

#include <mutex>
#include <unordered_map>

namespace {
struct Pool {
    std::mutex lock;
    std::unordered_map<std::string, size_t> holders;   // text and its number of holders
};
Pool& SharedPool() {
    static Pool* pool = new Pool;   // outlives every flow, also static ones
    return *pool;
}
}  // namespace

const std::string& SourceText::Empty() {
    static const std::string empty;
    return empty;
}

SourceText& SourceText::operator=(const std::string& text) {
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.holders.try_emplace(text, 0).first;
    ++it->second;
    const std::string* old = text_;
    text_ = &it->first;
    if (old) {
        auto o = p.holders.find(*old);
        if (o != p.holders.end() && --o->second == 0) p.holders.erase(o);
    }
    return *this;
}

void SourceText::Release() {
    if (!text_) return;
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.holders.find(*text_);
    if (it != p.holders.end() && --it->second == 0) p.holders.erase(it);
    text_ = nullptr;
}
