/*
 * Converts UTF-8 text to GBK through a mutex-guarded cache that never erases, so returned
 * references outlive later rehashes of the map.
 */
#include "EngineText.h"

#include "TextConv.h"

#include <mutex>
#include <unordered_map>

const std::string& GbkText(std::string_view utf8) {
    static std::mutex lock;
    static std::unordered_map<std::string, std::string> cache;
    std::lock_guard<std::mutex> g(lock);
    auto it = cache.find(std::string(utf8));
    if (it != cache.end()) return it->second;
    auto res = cache.emplace(std::string(utf8), plat::Utf8ToGbk(utf8));
    return res.first->second;
}
