#include "Notice.h"

#include "TermText.h"

#include <mutex>

namespace plat {

namespace {
std::mutex g_mu;
NoticeSink g_sink;
}  // namespace

void ShowNotice(const std::string& text, const std::string& caption) {
    WriteTerminal(stderr, caption + ": " + text + "\n");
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
