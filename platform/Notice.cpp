#include "Notice.h"

#include <cstdio>
#include <mutex>

namespace plat {

namespace {
std::mutex g_mu;
NoticeSink g_sink;
}  // namespace

void ShowNotice(const std::string& text, const std::string& caption) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    NoticeSink sink;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        sink = g_sink;
    }
    if (sink) sink(text, caption);
}

void SetNoticeSink(NoticeSink sink) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_sink = std::move(sink);
}

}  // namespace plat
