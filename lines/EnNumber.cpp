/*
 * Turns numbers into the word list a caller plays one by one. EnReadNumber() splits by size
 * through the recursive AppendWords(), while EnReadDigits() goes character by character; both
 * empty the list first.
 */
#include "EnNumber.h"

namespace {

void AppendWords(long long n, std::vector<std::string>& out) {
    static const struct {
        long long scale;
        const char* word;
    } kGroups[] = {{1000000000LL, "billion"}, {1000000, "million"}, {1000, "thousand"}};
    for (const auto& g : kGroups) {
        // Billions are not cut to three digits, so 2,000,000,000,000 gives a part of 2000 and
        // reads "2", "thousand", "billion".
        const long long part = g.scale == 1000000000LL ? n / g.scale : n % (g.scale * 1000) / g.scale;
        if (part > 0) {
            AppendWords(part, out);
            out.emplace_back(g.word);
        }
    }
    const long long hundreds = n % 1000 / 100, rest = n % 100;
    if (hundreds > 0) {
        out.push_back(std::to_string(hundreds));
        out.emplace_back("hundred");
        if (rest > 0) out.emplace_back("and");
    }
    // 20 has a word of its own and falls to the branch below; 42 becomes "40", "2".
    if (rest > 20) {
        out.push_back(std::to_string(rest / 10 * 10));
        if (rest % 10 > 0) out.push_back(std::to_string(rest % 10));
    } else if (rest > 0) {
        out.push_back(std::to_string(rest));
    }
}

}  // namespace

int EnReadNumber(long long n, std::vector<std::string>& out) {
    out.clear();
    if (n > 0) AppendWords(n, out);
    return int(out.size());
}

int EnReadDigits(const std::string& text, std::vector<std::string>& out) {
    out.clear();
    for (char c : text)
        if (c >= '0' && c <= '9') out.emplace_back(1, c);
    return int(out.size());
}
