#include "Notice.h"

#include "TermText.h"

#include <mutex>

namespace plat {

namespace {
std::mutex g_mu;
NoticeSink g_sink;
}  // namespace

void ShowNotice(const std::string& text, const std::string& caption) {
    // A box breaks its lines at a lone carriage return; the terminal needs a newline there.
    std::string line = caption + ": ";
    for (size_t i = 0; i < text.size(); ++i) {
        const bool lone = text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n');
        if (text[i] != '\r' || lone) line += lone ? '\n' : text[i];
    }
    WriteTerminal(stderr, line + "\n");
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
