/*
 * Merges the language's keywords with the command factories of the subsystems, and recognises the
 * keyword at the head of a source line. A registry is filled in its constructor, which collects
 * problems as text instead of failing. InstallCommandTables builds a complete new registry under a
 * mutex and publishes it through an atomic pointer, so Keywords can read it without locking.
 * Replaced registries are kept, so references and record pointers taken earlier stay valid.
 */
#include "Keyword.h"
#include "NumScan.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
}  // namespace

TagKeyword::TagKeyword(const std::vector<CommandTable>& tables) {
    const KeywordList language = LanguageKeywords();
    rows_.reserve(language.count);
    for (size_t i = 0; i < language.count; ++i) {
        const KeywordDef& d = language.rows[i];
        // Find sees only the rows added so far, so the second of two equal texts is reported. It
        // still gets its row, which keeps index equal to position, but lookups by text return the
        // first.
        if (Find(d.text)) problems_.push_back(std::string("keyword ") + d.text + " is in the language's table twice");
        rows_.push_back(RecKeyword{d.text, d.kind, d.group, d.argCount, d.stmt, nullptr,
                                   static_cast<int32_t>(std::strlen(d.text)), static_cast<int16_t>(i)});
    }
    // byStmt_ points into rows_, so rows_ must not grow from here on. Command is skipped because
    // many keywords share it; for other statements the first keyword wins.
    for (const RecKeyword& r : rows_)
        if (r.stmt != Stmt::Command && !byStmt_[static_cast<int>(r.stmt)]) byStmt_[static_cast<int>(r.stmt)] = &r;
    // Starts at 1 to pass over Command. Of dereferences these entries unchecked, so a statement
    // reported here must not be asked for.
    for (int s = 1; s < static_cast<int>(Stmt::Count); ++s)
        if (!byStmt_[s]) problems_.push_back("statement " + std::to_string(s) + " has no keyword");

    std::vector<const char*> boundBy(rows_.size(), nullptr);
    for (const CommandTable& t : tables) {
        for (size_t i = 0; i < t.count; ++i) {
            const CommandBinding& b = t.rows[i];
            const RecKeyword* found = Find(b.text);
            if (!found || found->stmt != Stmt::Command || !b.make) {
                problems_.push_back(std::string("keyword ") + b.text + " (" + t.owner + "): no such command");
                continue;
            }
            // The first table to bind a keyword keeps it; the later binding is only reported, so
            // the order of the tables matters.
            if (boundBy[found->index]) {
                problems_.push_back(std::string("keyword ") + b.text + " bound twice (" + boundBy[found->index] + ", " +
                                    t.owner + ")");
                continue;
            }
            boundBy[found->index] = t.owner;
            rows_[found->index].make = b.make;
        }
    }
}

std::vector<std::string> TagKeyword::Unbound() const {
    std::vector<std::string> out;
    for (const RecKeyword& r : rows_)
        if (r.stmt == Stmt::Command && !r.make) out.emplace_back(r.text);
    return out;
}

namespace {
struct Installed {
    std::mutex mu;
    std::vector<CommandTable> tables;
    std::deque<TagKeyword> built;   // every registry ever published stays alive
    std::atomic<const TagKeyword*> current{nullptr};
};
Installed& Registry() {
    static Installed r;
    return r;
}
}  // namespace

const TagKeyword& Keywords() {
    // The acquire pairs with the release store in InstallCommandTables, so a reader that sees the
    // pointer also sees the finished registry.
    if (const TagKeyword* k = Registry().current.load(std::memory_order_acquire)) return *k;
    static const TagKeyword engineOnly{EngineCommands()};
    return engineOnly;
}

const TagKeyword& InstallCommandTables(std::initializer_list<CommandTable> tables) {
    Installed& r = Registry();
    std::lock_guard<std::mutex> lock(r.mu);
    if (r.tables.empty()) r.tables.push_back(EngineCommands());
    bool added = false;
    for (const CommandTable& t : tables) {
        bool known = false;
        // Owners are compared by text, also against tables added earlier in this same call.
        for (const CommandTable& have : r.tables) known = known || std::strcmp(have.owner, t.owner) == 0;
        if (!known) {
            r.tables.push_back(t);
            added = true;
        }
    }
    const TagKeyword* cur = r.current.load(std::memory_order_acquire);
    if (added || !cur) {
        // A deque leaves its elements in place when it grows at the end, so registries already
        // handed out do not move.
        cur = &r.built.emplace_back(r.tables);
        r.current.store(cur, std::memory_order_release);
    }
    return *cur;
}

bool ReportKeywordProblems(const TagKeyword& registry) {
    for (const std::string& p : registry.Problems()) std::fprintf(stderr, "%s\n", p.c_str());
    const std::vector<std::string> unbound = registry.Unbound();
    for (const std::string& u : unbound) std::fprintf(stderr, "keyword %s: no subsystem binds it\n", u.c_str());
    return registry.Problems().empty() && unbound.empty();
}

const RecKeyword* TagKeyword::Find(const std::string& text) const {
    for (const RecKeyword& r : rows_) {
        if ((size_t)r.length == text.size() && std::memcmp(r.text, text.data(), text.size()) == 0) return &r;
    }
    return nullptr;
}

// The group decides, not the statement kind: a command in the kStatements group is not found here
// either.
const RecKeyword* TagKeyword::FindSystemFunction(const std::string& text) const {
    const RecKeyword* r = Find(text);
    return r && r->group != kw::kStatements ? r : nullptr;
}

// Collects words up to an opening bracket, semicolon or line end, then joins them into the
// spelling the table uses. "else if (x" gives "else", "if" and "(", which become "else if(".
// consumed stays unset when a character that fits no keyword ends the scan, but is set when the
// joined text is merely not in the table.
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
                // These two return as soon as a blank or the end follows, since what comes next is
                // a name and not part of the keyword. For "const a" consumed is 6, with the blank
                // included.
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
        // A brace is a statement by itself, so the rest of the line is left for the next call: a
        // tab and "} x" give Close with 2 consumed.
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
        // Makes "if (" and "if(" the same keyword. Without a blank the bracket is already part of
        // the first word, and the last case takes that word as it is.
        cand = words[0] + words[1];
    } else if (!words.empty()) {
        cand = words[0];
    }
    if (cand.empty()) return nullptr;
    return Find(cand);
}
