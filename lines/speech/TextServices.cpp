/*
 * Converts Big5 text to simplified GBK and spells numbers as lists of voice-file names. The
 * conversion runs through UTF-8, because that is what the OpenCC converter takes. TagEnNumber
 * holds names for 0 to 20 and the tens up to 90, and composes other numbers from them.
 */
#include "TextServices.h"

#include "TextConv.h"

#include <opencc/opencc.h>

#include <mutex>

bool IsBig5Text(const std::string& text) {
    bool inRun = false, afterLead = false;
    for (unsigned char c : text) {
        if (c == 0) break;
        if (c >= 0x81 && c <= 0xFE) {
            inRun = true;
            // High bytes alternate between lead and trail. In A4 40 the 0x40 follows a lead, so
            // the result is true; in B0 A1 41 the pair is already closed and 0x41 does not count.
            afterLead = !afterLead;
        } else if (c >= 0x40 && c <= 0x7E) {
            if (inRun && afterLead) return true;
        } else {
            inRun = afterLead = false;
        }
    }
    return false;
}

namespace {
// Traditional to simplified on UTF-8; the converter is opened once and used under a lock.
std::string ToSimplified(const std::string& utf8) {
    static std::mutex mu;
    std::lock_guard<std::mutex> lock(mu);
    static opencc_t cc = opencc_open(OPENCC_DEFAULT_CONFIG_TRAD_TO_SIMP);
    // opencc_open reports failure as -1, not null. The text then passes through unconverted, as it
    // does when a conversion fails.
    if (cc == reinterpret_cast<opencc_t>(-1)) return utf8;
    char* s = opencc_convert_utf8(cc, utf8.data(), utf8.size());
    if (!s) return utf8;
    std::string out(s);
    opencc_convert_utf8_free(s);
    return out;
}

}  // namespace

std::string Big5ToGbkSimplified(const std::string& text) {
    return plat::ConvertLenient(ToSimplified(plat::ConvertLenient(text, "CP950", "UTF-8")), "UTF-8", "GBK");
}

TagEnNumber::TagEnNumber() {
    for (int i = 0; i <= 20; ++i) names_[i] = std::to_string(i);
    for (int i = 30; i <= 90; i += 10) names_[i] = std::to_string(i);
}

// Each scale's count is read by recursion, then the rest below 1000 follows. 234567 gives part 234
// at "thousand", read as 2 hundred and 30 4, then "thousand", then 5 hundred and 60 7.
void TagEnNumber::Append(long long n, std::vector<std::string>& out) const {
    struct Scale {
        long long value;
        const char* word;
    };
    static constexpr Scale kScales[] = {{1000000000LL, "billion"}, {1000000, "million"}, {1000, "thousand"}};
    long long rest = n;
    for (const Scale& s : kScales) {
        const long long part = rest / s.value;
        rest %= s.value;
        if (part > 0) {
            Append(part, out);
            out.emplace_back(s.word);
        }
    }
    const int hundreds = static_cast<int>(rest / 100);
    const int tail = static_cast<int>(rest % 100);
    if (hundreds > 0) {
        out.push_back(names_.at(hundreds));
        out.emplace_back("hundred");
        if (tail > 0) out.emplace_back("and");
    }
    // 20 has its own name, so only 21 to 99 are split: 45 becomes "40" and "5", while 30 needs no
    // unit.
    if (tail > 20) {
        out.push_back(names_.at(tail / 10 * 10));
        if (tail % 10 > 0) out.push_back(names_.at(tail % 10));
    } else if (tail > 0) {
        out.push_back(names_.at(tail));
    }
}

int TagEnNumber::ReadNumber(long long n, std::vector<std::string>& out) const {
    out.clear();
    if (n > 0) Append(n, out);
    return static_cast<int>(out.size());
}

int TagEnNumber::ReadDigits(const std::string& text, std::vector<std::string>& out) const {
    out.clear();
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(names_.at(c - '0'));
    return static_cast<int>(out.size());
}
