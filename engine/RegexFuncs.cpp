#define PCRE2_CODE_UNIT_WIDTH 8
#include "RegexFuncs.h"

#include <pcre2.h>

#include "ProgramLog.h"
#include "NumScan.h"
#include "StrFuncs.h"

#include <algorithm>
#include <climits>

namespace flowfn {

namespace {
// Bounds that stop catastrophic backtracking long before it hurts a line thread.
constexpr uint32_t kMatchLimit = 2'000'000;
constexpr uint32_t kDepthLimit = 100'000;
constexpr uint32_t kHeapLimitKiB = 64 * 1024;

bool IsNameChar(char c) {
    return IsDigit(c) || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
}  // namespace

Regex::Regex(std::string_view pattern) : pattern_(pattern) {
    int err = 0;
    PCRE2_SIZE errOffset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern_.data()), pattern_.size(), 0, &err,
                          &errOffset, nullptr);
    if (!code_) return;
    uint32_t n = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &n);
    groups_ = static_cast<int>(n);
    mctx_ = pcre2_match_context_create(nullptr);
    md_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    if (!mctx_ || !md_) {
        pcre2_code_free(code_);
        code_ = nullptr;
        return;
    }
    pcre2_set_match_limit(mctx_, kMatchLimit);
    pcre2_set_depth_limit(mctx_, kDepthLimit);
    pcre2_set_heap_limit(mctx_, kHeapLimitKiB);
}

Regex::~Regex() {
    pcre2_match_data_free(md_);
    pcre2_match_context_free(mctx_);
    pcre2_code_free(code_);
}

int Regex::GroupNumber(const std::string& name) const {
    if (!code_) return -1;
    int n = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
    return n > 0 ? n : -1;
}

int Regex::Find(std::string_view text, int64_t from, RegexMatch& m, bool notEmptyAtStart) const {
    if (!code_ || from < 0 || from > static_cast<int64_t>(text.size())) return 0;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                         static_cast<PCRE2_SIZE>(from), notEmptyAtStart ? PCRE2_NOTEMPTY_ATSTART : 0,
                         md_, mctx_);
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
        LogMsgAlwaysF("regular expression '%.200s' stopped at its %s limit on %zu bytes", pattern_.c_str(),
                      rc == PCRE2_ERROR_MATCHLIMIT ? "match" : rc == PCRE2_ERROR_DEPTHLIMIT ? "depth" : "heap",
                      text.size());
        return kRegexLimitHit;
    }
    if (rc < 0) return 0;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md_);
    uint32_t pairs = pcre2_get_ovector_count(md_);
    m.groups.assign(static_cast<size_t>(groups_) + 1, RegexMatch::Span{});
    for (uint32_t i = 0; i < pairs && i <= static_cast<uint32_t>(groups_); ++i) {
        if (ov[2 * i] == PCRE2_UNSET || ov[2 * i + 1] == PCRE2_UNSET) continue;
        m.groups[i].start = static_cast<int64_t>(ov[2 * i]);
        m.groups[i].end = static_cast<int64_t>(ov[2 * i + 1]);
    }
    // \K can report a start behind the end; such a match is unusable for cutting text.
    return m.groups[0].Set() && m.Start() <= m.End() ? 1 : 0;
}

void ExpandReplacement(std::string& out, std::string_view repl, std::string_view text,
                       const RegexMatch& m, const Regex& re) {
    auto group = [&](int n) {
        if (n >= 0 && n < static_cast<int>(m.groups.size()) && m.groups[n].Set() &&
            m.groups[n].start <= m.groups[n].end)
            out.append(text.substr(static_cast<size_t>(m.groups[n].start),
                                   static_cast<size_t>(m.groups[n].end - m.groups[n].start)));
    };
    for (size_t i = 0; i < repl.size(); ++i) {
        char c = repl[i];
        if (c != '$' || i + 1 >= repl.size()) {
            out.push_back(c);
            continue;
        }
        char t = repl[i + 1];
        switch (t) {
        case '$': out.push_back('$'); ++i; continue;
        case '&': group(0); ++i; continue;
        case '`': out.append(text.substr(0, static_cast<size_t>(m.Start()))); ++i; continue;
        case '\'': out.append(text.substr(static_cast<size_t>(m.End()))); ++i; continue;
        case '_': out.append(text); ++i; continue;
        case '+':
            for (int g = re.GroupCount(); g >= 1; --g) {
                if (m.groups[g].Set()) {
                    group(g);
                    break;
                }
            }
            ++i;
            continue;
        case '{': {
            size_t close = repl.find('}', i + 2);
            if (close != std::string_view::npos && close > i + 2) {
                std::string name(repl.substr(i + 2, close - i - 2));
                bool plain = true;
                for (char ch : name) plain = plain && IsNameChar(ch);
                int n = plain ? re.GroupNumber(name) : -1;
                if (n > 0) {
                    group(n);
                    i = close;
                    continue;
                }
            }
            out.push_back('$');
            continue;
        }
        default:
            break;
        }
        if (IsDigit(t)) {
            size_t digits = 1;
            while (digits < 3 && i + 1 + digits < repl.size() && IsDigit(repl[i + 1 + digits])) ++digits;
            int n = 0;
            for (size_t k = 0; k < digits; ++k) n = n * 10 + (repl[i + 1 + k] - '0');
            while (digits > 0 && n > re.GroupCount()) {
                n /= 10;
                --digits;
            }
            if (digits > 0) {
                group(n);
                i += digits;
                continue;
            }
        }
        out.push_back('$');
    }
}

int32_t EregFind(const Regex& re, std::string_view text, int64_t start,
                 std::vector<std::optional<std::string>>* groups) {
    RegexMatch m;
    int found = re.Find(text, start, m);
    if (found <= 0) return found;
    if (groups) {
        groups->assign(m.groups.size(), std::nullopt);
        for (size_t g = 0; g < m.groups.size(); ++g) {
            const auto& s = m.groups[g];
            if (s.Set() && s.start <= s.end)
                (*groups)[g] = std::string(text.substr(static_cast<size_t>(s.start),
                                                       static_cast<size_t>(s.end - s.start)));
        }
    }
    return Wrap32(m.Start() + 1);
}

int EregReplace(const Regex& re, std::string_view text, std::string_view repl, int64_t count, std::string& result) {
    std::string out;
    int64_t copied = 0, from = 0, done = 0;
    bool afterEmpty = false;
    RegexMatch m;
    int found = 0;
    while ((count < 0 || done < count) && (found = re.Find(text, from, m, afterEmpty)) > 0) {
        if (m.Start() < copied) break;
        out.append(text.substr(static_cast<size_t>(copied), static_cast<size_t>(m.Start() - copied)));
        ExpandReplacement(out, repl, text, m, re);
        if (static_cast<int64_t>(out.size()) > kMaxTextBytes) return 0;
        copied = from = m.End();
        afterEmpty = m.Start() == m.End();
        ++done;
    }
    if (found < 0) return found;
    out.append(text.substr(static_cast<size_t>(copied)));
    if (static_cast<int64_t>(out.size()) > kMaxTextBytes) return 0;
    result = std::move(out);
    return 1;
}

int EregSplit(const Regex& re, std::string_view text, std::vector<std::string>& pieces) {
    pieces.clear();
    int64_t p = 0;
    bool afterEmpty = false;
    RegexMatch m;
    int found = 0;
    while ((found = re.Find(text, p, m, afterEmpty)) > 0) {
        if (m.Start() < p) break;
        pieces.emplace_back(text.substr(static_cast<size_t>(p), static_cast<size_t>(m.Start() - p)));
        p = m.End();
        afterEmpty = m.Start() == m.End();
    }
    if (found < 0) {
        pieces.clear();
        return found;
    }
    pieces.emplace_back(text.substr(static_cast<size_t>(p)));
    return static_cast<int>(std::min<size_t>(pieces.size(), INT32_MAX));
}

}  // namespace flowfn
