/*
 * Cuts a page into literal pieces and script blocks in one forward pass, then joins them into a
 * flow script. Literal text is not copied into the script: it goes to pieces, and the script
 * refers to it by index.
 */
#include "PageScriptText.h"

// "a<%b%>c" gives literal "a", block "b" and literal "c"; "<%b%>" gives an empty literal on both
// sides of the block.
std::vector<PagePart> ScanPage(std::string_view page) {
    size_t nul = page.find('\0');
    if (nul != std::string_view::npos) page = page.substr(0, nul);
    std::vector<PagePart> parts;
    const size_t n = page.size();
    size_t pieceStart = 0, blockStart = 0;
    bool inBlock = false, inString = false, lineComment = false, blockComment = false;
    size_t i = 0;
    while (i < n) {
        const char c = page[i];
        // At the last byte next is NUL, so no two-character mark can match past the end.
        const char next = i + 1 < n ? page[i + 1] : '\0';
        if (!inBlock) {
            if (c == '<' && next == '%') {
                parts.push_back({false, std::string(page.substr(pieceStart, i - pieceStart)), true});
                inBlock = true;
                inString = lineComment = blockComment = false;
                i += 2;
                blockStart = i;
            } else {
                ++i;
            }
            continue;
        }
        // The order of these tests matters: while a comment is open, quotes and "%>" are plain
        // text, so a "%>" behind "//" does not end the block until a line end has closed the
        // comment.
        if (lineComment) {
            if (c == '\n') lineComment = false;
            ++i;
        } else if (blockComment) {
            if (c == '*' && next == '/') {
                blockComment = false;
                i += 2;
            } else {
                ++i;
            }
        } else if (!inString && c == '/' && next == '/') {
            lineComment = true;
            i += 2;
        } else if (!inString && c == '/' && next == '*') {
            // The star may also close the comment: "/*/" opens and closes one.
            blockComment = true;
            i += 1;
        } else if (c == '\\' && next == '"') {
            // Both characters are passed together, so this quote does not toggle inString.
            i += 2;
        } else if (c == '"') {
            inString = !inString;
            ++i;
        } else if (!inString && c == '%' && next == '>') {
            parts.push_back({true, std::string(page.substr(blockStart, i - blockStart)), true});
            inBlock = false;
            i += 2;
            pieceStart = i;
        } else {
            ++i;
        }
    }
    // A block left open takes the rest of the page, and no literal piece follows it.
    if (inBlock) parts.push_back({true, std::string(page.substr(blockStart)), false});
    else parts.push_back({false, std::string(page.substr(pieceStart)), true});
    return parts;
}

std::string PageScriptOf(const std::vector<PagePart>& parts, std::vector<std::string>& pieces) {
    std::string s =
        "_RawHtml = 0;\n"
        "GetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
        "_GET = 0;\n"
        "GetShareMem(_lineNo, \"_GET\", _GET);\n"
        "_POST = 0;\n"
        "GetShareMem(_lineNo, \"_POST\", _POST);\n"
        "_COOKIE = 0;\n"
        "GetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";
    pieces.clear();
    for (const PagePart& p : parts) {
        if (p.script) {
            // A block closed on the line of its last statement ("<% n = 2; %>text") would put
            // the next piece's Print on that line, where the compiler takes no second statement
            // and a trailing comment would swallow it: such a block gets the line end it lacks.
            s += p.text;
            if (!p.text.empty() && p.text.back() != '\n') s += '\n';
        } else {
            // The size before the push is the new piece's index, so the first literal is
            // _RawHtml[0]. Empty pieces are numbered too.
            s += "Print(_RawHtml[" + std::to_string(pieces.size()) + "]);\n";
            pieces.push_back(p.text);
        }
    }
    s += "return(0);\n";
    return s;
}
