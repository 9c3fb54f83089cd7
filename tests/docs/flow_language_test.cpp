// docs/flow-language.md against the program's keyword table: every keyword has an entry under
// its group with its argument count, a description and an example, and the reference names no
// keyword, group or argument count the table does not have. When an entry is missing, the
// failure prints its heading line ready to paste.
#include "Keyword.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

struct DocEntry {
    int group = -1;
    int argCount = 0;
    int line = 0;
    bool described = false;   // a line of text besides the example
    bool example = false;     // an "Example:" line
};

std::string ArgText(int n) {
    if (n < 0) return "no argument list";
    return std::to_string(n) + (n == 1 ? " argument" : " arguments");
}

std::string Heading(const RecKeyword& r) {
    return std::string("#### `") + r.text + "` · " + ArgText(r.argCount);
}

struct Reference {
    std::map<std::string, DocEntry> entries;
    std::set<int> groups;
    std::vector<std::string> errors;
};

Reference ReadReference(const std::string& path) {
    Reference ref;
    std::ifstream in(path);
    if (!in) {
        ref.errors.push_back("cannot read " + path);
        return ref;
    }
    const std::regex group(R"(^## Group (\d+): .+$)");
    const std::regex entry(R"(^#### `([^`]+)` · (no argument list|(\d+) arguments?)$)");
    std::string text;
    int lineNo = 0, curGroup = -1;
    DocEntry* cur = nullptr;
    bool fence = false;
    while (std::getline(in, text)) {
        ++lineNo;
        if (text.rfind("```", 0) == 0) {
            fence = !fence;
            continue;
        }
        if (fence) continue;
        std::smatch m;
        if (std::regex_match(text, m, group)) {
            curGroup = std::stoi(m[1]);
            if (!ref.groups.insert(curGroup).second)
                ref.errors.push_back("line " + std::to_string(lineNo) + ": group " + m[1].str() + " twice");
            cur = nullptr;
        } else if (std::regex_match(text, m, entry)) {
            DocEntry e;
            e.group = curGroup;
            e.argCount = m[3].matched ? std::stoi(m[3]) : -1;
            e.line = lineNo;
            if (curGroup < 0) ref.errors.push_back("line " + std::to_string(lineNo) + ": entry outside a group");
            auto [it, added] = ref.entries.emplace(m[1].str(), e);
            if (!added) ref.errors.push_back("line " + std::to_string(lineNo) + ": " + m[1].str() + " twice");
            cur = &it->second;
        } else if (text.rfind("#", 0) == 0) {
            cur = nullptr;
        } else if (cur && !text.empty()) {
            if (text.rfind("Example: `", 0) == 0 || text.rfind("Example (in a call): `", 0) == 0 ||
                text == "Example:" || text == "Example (in a call):")
                cur->example = true;
            else cur->described = true;
        }
    }
    return ref;
}

std::string DocPath() {
    return std::string(HB_SOURCE_DIR) + "/docs/flow-language.md";
}

TEST(FlowLanguageDoc, EveryKeywordOfTheTableHasItsEntry) {
    Reference ref = ReadReference(DocPath());
    for (const auto& e : ref.errors) ADD_FAILURE() << e;
    const TagKeyword& k = Keywords();
    ASSERT_GT(k.Count(), 0);
    std::ostringstream missing;
    std::set<int> tableGroups;
    for (int i = 0; i < k.Count(); ++i) {
        const RecKeyword& r = k.At(i);
        tableGroups.insert(r.group);
        auto it = ref.entries.find(r.text);
        if (it == ref.entries.end()) {
            missing << "  group " << r.group << ": " << Heading(r) << "\n";
            continue;
        }
        const DocEntry& e = it->second;
        EXPECT_EQ(e.group, r.group) << r.text << " (doc line " << e.line << ") is listed under the wrong group";
        EXPECT_EQ(e.argCount, r.argCount) << r.text << " (doc line " << e.line << "): the table says "
                                          << ArgText(r.argCount);
        EXPECT_TRUE(e.described) << r.text << " (doc line " << e.line << ") has no description";
        EXPECT_TRUE(e.example) << r.text << " (doc line " << e.line << ") has no \"Example: `...` → ...\" line";
    }
    EXPECT_TRUE(missing.str().empty()) << "keywords without an entry in docs/flow-language.md:\n" << missing.str();
    for (const auto& [text, e] : ref.entries)
        EXPECT_NE(k.Find(text), nullptr) << "docs/flow-language.md line " << e.line << ": " << text
                                         << " is no keyword of the table";
    EXPECT_EQ(ref.groups, tableGroups) << "the reference's groups differ from the table's";
}

// The reader itself: a wrong count, a group the table lacks and an unknown keyword are each seen.
TEST(FlowLanguageDoc, ReaderSeesWrongEntries) {
    const std::string path = ::testing::TempDir() + "flowdoc_reader.md";
    {
        std::ofstream out(path);
        out << "## Group 2: values\n\n#### `Strlen(` · 3 arguments\nText.\nExample: `Strlen(a, n)`\n\n"
               "#### `Nope(` · 1 argument\nExample: `Nope(1)`\n\n```\n#### `Fenced(` · 1 argument\n```\n"
               "## Group 2: again\n";
    }
    Reference ref = ReadReference(path);
    ASSERT_EQ(ref.entries.size(), 2u);
    EXPECT_EQ(ref.entries["Strlen("].argCount, 3);
    EXPECT_NE(ref.entries["Strlen("].argCount, Keywords().Find("Strlen(")->argCount);
    EXPECT_TRUE(ref.entries["Strlen("].described && ref.entries["Strlen("].example);
    EXPECT_FALSE(ref.entries["Nope("].described);
    EXPECT_EQ(Keywords().Find("Nope("), nullptr);
    ASSERT_EQ(ref.errors.size(), 1u) << "the second heading of group 2";
}

}  // namespace
