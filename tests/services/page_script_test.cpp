// The page-script converter: where blocks start and end, what a converted page prints when it
// runs as a line's page, and the command's results.
#include "ServicesTestUtil.h"
#include "LineCommands.h"
#include "LineExchange.h"
#include "PageScript.h"
#include "PageScriptText.h"

#include <utility>
#include <vector>

namespace {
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

using Fields = std::vector<std::pair<std::string, std::string>>;

// What the web server stores in the line's shared variables before a request's page runs:
// each non-empty field set goes in as a map by field name.
struct Request {
    Fields get, post, cookie;
    const TagVar* raw = nullptr;   // pieces stored in place of the converter's
};

TagVar Text(const std::string& s) {
    TagVar v;
    v.SetStrLen(s.data(), s.size());
    return v;
}

class PageRunTest : public ScratchDir {
protected:
    static void SetUpTestSuite() { BindLineCommands(); }

    // Converts the page, then runs its script as line 1's main flow with the pieces and the
    // request's fields in the line's shared variables; returns what the page printed.
    std::string Serve(const std::string& page, const Request& req = {}) {
        WriteBytes("page.pls", page);
        TagVar pieces;
        std::string error;
        EXPECT_EQ(ConvertPageScript("page.pls", "page.hbs", &pieces, error), 0) << error;
        MemHbs().Clear();
        auto f = std::make_unique<TagTelBasic>("page.hbs", 1, &call_, nullptr);
        EXPECT_EQ(f->initRet, 0) << Report();
        if (f->initRet != 0) return std::string();
        SetLoneLine(1, f.get());
        TagShareMem& share = OwnExchange(f.get())->share;
        share.Set(Text("_RawHtml"), req.raw ? *req.raw : pieces);
        const std::pair<const char*, const Fields*> sets[] = {
            {"_GET", &req.get}, {"_POST", &req.post}, {"_COOKIE", &req.cookie}};
        for (const auto& [name, fields] : sets) {
            if (fields->empty()) continue;
            TagVar map;
            map.EnsureMap();
            for (const auto& [key, value] : *fields) {
                const TagVar v = Text(value);
                map.UpdateItem(Text(key), [&](TagVar& item) { item.Assign(v); });
            }
            share.Set(Text(name), map);
        }
        f->run.runOnce = true;
        f->RunFlow();
        SetLoneLine(1, nullptr);
        f.reset();
        return ReadUtf8("_stdout1.txt");
    }
};

TEST_F(PageRunTest, PagePrintsItsTextAndTheRequestFieldsInOrder) {
    Request req;
    req.get = {{"name", "Ann"}, {"id", "7"}};
    req.post = {{"pin", "1234"}};
    req.cookie = {{"sid", "s-9"}};
    EXPECT_EQ(Serve("<h1>Hi <% Print(\"\" + _GET[\"name\"]);\n%>!</h1>\n"
                    "<p>id=<%Print(\"\" + _GET[\"id\"]);\n%>, pin=<%\nPrint(\"\" + _POST[\"pin\"]);\n%>"
                    ", sid=<% Print(\"\" + _COOKIE[\"sid\"]);\n%></p>",
                    req),
              "<h1>Hi Ann!</h1>\n<p>id=7, pin=1234, sid=s-9</p>");
}

TEST_F(PageRunTest, BlocksRunAsScriptAndTextComesOutAsWritten) {
    struct Case {
        const char* page;
        const char* printed;
    } cases[] = {
        {"<p>no blocks</p>\n", "<p>no blocks</p>\n"},
        // A script line ends inside its block: the text after "%>" is printed from a line of
        // its own.
        {"a<% n = 2;\n%>b<%%>c<% Print(\"\" + (n + 3));\n%>d", "abc5d"},
        {"<%\nPrint(\"first\");\n%>", "first"},
        // A block closed on its statement's own line, with or without a trailing comment.
        {"a<% n = 2; %>b<% Print(\"\" + n); %>c", "ab2c"},
        {"[<% Print(\"x\"); /* %> */ %>]", "[x]"},
        // "%>" inside a string or a comment does not end the block.
        {"[<% Print(\"%>\"); // %>\n/* %> */\n%>]", "[%>]"},
        // Page text that looks like script is printed as it stands.
        {"x = \"1\"; Print(\"no\");", "x = \"1\"; Print(\"no\");"},
    };
    for (const Case& c : cases) EXPECT_EQ(Serve(c.page), c.printed) << c.page;
}

TEST_F(PageRunTest, RawTextOfTheLineIsWhatThePageReads) {
    // The page prints the pieces the line's _RawHtml holds, so a server that stores other
    // pieces for the same script gets those printed.
    TagVar other;
    other.EnsureMap();
    for (int n = 0; n < 2; ++n) {
        TagVar key;
        key.SetInt(n);
        const TagVar v = Text(n ? "second" : "first-");
        other.UpdateItem(key, [&](TagVar& item) { item.Assign(v); });
    }
    Request req;
    req.raw = &other;
    EXPECT_EQ(Serve("A<%\n%>B", req), "first-second");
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
    // The script file is written in text mode: its lines end in CR LF.
    const std::string script = ReadBytes("page.hbs");
    ASSERT_FALSE(script.empty());
    for (size_t i = script.find('\n'); i != std::string::npos; i = script.find('\n', i + 1))
        EXPECT_TRUE(i > 0 && script[i - 1] == '\r') << i;
}
}  // namespace
