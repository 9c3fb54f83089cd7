// Builds the syllable voice library HbVocLib.dat: the GB2312 character table from a pinyin
// dictionary with tones (the Rime "terra_pinyin" dictionary of the Debian package
// rime-data-terra-pinyin: lines "<character>\t<syllable><tone>[\t<weight>%]"), and one
// recording per unit rendered by the speech engine: each syllable spoken through a character
// that reads it, digits in Chinese, letters in English, and a pause.
// Usage: make_voclib DICTIONARY OUT_FILE
#include "SpeechEngine.h"
#include "TextConv.h"
#include "VocLib.h"
#include "WaveOut.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {
struct Reading {
    std::string unit;   // ZHONG1
    double weight;
};

// Characters of one code point and their readings in the order of the file.
std::map<std::string, std::vector<Reading>> ReadDictionary(const std::string& path) {
    std::map<std::string, std::vector<Reading>> dict;
    std::ifstream in(path);
    std::string line;
    bool body = false;
    while (std::getline(in, line)) {
        if (!body) {
            body = line == "...";
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        const size_t t1 = line.find('\t');
        if (t1 == std::string::npos) continue;
        const std::string ch = line.substr(0, t1);
        const size_t t2 = line.find('\t', t1 + 1);
        std::string code = line.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
        // One character (one UTF-8 sequence) and one syllable with its tone digit.
        const unsigned char c0 = static_cast<unsigned char>(ch[0]);
        const size_t len = c0 < 0x80 ? 1 : c0 < 0xE0 ? 2 : c0 < 0xF0 ? 3 : 4;
        if (ch.size() != len || code.size() < 2 || code.size() > voclib::kRecordName ||
            code.find(' ') != std::string::npos || code.back() < '1' || code.back() > '5')
            continue;
        for (char& c : code) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        double weight = 100;   // a reading without a weight is the full one
        if (t2 != std::string::npos) weight = std::atof(line.c_str() + t2 + 1);
        dict[ch].push_back({code, weight});
    }
    return dict;
}

std::string Best(const std::vector<Reading>& r) {
    const Reading* best = &r[0];
    for (const Reading& x : r)
        if (x.weight > best->weight) best = &x;
    return best->unit;
}

std::vector<unsigned char> Render(const std::string& utf8, bool chinese) {
    std::vector<int16_t> s;
    if (speech::Synthesize(utf8, chinese, false, s) != 0) return {};
    // Cut the silence around the sound, keeping 20 ms on each side.
    size_t a = 0, b = s.size();
    while (a < b && std::abs(s[a]) < 400) ++a;
    while (b > a && std::abs(s[b - 1]) < 400) --b;
    a = a > 160 ? a - 160 : 0;
    b = std::min(s.size(), b + 160);
    std::vector<unsigned char> out;
    for (size_t i = a; i < b && out.size() < 10240; ++i) out.push_back(speech::LinearToAlaw(s[i]));
    return out;
}

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_voclib DICTIONARY OUT_FILE\n");
        return 2;
    }
    const auto dict = ReadDictionary(argv[1]);
    if (dict.empty()) {
        std::fprintf(stderr, "make_voclib: no readings in %s\n", argv[1]);
        return 1;
    }
    // The character table, and for each unit a character that speaks it (one with a single
    // reading preferred).
    std::string table(voclib::kTableSize, ' ');
    std::map<std::string, std::string> speaker;
    std::set<std::string> singleReading;
    for (int lead = voclib::kLeadFirst; lead <= voclib::kLeadLast; ++lead) {
        for (int trail = voclib::kTrailFirst; trail <= voclib::kTrailLast; ++trail) {
            const char gbk[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            std::string utf8;
            if (!plat::ConvertText(std::string_view(gbk, 2), "GBK", "UTF-8", utf8)) continue;
            auto it = dict.find(utf8);
            if (it == dict.end()) continue;
            const std::string unit = Best(it->second);
            table.replace(voclib::RecordOffset(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)), unit.size(),
                          unit);
            const bool single = it->second.size() == 1;
            if (!speaker.count(unit) || (single && !singleReading.count(unit))) {
                speaker[unit] = utf8;
                if (single) singleReading.insert(unit);
            }
        }
    }
    // Readings of the built-in polyphonic words that the table may not give.
    for (const auto& [ch, readings] : dict)
        for (const Reading& r : readings)
            for (const char* u : {"CHONG2", "HANG2", "E1", "NI2", "SHA4", "TIAO2", "ZHANG3", "DIAN3", "JIA1",
                                  "JIAN3", "ZHENG4", "FU4"})
                if (r.unit == u && !speaker.count(u)) speaker[u] = ch;

    struct Unit {
        std::string name;
        std::vector<unsigned char> sound;
    };
    std::vector<Unit> units;
    for (const auto& [name, ch] : speaker) units.push_back({name, Render(ch, true)});
    for (char d = '0'; d <= '9'; ++d) units.push_back({std::string(1, d), Render(std::string(1, d), true)});
    for (char l = 'A'; l <= 'Z'; ++l) units.push_back({std::string(1, l), Render(std::string(1, l), false)});
    units.push_back({"mute", std::vector<unsigned char>(1600, speech::LinearToAlaw(0))});

    std::string index, audio;
    for (const Unit& u : units) {
        if (u.sound.empty()) {
            std::fprintf(stderr, "make_voclib: no sound for %s\n", u.name.c_str());
            continue;
        }
        unsigned char name[voclib::kNameSize];
        voclib::ScrambleName(u.name, name);
        index.append(reinterpret_cast<const char*>(name), sizeof name);
        Put32(index, static_cast<uint32_t>(audio.size()));
        Put32(index, static_cast<uint32_t>(u.sound.size()));
        audio.append(u.sound.begin(), u.sound.end());
    }
    std::string file;
    Put32(file, static_cast<uint32_t>(index.size() / voclib::kEntrySize));
    Put32(file, static_cast<uint32_t>(voclib::kHeaderSize + index.size()));
    Put32(file, static_cast<uint32_t>(audio.size()));
    file += index;
    file += audio;
    file += table;
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    if (!out) {
        std::fprintf(stderr, "make_voclib: cannot write %s\n", argv[2]);
        return 1;
    }
    std::printf("make_voclib: %zu units, %zu bytes\n", index.size() / voclib::kEntrySize, file.size());
    return 0;
}
