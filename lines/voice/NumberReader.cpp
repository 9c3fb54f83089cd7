/*
 * Turns the text of a number, amount, date or time into the list of voice names that speak it.
 * NumberVoiceNames picks the path by mode and language. Chinese numbers first become a reading, a
 * string of digits and one-character markers, which Shortened trims and AddTokens maps to names
 * through TokenVoice; dates and times split the text into digit groups and send their fields
 * through the same tokens. English numbers go to the shared TagEnNumber instead. Names are
 * appended in speaking order.
 */
#include "NumberReader.h"

#include "CommandGlobals.h"
#include "TextServices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// The shared_ptr to void keeps the deleter from make_shared, so a TagEnNumber is still destroyed
// as its own type.
const CommandGlobalMaker kEnNumberMaker = SetCommandGlobalMaker(
    CommandGlobal::EnNumber, [] { return std::shared_ptr<void>(std::make_shared<TagEnNumber>()); });

// The program's English number reader (a command global).
const TagEnNumber& EnNumber() { return CommandGlobalRef<TagEnNumber>(CommandGlobal::EnNumber); }

// Markers of the integer places, from the twelfth from the right down to the units.
constexpr char kMarkers[] = "<;:><;:=<;: ";
constexpr char kTen = ':', kHundred = ';', kWan = '=', kYi = '>', kYuan = '?';

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsGroupMarker(char c) { return c == kWan || c == kYi; }
// Place 0 is the units, with a blank marker, and place 4 gives '='. A place above 11 would index
// outside the table, so the digits must be cut to fit first.
char MarkerOf(size_t place) { return kMarkers[11 - place]; }

// Leading "1" before the ten marker dropped: 10 reads "shi", 15 "shi 5".
std::string Shortened(std::string t) {
    if (t.size() >= 2 && t[0] == '1' && t[1] == kTen) t.erase(0, 1);
    return t;
}

void AddTokens(const std::string& tokens, std::vector<std::string>& names) {
    for (char c : tokens) {
        const std::string v = TokenVoice(c);
        if (!v.empty()) names.push_back(v);
    }
}

// The reading of a small number (month, day, hour ...), shortened.
std::string SmallReading(long long v) {
    // Zero gives an empty reading, so callers that can meet a zero must name it themselves.
    std::string none;
    return Shortened(NumberToReading(std::to_string(v), none));
}

// Integer value of the leading digits of a text, saturated.
long long LeadingValue(const std::string& s, size_t from = 0) {
    long long v = 0;
    for (size_t i = from; i < s.size() && IsDigit(s[i]); ++i) {
        // Returns the value so far, at most about 10^15, so no length of text can overflow.
        if (v > 100000000000000LL) return v;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// Digits of the integer part (before any point), leading zeros left out.
size_t IntegerPlaces(const std::string& s) {
    size_t n = 0;
    bool significant = false;
    for (char c : s) {
        if (c == '.') break;
        if (!IsDigit(c)) continue;
        significant = significant || c != '0';
        if (significant) ++n;
    }
    return n;
}

// Groups of digits for dates and times; false when a group is too long to be a field.
bool DigitGroups(const std::string& s, std::vector<std::string>& groups) {
    std::string cur;
    // The index runs one past the end so the last group is pushed too. Four groups are enough to
    // make the callers refuse the text.
    for (size_t i = 0; i <= s.size() && groups.size() < 4; ++i) {
        if (i < s.size() && IsDigit(s[i])) {
            if (cur.size() < 40) cur += s[i];
            continue;
        }
        if (!cur.empty()) groups.push_back(cur), cur.clear();
    }
    for (const std::string& g : groups)
        if (IntegerPlaces(g) > kMaxIntegerPlaces) return false;
    return true;
}

int ReadDate(const std::string& value, std::vector<std::string>& names) {
    std::vector<std::string> g;
    if (!DigitGroups(value, g)) return kNumberBadValue;
    long long y, m, d;
    if (g.size() == 1 && g[0].size() >= 3) {
        const long long v = LeadingValue(g[0]);
        // 20240315 gives 2024, 3 and 15; 315 gives no year, 3 and 15.
        y = v / 10000, m = v % 10000 / 100, d = v % 100;
    } else if (g.size() == 2) {
        y = 0, m = LeadingValue(g[0]), d = LeadingValue(g[1]);
    } else if (g.size() == 3) {
        y = LeadingValue(g[0]), m = LeadingValue(g[1]), d = LeadingValue(g[2]);
    } else {
        return kNumberBadValue;
    }
    if (m < 1 || m > 12 || d < 1 || d > 31) return kNumberBadValue;
    if (y > 0) {
        char buf[24];
        // The year is spoken digit by digit, 2024 as 2 0 2 4, and a single digit gets a leading 0.
        std::snprintf(buf, sizeof buf, y < 10 ? "%02lld" : "%lld", y);
        AddTokens(buf, names);
        names.emplace_back("nian");
    }
    AddTokens(SmallReading(m), names);
    names.emplace_back("yue");
    AddTokens(SmallReading(d), names);
    names.emplace_back("ri");
    return 0;
}

int ReadTime(const std::string& value, bool clock, std::vector<std::string>& names) {
    std::vector<std::string> g;
    if (!DigitGroups(value, g)) return kNumberBadValue;
    // Left at -1 when no group count matches, which the range check then refuses.
    long long h = -1, m = -1, s = -1;
    if (g.size() == 1) {
        const long long v = LeadingValue(g[0]);
        h = v / 10000, m = v % 10000 / 100, s = v % 100;
    } else if (g.size() == 3) {
        h = LeadingValue(g[0]), m = LeadingValue(g[1]), s = LeadingValue(g[2]);
    } else if (g.size() == 2) {
        // "10:30" is half past ten on the clock but ten minutes thirty seconds as a duration.
        if (clock) h = LeadingValue(g[0]), m = LeadingValue(g[1]), s = 0;
        else h = 0, m = LeadingValue(g[0]), s = LeadingValue(g[1]);
    }
    if (h < 0 || h > 24 || m < 0 || m > 59 || s < 0 || s > 59) return kNumberBadValue;
    // A clock time names zero hours and minutes and leaves out zero seconds; a duration does the
    // opposite, so 5:00 reads 5 fen 0 miao.
    if (h != 0) AddTokens(SmallReading(h), names);
    else if (clock) names.emplace_back("0");
    if (clock || h > 0) names.emplace_back(clock ? "dian" : "xiaoshi");
    if (m != 0) AddTokens(SmallReading(m), names);
    else if (clock) names.emplace_back("0");
    if (clock || m > 0) names.emplace_back("fen");
    if (s > 0) {
        AddTokens(SmallReading(s), names);
        names.emplace_back("miao");
    } else if (!clock) {
        names.emplace_back("0");
        names.emplace_back("miao");
    }
    return 0;
}

// English numbers and amounts.
void ReadEnglish(const std::string& text, bool amount, std::vector<std::string>& names) {
    std::vector<std::string> words;
    if (EnNumber().ReadNumber(LeadingValue(text), words) == 0) words.emplace_back("0");
    names.insert(names.end(), words.begin(), words.end());
    const size_t dot = text.find('.');
    // An amount speaks its decimals even when they are all zero; a plain number drops them.
    if (dot != std::string::npos && (amount || LeadingValue(text, dot + 1) > 0)) {
        if (EnNumber().ReadDigits(text.substr(dot + 1), words) > 0) {
            names.emplace_back("dian");
            names.insert(names.end(), words.begin(), words.end());
        }
    }
    if (amount) names.emplace_back("yuan");
}

}  // namespace

std::string TokenVoice(char t) {
    switch (t) {
        case ':': return "shi";
        case ';': return "bai";
        case '<': return "qian";
        case '=': return "wan";
        case '>': return "yyi";
        case '?': return "yuan";
        case '@': return "dian";
        case '[': return "jiao";
        case '\\': return "fen";
        case ']': return "gu";
        case '^': return "shou";
        case '_': return "li";
        default: break;
    }
    if (IsDigit(t) || (t >= 'A' && t <= 'Z')) return std::string(1, t);
    return {};
}

// Walks from the units upward, writing each marker before its digit, then reverses: 10500 builds
// ";50=1", which reads "1=05;". decimals must come in empty, since it is set only when there is a
// point, and goes back as pairs of digit and unit marker.
std::string NumberToReading(const std::string& number, std::string& decimals) {
    std::string n = number;
    size_t lead = 0;
    while (lead < n.size() && n[lead] == '0') ++lead;
    const size_t dot = n.find('.', lead);
    if (dot != std::string::npos) {
        decimals = n.substr(dot + 1);
        n.erase(dot);
    }
    std::string digits;
    for (char c : n)
        if (IsDigit(c)) digits += c;
    // Leading zeros beyond the places the markers cover carry nothing.
    while (digits.size() > kMaxIntegerPlaces && digits[0] == '0') digits.erase(0, 1);
    if (digits.size() > kMaxIntegerPlaces) digits.erase(0, digits.size() - kMaxIntegerPlaces);

    // Built from the units upward, reversed.
    std::string r;
    const size_t len = digits.size();
    // For 00120 this is 3; all zeros give 0, as min catches npos.
    const size_t top = len - std::min(len, digits.find_first_not_of('0'));  // places up to the highest non-zero
    size_t p = 0;
    while (p < len) {
        const char d = digits[len - 1 - p];
        const char m = MarkerOf(p);
        ++p;
        if (d != '0') {
            if (m != ' ') r += m;
            r += d;
            continue;
        }
        // A run of zeros leaves a single '0', and none when it begins at the units; group markers
        // inside the run are kept, so 100000 still gets its wan.
        if (IsGroupMarker(m)) r += '0', r += m;
        else if (m != ' ') r += '0';
        // Leading zeros carry no group marker: "000010000" is not read with hundred million.
        for (; p < len && digits[len - 1 - p] == '0'; ++p)
            if (IsGroupMarker(MarkerOf(p)) && p < top) r += MarkerOf(p);
    }
    const std::string reading(r.rbegin(), r.rend());
    std::string out;
    for (size_t i = 0; i < reading.size(); ++i) {
        const char c = reading[i];
        // 15 reads without the 1, but 115 keeps it because a hundred comes before. A ten at the
        // very end keeps its 1 here; Shortened drops it when it stands first.
        if (c == '1' && i + 1 < reading.size() && reading[i + 1] == kTen && reading.size() - i - 1 >= 2 &&
            (i == 0 || reading[i - 1] != kHundred))
            continue;
        // 100000000 builds "1>="; the second group marker is dropped.
        if (IsGroupMarker(c) && !out.empty() && IsGroupMarker(out.back())) continue;
        out += c;
    }
    if (!decimals.empty()) {
        static const char kUnits[3] = {'[', '\\', '_'};
        std::string d;
        for (size_t i = 0; i < 3 && i < decimals.size(); ++i) {
            // Zero decimals vanish with their unit: 05 becomes only the 5 and its fen. Digits
            // after the third are not read.
            if (decimals[i] >= '1' && decimals[i] <= '9') d += decimals[i], d += kUnits[i];
        }
        decimals = d;
    }
    return out;
}

int NumberVoiceNames(const std::string& value, int mode, int language, std::vector<std::string>& names) {
    names.clear();
    if (value.size() > kMaxNumberText) return kNumberRefused;
    const bool english = language == 2;
    if (mode == kReadDigits) {
        for (char c : value) {
            if (IsDigit(c)) names.emplace_back(1, c);
            else if (c == '.') names.emplace_back("dian");
        }
        return 0;
    }
    if (mode == kReadNumber || mode == kReadAmount) {
        size_t i = 0;
        while (i < value.size() && value[i] == ' ') ++i;
        if (i < value.size() && value[i] == '-') {  // a sign is read before the magnitude
            names.emplace_back(english ? "minus" : "fu");
            ++i;
        }
        std::string text = value.substr(i);
        if (IntegerPlaces(text) > kMaxIntegerPlaces) return kNumberRefused;
        if (english) {
            ReadEnglish(text, mode == kReadAmount, names);
            return 0;
        }
        if (mode == kReadAmount) {
            std::string decimals;
            std::string t = NumberToReading(text, decimals);
            // 12.35 reads shi 2 yuan 3 jiao 5 fen. 0.50 has an empty integer reading and so no
            // yuan, just 5 jiao; an amount of zero reads 0 yuan.
            if (!t.empty()) t += kYuan;
            t += decimals;
            if (t.empty()) t = "0?";
            AddTokens(Shortened(t), names);
            return 0;
        }
        size_t z = 0;
        while (z < text.size() && text[z] == '0') ++z;
        std::string decimals;
        std::string t = NumberToReading(text.substr(z), decimals);
        if (t.empty()) t = "0";
        AddTokens(Shortened(t), names);
        const size_t dot = text.find('.');
        // Decimals are read digit by digit from the text itself and only when one is not zero:
        // 3.05 gives 3 dian 0 5, while 3.00 gives 3.
        if (dot != std::string::npos && LeadingValue(text, dot + 1) > 0) {
            for (size_t k = dot; k < text.size(); ++k) {
                if (text[k] == '.') names.emplace_back("dian");
                else if (IsDigit(text[k])) names.emplace_back(1, text[k]);
                else break;
            }
        }
        return 0;
    }
    // Dates and times have no English reading here; the result is success with an empty list.
    if (english) return 0;
    if (mode == kReadDate) return ReadDate(value, names);
    if (mode == kReadClock || mode == kReadDuration) return ReadTime(value, mode == kReadClock, names);
    return 0;
}
