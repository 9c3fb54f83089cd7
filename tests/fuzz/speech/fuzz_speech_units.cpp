// Texts of any bytes become voice units and a voice file: every unit has a name, the count stays
// within two units a byte of the spoken part, and the file holds exactly the units it reports.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "Hypy.h"
#include "VocLib.h"

namespace {
std::string Le32(uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A small library: four units, a character table with names, blanks and a record that is all
// NUL bytes, cut short so that the last lead bytes fall outside it.
CGetHypy& Library() {
    static CGetHypy* h = [] {
        char dir[] = "/tmp/hbfuzzvoc.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        const char* names[] = {"mute", "A", "1", "ZHONG1"};
        std::string index, audio;
        for (const char* n : names) {
            unsigned char s[voclib::kNameSize];
            voclib::ScrambleName(n, s);
            index.append(reinterpret_cast<char*>(s), sizeof s);
            index += Le32(uint32_t(audio.size())) + Le32(7);
            audio.append(7, n[0]);
        }
        std::string table(voclib::kTableSize - 1000 * voclib::kRecordSize, ' ');
        for (size_t at = 0; at + voclib::kRecordSize <= table.size(); at += 3 * voclib::kRecordSize)
            table.replace(at, 6, "ZHONG1");
        table.replace(voclib::kRecordSize, voclib::kRecordName, std::string(voclib::kRecordName, '\0'));
        const std::string file = Le32(4) + Le32(uint32_t(12 + index.size())) + Le32(uint32_t(audio.size())) + index +
                                 audio + table;
        const std::string path = std::string(dir) + "/" + voclib::kFileName;
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f || std::fwrite(file.data(), 1, file.size(), f) != file.size()) std::abort();
        std::fclose(f);
        auto* lib = new CGetHypy;
        if (lib->LoadVocLib(dir) != 0) std::abort();
        return lib;
    }();
    return *h;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CGetHypy& lib = Library();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto units = lib.TextToUnits(text);
    const size_t spoken = size < CGetHypy::kMaxText ? size : CGetHypy::kMaxText;
    if (units.size() > 2 * spoken) __builtin_trap();
    for (const auto& u : units)
        if (u.empty() || u.size() > voclib::kRecordName) __builtin_trap();

    static const std::string out = [] {
        char p[] = "/tmp/hbfuzzout.XXXXXX";
        const int fd = mkstemp(p);
        if (fd >= 0) close(fd);
        return std::string(p) + ".raw";
    }();
    const int r = lib.TextToWave(text, out);
    if (units.empty() ? r != -1 : r != int(units.size())) __builtin_trap();
    if (r > 0) {
        FILE* f = std::fopen(out.c_str(), "rb");
        if (!f) __builtin_trap();
        std::fseek(f, 0, SEEK_END);
        const long bytes = std::ftell(f);
        std::fclose(f);
        if (bytes % 7 != 0 || bytes > 7L * r) __builtin_trap();   // whole units only
    }
    return 0;
}
