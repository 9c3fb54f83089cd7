#include <gtest/gtest.h>

#include <chrono>

#include "Oracle.h"
#include "RegexFuncs.h"

using namespace flowfn;

namespace {
using Groups = std::vector<std::optional<std::string>>;

std::string Repl(const std::string& pattern, const std::string& text, const std::string& repl, int64_t count = -1) {
    Regex re(pattern);
    EXPECT_TRUE(re.Ok()) << pattern;
    std::string out;
    EXPECT_EQ(EregReplace(re, text, repl, count, out), 1);
    return out;
}
}  // namespace

TEST(EregFn, FindsMatchAndGroups) {
    Regex re("([a-z]+)([0-9]+)");
    Groups g;
    EXPECT_EQ(EregFind(re, "abc123", 0, &g), 1);
    EXPECT_EQ(g, (Groups{"abc123", "abc", "123"}));
    Regex abc("abc");
    EXPECT_EQ(EregFind(abc, "abcabc", 3, nullptr), 4);
    EXPECT_EQ(EregFind(abc, "abcabc", 4, nullptr), 0);
    EXPECT_EQ(EregFind(abc, "abcabc", -1, nullptr), 0);
    EXPECT_EQ(EregFind(abc, "abcabc", 7, nullptr), 0);
    Regex empty("$");
    EXPECT_EQ(EregFind(empty, "abc", 3, nullptr), 4);  // the end itself is a place to match
    Regex opt("(x)?(b)");
    EXPECT_EQ(EregFind(opt, "ab", 0, &g), 2);
    EXPECT_EQ(g, (Groups{"b", std::nullopt, "b"}));
    Regex bin("\\x00\\xff");
    EXPECT_EQ(EregFind(bin, std::string("a\0\xff", 3), 0, nullptr), 2);  // bytes, NULs included
    EXPECT_FALSE(Regex("(").Ok());
    EXPECT_FALSE(Regex("a{2,1}").Ok());
}

TEST(EregFn, MatchesAndGroupsAgreeWithPythonRe) {
    struct Case {
        std::string text, pattern;
        int start;
    } cases[] = {
        {"abc123", "([a-z]+)([0-9]+)", 0},        {"abcabc", "abc", 3},
        {"x=1, y=22", "(\\w)=(\\d+)", 2},          {"foo.bar@example.com", "^([^@]+)@(.+)\\.(\\w+)$", 0},
        {"aaa", "a*?", 1},                         {"2024-03-05", "(?P<y>\\d{4})-(?P<m>\\d\\d)-(\\d\\d)", 0},
        {"abcd", "(?<=b)c", 0},                    {"AbC", "(?i)b(c)", 0},
        {"tel:\xb5\xe7\xbb\xb0", "[\\x80-\\xff]+", 0}, {"no digits", "\\d", 0},
        {"ab", "(a)|(b)", 1},                      {"line1\nline2", "^line(\\d)$", 3},
    };
    std::vector<oracle::Row> rows;
    for (const Case& c : cases) rows.push_back({c.text, c.pattern, std::to_string(c.start)});
    auto got = oracle::Run("python3", R"PY(
import re
for t, p, s in rows():
    m = re.compile(p).search(t, int(s))
    if not m:
        out('0')
    else:
        f = [str(m.start() + 1)]
        for i in range(0, (m.re.groups or 0) + 1):
            g = m.group(i)
            f.append(b'-' if g is None else b'+' + g)
        out(*f)
)PY", rows);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Case& c = cases[i];
        Regex re(c.pattern);
        ASSERT_TRUE(re.Ok()) << c.pattern;
        Groups g;
        int32_t pos = EregFind(re, c.text, c.start, &g);
        EXPECT_EQ(std::to_string(pos), got[i][0]) << c.pattern;
        if (pos == 0) continue;
        ASSERT_EQ(g.size() + 1, got[i].size()) << c.pattern;
        for (size_t k = 0; k < g.size(); ++k)
            EXPECT_EQ(g[k] ? "+" + *g[k] : "-", got[i][k + 1]) << c.pattern << " group " << k;
    }
}

TEST(EregSplitFn, AgreesWithPythonRe) {
    struct Case {
        std::string text, pattern;
    } cases[] = {
        {"a,b,,c", ","},      {"a1b22c333", "\\d+"},  {",a,", ","},      {"abc", "x"},
        {"abc", "x*"},        {"axbc", "x*"},         {"ab", "(?=b)|b"}, {"", ","},
        {"a  b\tc", "\\s+"}, {"aXbxc", "(?i)x"},     {"abc", ""},       {"a\x00" "b", "\\x00"},
    };
    std::vector<oracle::Row> rows;
    for (const Case& c : cases) rows.push_back({c.text, c.pattern});
    auto got = oracle::Run("python3", R"PY(
import re
for t, p in rows():
    out(*re.split(p, t))
)PY", rows);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        Regex re(cases[i].pattern);
        ASSERT_TRUE(re.Ok());
        std::vector<std::string> pieces;
        EXPECT_EQ(EregSplit(re, cases[i].text, pieces), (int)got[i].size());
        EXPECT_EQ(pieces, got[i]) << cases[i].pattern << " on " << cases[i].text;
    }
}

// $&, $` and $' (and numbered groups and $+) as Perl's s///g expands them.
TEST(EregReplFn, TokensAgreeWithPerl) {
    struct Case {
        std::string text, pattern, repl;
    } cases[] = {
        {"a-b", "([a-z])-([a-z])", "$2-$1"},
        {"abcabc", "b", "[$`|$&|$']"},
        {"hello world", "o", "<$&>"},
        {"abxd", "x*", "-"},
        {"aaa", "a", "$`"},
        {"one two", "(\\w+)", "$1$1"},
        {"k=v;x=", "(\\w)=(\\w)?", "[$+]"},
        {"abc", "", "."},
        {"abc", "$", "!$'!"},
        {"ab", "(a)|(b)", "<$+>"},
    };
    std::vector<oracle::Row> rows;
    for (const Case& c : cases) rows.push_back({c.text, c.pattern, c.repl});
    auto got = oracle::Run("perl", R"PL(
while (my ($t, $p, $r) = next_row()) {
  $t =~ s/$p/'"' . $r . '"'/gee;
  out($t);
}
)PL", rows);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Repl(cases[i].pattern, cases[i].text, cases[i].repl), got[i][0])
            << cases[i].pattern << " / " << cases[i].repl;
}

// Counted replacements and named groups, against python's re.sub with the same template.
TEST(EregReplFn, CountsAndNamedGroupsAgreeWithPython) {
    struct Case {
        std::string text, pattern, ours, python;
        int count;
    } cases[] = {
        {"a1b2c3", "\\d", "<$&>", "<\\g<0>>", -1},
        {"a1b2c3", "\\d", "<$&>", "<\\g<0>>", 1},
        {"a1b2c3", "\\d", "<$&>", "<\\g<0>>", 2},
        {"2024-03-05", "(?P<y>\\d+)-(?P<m>\\d+)-(?P<d>\\d+)", "${d}/${m}/${y}", "\\g<d>/\\g<m>/\\g<y>", -1},
        {"ab ab", "(?P<first>a)(b)", "${first}$2${first}", "\\g<first>\\g<2>\\g<first>", 1},
        {"xay", "(a)|(z)", "[$2]", "[\\g<2>]", -1},
        {"aaa", "a*?", "-", "-", -1},
    };
    std::vector<oracle::Row> rows;
    for (const Case& c : cases) rows.push_back({c.text, c.pattern, c.python, std::to_string(c.count < 0 ? 0 : c.count)});
    auto got = oracle::Run("python3", R"PY(
import re
for t, p, r, n in rows():
    out(re.sub(p, r, t, count=int(n)))
)PY", rows);
    ASSERT_EQ(got.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(Repl(cases[i].pattern, cases[i].text, cases[i].ours, cases[i].count), got[i][0])
            << cases[i].pattern << " / " << cases[i].ours;
}

TEST(EregReplFn, ExpanderEdges) {
    std::string twelve = "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)";
    struct Case {
        std::string pattern, text, repl, want;
    } cases[] = {
        {"(a)(b)", "ab", "$12", "a2"},                // 12 is no group: 1 and a literal 2
        {"(a)(b)", "ab", "$99", "$99"},               // no digit left: all literal
        {"(a)(b)", "ab", "$0|$00|$2", "ab|ab|b"},
        {twelve, "abcdefghijkl", "$1234", "l34"},      // at most three digits, then dropped back
        {twelve, "abcdefghijkl", "$10$0111", "jk1"},
        {"(?<n>a)", "a", "${n}${nope}${}${", "a${nope}${}${"},
        {"a", "a", "$", "$"},
        {"a", "a", "x$", "x$"},
        {"a", "a", "$$&", "$&"},
        {"a", "a", "$x$%$ ", "$x$%$ "},
        {"a", "ba", "$_", "bba"},
        {"(a)|(b)", "a", "$2.", "."},
        {"(x)?y", "y", "[$+]", "[]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Repl(c.pattern, c.text, c.repl), c.want) << c.repl;
    EXPECT_EQ(Repl("b", "abcb", "X", 0), "abcb");
}

TEST(EregReplFn, LimitsHoldForHostileInput) {
    // Replacing every byte of 1 MiB by the whole text would need a terabyte: refused.
    std::string big(1 << 20, 'a');
    Regex a("a");
    auto t0 = std::chrono::steady_clock::now();
    std::string out = "kept";
    EXPECT_EQ(EregReplace(a, big, "$_", -1, out), 0);
    EXPECT_EQ(out, "kept");
    // Catastrophic backtracking and deep recursion stop at a limit, which is no "no match".
    Regex evil("(a+)+$");
    std::string text = std::string(40, 'a') + "b";
    std::string abab;
    for (int i = 0; i < 50000; ++i) abab += "ab";
    Regex alt("^(a|b)*$");
    std::vector<std::string> pieces;
    for (auto [re, t] : {std::pair<Regex*, std::string*>{&evil, &text}, {&alt, &abab}}) {
        EXPECT_EQ(EregFind(*re, *t, 0, nullptr), kRegexLimitHit) << re->Pattern();
        EXPECT_EQ(EregReplace(*re, *t, "x", -1, out), kRegexLimitHit) << re->Pattern();
        EXPECT_EQ(EregSplit(*re, *t, pieces), kRegexLimitHit) << re->Pattern();
    }
    EXPECT_EQ(out, "kept");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
    // Empty matches never stall a walk over a long text.
    Regex empty("");
    EXPECT_EQ(EregSplit(empty, std::string(10000, 'z'), pieces), 10002);
}
