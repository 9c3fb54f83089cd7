/*
 * Turns GBK text into a sound file by joining recorded units. LoadVocLib reads the unit index and
 * the character table from the library file, TextToUnits maps the text to unit names, and
 * TextToWave copies the bytes of those units from the library into the output. Loading must come
 * first: until then TextToUnits gives an empty list and TextToWave returns -1. mu_ covers loading
 * and index lookups, while the table is read without it and so must not change once loaded.
 */
#include "Hypy.h"

#include "FileName.h"
#include "TermText.h"
#include "VocLib.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

// Lowest byte first: 40 1F 00 00 gives 0x1F40 = 8000. The top byte is widened before its shift
// because 0x80 or more would overflow an int.
uint32_t Le32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Words whose reading of one character differs from the table's (GBK bytes).
constexpr struct {
    const char* word;
    const char* unit;
    // Which character of the word takes the unit: true the first, false the second.
    bool first;
} kDuoyin[] = {
    {"\xD6\xD8\xC7\xEC", "CHONG2", true},    // chong qing
    {"\xD6\xD8\xD0\xC2", "CHONG2", true},    // chong xin
    {"\xD2\xF8\xD0\xD0", "HANG2", false},    // yin hang
    {"\xB0\xA2\xBD\xBA", "E1", true},        // e jiao
    {"\xC4\xE3\xBA\xC3", "NI2", true},       // ni hao
    {"\xB4\xF3\xCF\xC3", "SHA4", false},     // da sha
    {"\xC9\xCC\xCF\xC3", "SHA4", false},     // shang sha
    {"\xB9\xE3\xCF\xC3", "SHA4", false},     // guang sha
    {"\xBF\xD5\xB5\xF7", "TIAO2", false},    // kong tiao
    {"\xBC\xD2\xB3\xA4", "ZHANG3", false},   // jia zhang
};

// 46 bytes for A-law, mono, 8000 Hz, 8 bits; n is the count of sound bytes that follow.
void WriteWavHeader(FILE* f, uint32_t n) {
    unsigned char h[46] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 18, 0, 0, 0,
                           6, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 0, 0,
                           'd', 'a', 't', 'a', 0, 0, 0, 0};
    // The RIFF size leaves out the first 8 bytes: 46 - 8 = 38, so 8000 sound bytes give 8038.
    const uint32_t riff = n + 38;
    for (int i = 0; i < 4; ++i) {
        h[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
        h[42 + i] = static_cast<unsigned char>(n >> (8 * i));
    }
    std::fwrite(h, 1, sizeof h, f);
}

// A bare ".wav" or a mixed-case ".Wav" does not count, and TextToWave then writes the sound
// without a header.
bool EndsWithWav(const std::string& p) {
    if (p.size() <= 4) return false;
    const std::string ext = p.substr(p.size() - 4);
    return ext == ".wav" || ext == ".WAV";
}
}  // namespace

CGetHypy& ProgramHypy() {
    static CGetHypy hypy;
    return hypy;
}

int CGetHypy::LoadVocLib(const std::string& dir) {
    // Once loaded, a call returns 0 and ignores dir, even a different one.
    if (Loaded()) return 0;
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again because another thread may have finished loading while this one waited for the
    // lock.
    if (Loaded()) return 0;
    index_.clear();
    table_.clear();
    dir_ = dir;
    if (!dir_.empty() && dir_.back() != '\\' && dir_.back() != '/') dir_ += '\\';
    libPath_ = dir_ + voclib::kFileName;
    File f(std::fopen(plat::ResolvePath(libPath_).c_str(), "rb"), &std::fclose);
    if (!f) return -1;
    unsigned char head[voclib::kHeaderSize];
    if (std::fread(head, 1, sizeof head, f.get()) != sizeof head) return -1;
    const uint32_t n = Le32(head);
    dataStart_ = Le32(head + 4);
    const uint32_t tableOff = Le32(head + 8);
    for (uint32_t i = 0; i < n; ++i) {
        unsigned char e[voclib::kEntrySize];
        if (std::fread(e, 1, sizeof e, f.get()) != sizeof e) {
            // A cut-off index is dropped whole; state_ is untouched, so a later call can try
            // again.
            index_.clear();
            return -1;
        }
        index_[voclib::UnscrambleName(e)] = {Le32(e + 8), Le32(e + 12)};
    }
    // The table runs to the end of the file. If the seek fails, loading still succeeds with an
    // empty table, and TableUnit answers "mute".
    if (std::fseek(f.get(), static_cast<long>(uint64_t(dataStart_) + tableOff), SEEK_SET) == 0) {
        char buf[1024];
        size_t got;
        while ((got = std::fread(buf, 1, sizeof buf, f.get())) > 0) table_.append(buf, got);
    }
    // Stored last with release order, so a thread that acquires the loaded state also sees the
    // filled index and table.
    state_.store(0, std::memory_order_release);
    return 0;
}

void CGetHypy::SymbolUnit(unsigned char b, unsigned char before, unsigned char after,
                          std::vector<std::string>& out) const {
    switch (b) {
    case '!':
    case '?': out.insert(out.end(), 2, "mute"); return;
    case ',':
    case ':':
    case ';': out.emplace_back("mute"); return;
    case '.':
        // "3.14" reads the point as DIAN3. In "..." the first two dots add nothing and the last
        // gives one pause.
        if (IsDigit(before) && IsDigit(after)) out.emplace_back("DIAN3");
        else if (after != '.') out.emplace_back("mute");
        return;
    case '+': out.emplace_back(!IsDigit(before) && IsDigit(after) ? "ZHENG4" : "JIA1"); return;
    // "-3" gives FU4, "5-3" gives JIAN3.
    case '-': out.emplace_back(!IsDigit(before) && IsDigit(after) ? "FU4" : "JIAN3"); return;
    default: break;
    }
    if (b >= 'a' && b <= 'z') out.emplace_back(1, static_cast<char>(b - 'a' + 'A'));
    else if (IsDigit(b) || (b >= 'A' && b <= 'Z')) out.emplace_back(1, static_cast<char>(b));
}

// pos is the start of a character. For a word whose second character is special, the comparison
// begins two bytes earlier: at pos 2 it covers bytes 0 to 3. Null means the table decides.
const char* CGetHypy::FindDuoyin(const unsigned char* text, size_t n, size_t pos) const {
    for (const auto& d : kDuoyin) {
        if (d.first) {
            if (pos + 4 <= n && std::memcmp(text + pos, d.word, 4) == 0) return d.unit;
        } else if (pos >= 2 && pos + 2 <= n && std::memcmp(text + pos - 2, d.word, 4) == 0) {
            return d.unit;
        }
    }
    return nullptr;
}

// The table's unit of a character; a character outside the table, or one the table leaves
// blank, is a pause.
std::string CGetHypy::TableUnit(unsigned char lead, unsigned char trail) const {
    if (lead < voclib::kLeadFirst || lead > voclib::kLeadLast || trail < voclib::kTrailFirst ||
        trail > voclib::kTrailLast)
        return "mute";
    const size_t at = voclib::RecordOffset(lead, trail);
    if (at + voclib::kRecordName > table_.size()) return "mute";
    std::string name = table_.substr(at, voclib::kRecordName);
    // Names are padded with blanks, which must go or the index lookup would miss.
    const size_t end = name.find_last_not_of(' ');
    if (end == std::string::npos) return "mute";
    name.resize(end + 1);
    const size_t nul = name.find('\0');
    if (nul != std::string::npos) name.resize(nul);
    return name.empty() ? "mute" : name;
}

std::vector<std::string> CGetHypy::TextToUnits(const std::string& text) const {
    std::vector<std::string> out;
    if (!Loaded()) return out;
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // The limit counts bytes and may split a character; the lone lead byte left at the end is then
    // dropped below.
    size_t n = std::min(text.size(), kMaxText);
    if (const void* z = std::memchr(t, 0, n)) n = static_cast<size_t>(static_cast<const unsigned char*>(z) - t);
    auto at = [&](size_t i) -> unsigned char { return i < n ? t[i] : 0; };
    for (size_t i = 0; i < n;) {
        const unsigned char b = t[i];
        if (b <= 0xA0) {
            SymbolUnit(b, i > 0 ? t[i - 1] : 0, at(i + 1), out);
            ++i;
            continue;
        }
        const unsigned char r = at(i + 1);
        // Not a two-byte character: the lead byte is dropped and the second is read as a symbol of
        // its own.
        if (r <= 0xA0) {
            if (i + 1 < n) SymbolUnit(r, b, at(i + 2), out);
            i += 2;
            continue;
        }
        const unsigned code = b << 8 | r;
        // Numbered and full-width forms become plain digits and capitals: 0xA2C7 gives '1' + 2 =
        // '3', and 0xA3E3 gives 'A' + 2 = 'C'.
        if (code >= 0xA2C5 && code <= 0xA2CD) out.emplace_back(1, static_cast<char>('1' + (code - 0xA2C5)));
        else if (code >= 0xA3B0 && code <= 0xA3B9) out.emplace_back(1, static_cast<char>('0' + (code - 0xA3B0)));
        else if (code >= 0xA3C1 && code <= 0xA3DA) out.emplace_back(1, static_cast<char>('A' + (code - 0xA3C1)));
        else if (code >= 0xA3E1 && code <= 0xA3FA) out.emplace_back(1, static_cast<char>('A' + (code - 0xA3E1)));
        else if (code == 0xA3AC || code == 0xA3BA || code == 0xA3BB) out.emplace_back("mute");
        else if (code == 0xA1A3 || code == 0xA3BF || code == 0xA3A1 || code == 0xA3AE) out.insert(out.end(), 2, "mute");
        else if (b >= 0xB0) {
            // The word list goes first, since the table knows one reading per character.
            const char* d = FindDuoyin(t, n, i);
            out.emplace_back(d ? std::string(d) : TableUnit(b, r));
        } else {
            out.emplace_back("mute");
        }
        i += 2;
    }
    return out;
}

// Returns the number of units, including those skipped for want of a recording; -1 with no units
// or no output file, -2 when the library cannot be opened, which leaves the new output without
// sound.
int CGetHypy::TextToWave(const std::string& text, const std::string& path) {
    const bool wav = EndsWithWav(path);
    const std::vector<std::string> units = TextToUnits(text);
    if (units.empty()) return -1;
    const std::string outPath = plat::ResolvePath(path);
    File out(std::fopen(outPath.c_str(), "wb"), &std::fclose);
    if (!out) {
        plat::PrintTerminal(stdout, "Create '%s' failed!\n", path.c_str());
        return -1;
    }
    // Holds the header's place until the sound size is known.
    if (wav) WriteWavHeader(out.get(), 0);
    File lib(std::fopen(plat::ResolvePath(libPath_).c_str(), "rb"), &std::fclose);
    if (!lib) {
        plat::PrintTerminal(stdout, "Open '%s' Error.\n", libPath_.c_str());
        return -2;
    }
    uint32_t total = 0;
    std::vector<char> buf(kMaxUnit);
    for (const std::string& u : units) {
        Word w;
        {
            // Held for the lookup alone; the entry is copied out, and the file reads use this
            // call's own handle.
            std::lock_guard<std::mutex> lock(mu_);
            auto it = index_.find(u);
            if (it == index_.end()) continue;
            w = it->second;
        }
        if (std::fseek(lib.get(), static_cast<long>(uint64_t(dataStart_) + w.offset), SEEK_SET) != 0) continue;
        // A unit longer than the buffer is cut to kMaxUnit, and total counts the bytes really
        // read, so the header agrees.
        const size_t got = std::fread(buf.data(), 1, std::min(w.length, kMaxUnit), lib.get());
        std::fwrite(buf.data(), 1, got, out.get());
        total += static_cast<uint32_t>(got);
    }
    if (wav) {
        std::fseek(out.get(), 0, SEEK_SET);
        WriteWavHeader(out.get(), total);
    }
    return static_cast<int>(units.size());
}
