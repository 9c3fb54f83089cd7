// Perl-style regular expressions on byte strings for "Ereg(", "EregRepl(" and "EregSplit(",
// with the replacement tokens expanded here ($$, $&, $`, $', $+, $_, $n, ${name}).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;
struct pcre2_real_match_context_8;
struct pcre2_real_match_data_8;

namespace flowfn {

// Bounds of one match, with every group 0 (the whole match) to the highest group number;
// a group that took no part has start and end -1.
struct RegexMatch {
    struct Span {
        int64_t start = -1, end = -1;
        bool Set() const { return start >= 0; }
    };
    std::vector<Span> groups;
    int64_t Start() const { return groups[0].start; }
    int64_t End() const { return groups[0].end; }
};

// What a regular-expression command returns when a match ran into the match, depth or heap
// limit (the text is then left as it was).
inline constexpr int32_t kRegexLimitHit = -1;

// One compiled pattern (no options; bytes, not UTF-8). Matching is bounded by match, depth and
// heap limits, so a pathological pattern stops with kRegexLimitHit and a log line instead of
// running away. An object is used by one thread at a time (it keeps its match buffer).
class Regex {
public:
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool Ok() const { return code_ != nullptr; }
    const std::string& Pattern() const { return pattern_; }
    // The highest group number of the pattern.
    int GroupCount() const { return groups_; }
    // Number of the group with that name, or -1.
    int GroupNumber(const std::string& name) const;

    // The first match at or after byte `from`; with notEmptyAtStart an empty match at `from`
    // does not count. 1 for a match, 0 for none or a bad offset, kRegexLimitHit.
    int Find(std::string_view text, int64_t from, RegexMatch& m, bool notEmptyAtStart = false) const;

private:
    std::string pattern_;
    ::pcre2_real_code_8* code_ = nullptr;
    ::pcre2_real_match_context_8* mctx_ = nullptr;
    ::pcre2_real_match_data_8* md_ = nullptr;
    int groups_ = 0;
};

// The replacement for one match: $$ a dollar, $& the match, $` the text before it, $' the text
// after it, $+ the highest-numbered group that took part, $_ the whole text, $ and one to three
// digits a group (trailing digits drop off until the number exists and stay as text), ${name}
// a named group; any other $ stays as it is. Appended to out.
void ExpandReplacement(std::string& out, std::string_view repl, std::string_view text,
                       const RegexMatch& m, const Regex& re);

// "Ereg(": 1 + the offset of the first match at or after start, 0 for none (or a start outside
// 0..text.size()), kRegexLimitHit. groups, when given, receives group 0 to the highest group; nullopt for one
// that took no part.
int32_t EregFind(const Regex& re, std::string_view text, int64_t start,
                 std::vector<std::optional<std::string>>* groups);

// "EregRepl(": the text with at most count matches replaced (every match when count < 0).
// After an empty match the next one may not be empty at the same place. 1 with the result in
// out, 0 when it would pass 64 MiB, kRegexLimitHit.
int EregReplace(const Regex& re, std::string_view text, std::string_view repl, int64_t count, std::string& out);

// "EregSplit(": the pieces between matches, at least one; their count, or kRegexLimitHit.
int EregSplit(const Regex& re, std::string_view text, std::vector<std::string>& pieces);

}  // namespace flowfn
