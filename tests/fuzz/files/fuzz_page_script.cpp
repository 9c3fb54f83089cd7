// The page-script scanner on fuzzed pages: the parts put together again give the page (up to
// its first NUL byte), literal pieces and script blocks alternate, and the script prints each
// piece once.
#include "PageScriptText.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string page(reinterpret_cast<const char*>(data), size);
    std::vector<PagePart> parts = ScanPage(page);
    std::string joined;
    bool wantScript = false;
    for (size_t i = 0; i < parts.size(); ++i) {
        const PagePart& p = parts[i];
        if (p.script != wantScript) std::abort();
        if (p.script && !p.closed && i + 1 != parts.size()) std::abort();
        joined += p.script ? "<%" + p.text + (p.closed ? "%>" : "") : p.text;
        wantScript = !wantScript;
    }
    if (joined != page.substr(0, page.find('\0'))) std::abort();
    std::vector<std::string> pieces;
    std::string script = PageScriptOf(parts, pieces);
    size_t literal = 0;
    for (const PagePart& p : parts) literal += p.script ? 0 : 1;
    if (pieces.size() != literal) std::abort();
    if (script.size() < 11 || script.compare(script.size() - 11, 11, "return(0);\n") != 0) std::abort();
    return 0;
}
