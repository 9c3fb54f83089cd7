// The page-script converter: where blocks start and end, the generated script, and the
// command's results.
#include "ServicesTestUtil.h"
#include "PageScriptText.h"

namespace {
const std::string kPreamble =
    "_RawHtml = 0;\n"
    "GetShareMem(_lineNo, \"_RawHtml\", _RawHtml);\n"
    "_GET = 0;\n"
    "GetShareMem(_lineNo, \"_GET\", _GET);\n"
    "_POST = 0;\n"
    "GetShareMem(_lineNo, \"_POST\", _POST);\n"
    "_COOKIE = 0;\n"
    "GetShareMem(_lineNo, \"_COOKIE\", _COOKIE);\n";

// The parts written compactly: literal pieces as [text], blocks as {text} ({text~ unclosed).
std::string Describe(const std::vector<PagePart>& parts) {
    std::string s;
    for (const PagePart& p : parts) s += (p.script ? "{" : "[") + p.text + (p.script ? (p.closed ? "}" : "~") : "]");
    return s;
}

TEST(PageScan, BlocksEndOnlyOutsideStringsAndComments) {
    struct Case {
        std::string page;
        const char* parts;
    } cases[] = {
        {"<p>plain</p>", "[<p>plain</p>]"},
        {"", "[]"},
        {"<%a=1;%>", "[]{a=1;}[]"},
        {"x<%a%>y<%b%>z", "[x]{a}[y]{b}[z]"},
        {"<%s=\"%>\";%>t", "[]{s=\"%>\";}[t]"},
        {"<%s=\"a\\\"%>\";%>t", "[]{s=\"a\\\"%>\";}[t]"},
        {"<%a; // %> no\nb;%>t", "[]{a; // %> no\nb;}[t]"},
        {"<%a; /* %> */ b;%>t", "[]{a; /* %> */ b;}[t]"},
        {"<%/*/ %> */%>t", "[]{/*/ }[ */%>t]"},
        {"<%x\\\"%>t", "[]{x\\\"}[t]"},
        {"a<%open", "[a]{open~"},
        {"%> <% %>", "[%> ]{ }[]"},
        {std::string("a\0<%b%>", 7), "[a]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Describe(ScanPage(c.page)), c.parts) << c.page;
}

TEST(PageScan, ScriptPrintsPiecesByNumberAndCopiesBlocks) {
    std::vector<std::string> pieces{"stale"};
    std::string script = PageScriptOf(ScanPage("<h1><%x = 1;\n%></h1>"), pieces);
    EXPECT_EQ(script, kPreamble + "Print(_RawHtml[0]);\nx = 1;\nPrint(_RawHtml[1]);\nreturn(0);\n");
    EXPECT_EQ(pieces, (std::vector<std::string>{"<h1>", "</h1>"}));
}

using PageScriptTest = ScratchDir;

TEST_F(PageScriptTest, CommandWritesTheScriptAndMapOrReportsWhyNot) {
    WriteBytes("page.pls", "<b>\r\n<% n = 2; %>\r\n</b>");
    WriteBytes("empty.pls", "");
    std::string out = Run(R"(
m = 0;
m[5] = "kept";
r = PlsToHbs("page.pls", "page.hbs", m);
Print("" + r + ":" + m[0] + "|" + m[1] + "|" + m[5] + ";");
r = PlsToHbs(7, "x.hbs", m);
Print("" + r + ";");
r = PlsToHbs("missing.pls", "x.hbs", m);
Print("" + r + ";");
r = PlsToHbs("empty.pls", "x.hbs", m);
Print("" + r + ";");
r = PlsToHbs("page.pls", "nodir/x.hbs", m);
Print("" + r + ";");
)");
    EXPECT_EQ(out, "0:<b>\n|\n</b>|kept;-1;Open error-1;Read error-2;Open Out-File error-3;");
    // The script file is written in text mode, so its lines end in CR LF.
    std::string want = kPreamble + "Print(_RawHtml[0]);\n n = 2; Print(_RawHtml[1]);\nreturn(0);\n";
    std::string crlf;
    for (char c : want) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(ReadBytes("page.hbs"), crlf);
}
}  // namespace
