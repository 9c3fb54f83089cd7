/*
 * Keeps a process-wide, mutex-guarded pool of texts with holder counts, where Hold adds a holder
 * and Drop erases the text when the last one goes.
 */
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

const std::string* SourceText::Hold(const std::string& text) {
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.holders.try_emplace(text, 0).first;
    ++it->second;
    // Map keys keep their address through rehashing, so the pointer stays valid until the entry is
    // erased.
    return &it->first;
}

void SourceText::Drop(const std::string* text) {
    if (!text) return;
    Pool& p = SharedPool();
    std::lock_guard<std::mutex> g(p.lock);
    auto it = p.holders.find(*text);
    if (it != p.holders.end() && --it->second == 0) p.holders.erase(it);
}

SourceText& SourceText::operator=(const std::string& text) {
    const std::string* old = text_;
    // Holds before dropping: text may be the very pooled copy that old points to.
    text_ = Hold(text);
    Drop(old);
    return *this;
}

void SourceText::Release() {
    Drop(text_);
    text_ = nullptr;
}
