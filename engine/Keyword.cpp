#include "Keyword.h"
#include "NumScan.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

TagKeyword::TagKeyword() {
    int i = 0;
    for (; kKeywordTable[i].text[0]; ++i) {
        kKeywordTable[i].length = (int32_t)std::strlen(kKeywordTable[i].text);
        kKeywordTable[i].index = (int16_t)i;
    }
    count_ = i;
    for (int k = 0; k < count_; ++k) {
        const RecKeyword& r = kKeywordTable[k];
        if (r.stmt != Stmt::Command) byStmt_[static_cast<int>(r.stmt)] = &r;
    }
}

const TagKeyword& Keywords() {
    static TagKeyword registry;
    return registry;
}

int BindKeywordMakers(const KeywordMaker* rows, size_t count) {
    const TagKeyword& keywords = Keywords();
    int missing = 0;
    for (size_t i = 0; i < count; ++i) {
        const RecKeyword* r = keywords.FindSystemFunction(rows[i].text);
        if (!r || r->stmt != Stmt::Command) {
            std::fprintf(stderr, "keyword %s: no such command\n", rows[i].text);
            ++missing;
            continue;
        }
        kKeywordTable[r->index].make = rows[i].make;
    }
    return missing;
}

const RecKeyword* TagKeyword::Find(const std::string& text) const {
    for (int i = 0; i < count_; ++i) {
        const RecKeyword& r = kKeywordTable[i];
        if ((size_t)r.length == text.size() && std::memcmp(r.text, text.data(), text.size()) == 0) return &r;
    }
    return nullptr;
}

const RecKeyword* TagKeyword::FindSystemFunction(const std::string& text) const {
    const RecKeyword* r = Find(text);
    return r && r->group != 0 ? r : nullptr;
}

const RecKeyword* TagKeyword::FindStatement(const char* line, int* consumed) const {
    std::vector<std::string> words;
    std::string cur;
    bool collecting = false;
    int n = 0;
    const char* p = line;
    for (;;) {
        char c = *p;
        if (c == '<' || c == '"') break;   // not counted
        ++p;
        ++n;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0) {
            if (c == 0) --n;   // the end of the text is no character
            if (collecting) {
                if (words.empty() && (cur == "const" || cur == "function")) {
                    if (consumed) *consumed = n;
                    return &Of(cur == "const" ? Stmt::Const : Stmt::Function);
                }
                words.push_back(cur);
                cur.clear();
                collecting = false;
            }
            if (c == ' ' || c == '\t') continue;
            break;
        }
        if (c == '(' || c == ';') {
            cur.push_back(c);
            words.push_back(cur);
            cur.clear();
            collecting = false;
            break;
        }
        if (c == '{' || c == '}') {
            if (consumed) *consumed = n;
            return &Of(c == '{' ? Stmt::Open : Stmt::Close);
        }
        if (!collecting) {
            if (c == '_' || c == '#' || IsAsciiLetter(c)) { cur.push_back(c); collecting = true; continue; }
            return nullptr;
        }
        if (c == '_' || IsAsciiLetter(c) || IsDigit(c)) { cur.push_back(c); continue; }
        return nullptr;
    }
    if (consumed) *consumed = n;
    std::string cand;
    if (words.size() >= 2 && words[0] == "else") {
        cand = "else " + words[1];
        if (words.size() == 3 && words[2] == "(") cand += words[2];
    } else if (words.size() == 2 && (words[1] == "(" || words[1] == ";")) {
        cand = words[0] + words[1];
    } else if (!words.empty()) {
        cand = words[0];
    }
    if (cand.empty()) return nullptr;
    return Find(cand);
}
