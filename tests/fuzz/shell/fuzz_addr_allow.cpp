// An allow-list parsed from any text: no crash, and a list that parses allows each plain address
// it names.
#include "AddrAllow.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string bad;
    auto list = AddrAllow::Parse(text, &bad);
    if (!list) return 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = text.substr(pos, comma - pos);
        pos = comma + 1;
        while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
        while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(0, 1);
        if (!entry.empty() && entry.find('/') == std::string::npos && !list->Allows(entry)) std::abort();
    }
    list->Allows("127.0.0.1");
    return 0;
}
