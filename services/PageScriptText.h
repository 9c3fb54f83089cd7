// The page-script scanner: a page (text with script blocks between "<%" and "%>") cut into its
// literal pieces and script blocks, and the flow script that prints the pieces by number from
// the line's shared variable _RawHtml and runs the blocks between them.
#pragma once
#include <string>
#include <string_view>
#include <vector>

struct PagePart {
    bool script = false;       // a script block (else a literal piece)
    std::string text;          // without the "<%" and "%>"
    bool closed = true;        // a script block that ended with "%>"
};

// The parts in page order: a literal piece before every block and one after the last closed
// block (either possibly empty). Inside a block, "%>" ends it only outside double-quoted strings
// (a backslash-quote pair never ends one), "//" line comments and "/*" block comments; a block
// without its "%>" runs to the end of the page. The page ends at its first NUL byte.
std::vector<PagePart> ScanPage(std::string_view page);

// The flow script of the parts: the fixed preamble that fetches _RawHtml, _GET, _POST and
// _COOKIE from the line's shared variables, "Print(_RawHtml[n]);" for literal piece n, each
// block verbatim, and "return(0);". pieces gets the literal pieces' texts by number.
std::string PageScriptOf(const std::vector<PagePart>& parts, std::vector<std::string>& pieces);
