// Syllable speech: a small voice library written here shows the reader's format handling and
// the copying of units; the library built from the pinyin dictionary shows the unit lists.
#include "Hypy.h"
#include "TextConv.h"
#include "SpeechTestUtil.h"
#include "VocLib.h"

#include <gtest/gtest.h>

#include <map>

namespace {
namespace fs = std::filesystem;
using namespace speechtest;

std::string Le32(uint32_t v) { return Le(v); }
std::string Gbk(const char* utf8) { return plat::Utf8ToGbk(utf8); }
std::string Join(const std::vector<std::string>& v) {
    std::string s;
    for (const auto& u : v) s += (s.empty() ? "" : " ") + u;
    return s;
}

// A library whose units are runs of one byte value (unit i: i+1 bytes of value 'a' + i), with a
// character table of the given records (GBK character -> name); the table may be cut short.
void WriteLibrary(const fs::path& dir, const std::vector<std::pair<std::string, uint32_t>>& units,
                  const std::map<std::string, std::string>& records, size_t tableBytes = voclib::kTableSize) {
    std::string index, audio;
    char value = 'a';
    for (const auto& [name, len] : units) {
        unsigned char n[voclib::kNameSize];
        voclib::ScrambleName(name, n);
        index.append(reinterpret_cast<char*>(n), sizeof n);
        index += Le32(uint32_t(audio.size())) + Le32(len);
        audio.append(len, value++);
    }
    std::string table(voclib::kTableSize, ' ');
    for (const auto& [ch, name] : records)
        table.replace(voclib::RecordOffset(uint8_t(ch[0]), uint8_t(ch[1])), name.size(), name);
    table.resize(tableBytes);
    std::ofstream(dir / voclib::kFileName, std::ios::binary)
        << Le32(uint32_t(units.size())) << Le32(uint32_t(12 + index.size())) << Le32(uint32_t(audio.size())) << index
        << audio << table;
}

using HypyLib = TempDir;

TEST_F(HypyLib, LoadFailsWithoutTheFileAndRetriesLater) {
    CGetHypy h;
    EXPECT_EQ(h.LoadVocLib(dir_.string()), -1);
    EXPECT_FALSE(h.Loaded());
    EXPECT_TRUE(h.TextToUnits("abc").empty());
    EXPECT_EQ(h.TextToWave("abc", (dir_ / "x.wav").string()), -1);
    WriteLibrary(dir_, {{"A", 3}}, {});
    EXPECT_EQ(h.LoadVocLib(dir_.string()), 0);
    EXPECT_EQ(h.LoadVocLib("/nowhere"), 0);   // stays loaded
    EXPECT_EQ(h.LibPath(), dir_.string() + "\\HbVocLib.dat");
}

TEST_F(HypyLib, CopiesUnitsIntoWaveOrHeaderlessFiles) {
    // ZHONG1 2 bytes, A 3, mute 4, a unit over the copy limit; B is not in the library.
    WriteLibrary(dir_, {{"ZHONG1", 2}, {"A", 3}, {"mute", 4}, {"LONG", 12000}}, {{Gbk("中"), "ZHONG1"}, {Gbk("长"), "LONG"}});
    CGetHypy h;
    ASSERT_EQ(h.LoadVocLib(dir_.string() + "/"), 0);
    const std::string text = Gbk("中a,b");
    EXPECT_EQ(Join(h.TextToUnits(text)), "ZHONG1 A mute B");

    const fs::path wav = dir_ / "out.wav";
    EXPECT_EQ(h.TextToWave(text, wav.string()), 4);   // B counts though skipped
    const std::string w = ReadAll(wav);
    ASSERT_EQ(w.size(), 46u + 9u);
    EXPECT_EQ(w.substr(0, 4), "RIFF");
    EXPECT_EQ(GetLe32(w, 4), 9u + 38u);
    EXPECT_EQ(GetLe32(w, 42), 9u);
    EXPECT_EQ(uint8_t(w[20]), 6);
    EXPECT_EQ(GetLe32(w, 24), 8000u);
    EXPECT_EQ(w.substr(46), "aabbbcccc");

    for (const char* name : {"other.Wav", "out.raw"}) {
        EXPECT_EQ(h.TextToWave(text, (dir_ / name).string()), 4);
        EXPECT_EQ(ReadAll(dir_ / name), "aabbbcccc") << name;
    }
    EXPECT_EQ(h.TextToWave(Gbk("长"), (dir_ / "l.raw").string()), 1);
    EXPECT_EQ(ReadAll(dir_ / "l.raw"), std::string(10240, 'd'));
    EXPECT_EQ(h.TextToWave("a", (dir_ / "no" / "dir.wav").string()), -1);
    EXPECT_EQ(h.TextToWave(" ", (dir_ / "e.wav").string()), -1);   // nothing to speak
}

TEST_F(HypyLib, CharactersOutsideTheTableArePauses) {
    // Only the first lead byte's records exist; the rest of the table is cut off.
    WriteLibrary(dir_, {{"mute", 1}}, {{"\xB0\xA1", "A1"}}, voclib::kPerLead * voclib::kRecordSize);
    CGetHypy h;
    ASSERT_EQ(h.LoadVocLib(dir_.string()), 0);
    const struct {
        std::string text;
        const char* units;
    } rows[] = {
        {"\xB0\xA1", "A1"},
        {"\xB0\xA2", "mute"},          // blank record
        {"\xB1\xA1", "mute"},          // past the cut table
        {"\xF8\xA1", "mute"},          // lead above the table
        {"\xFE\xFE", "mute"},
        {"\xB0\xFF", "mute"},          // trail outside GB2312
        {"\xA8\xA4", "mute"},          // a sign below the characters
        {"\xB0", ""},                  // a lead byte alone at the end
    };
    for (const auto& r : rows) EXPECT_EQ(Join(h.TextToUnits(r.text)), r.units) << plat::GbkToUtf8(r.text);
}

// The library built from the pinyin dictionary.
class BuiltLib : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lib_ = new CGetHypy;
        loaded_ = lib_->LoadVocLib(HB_VOCLIB_DIR) == 0;
    }
    static void TearDownTestSuite() { delete lib_; }
    void SetUp() override {
        if (!loaded_) GTEST_SKIP() << "no voice library at " HB_VOCLIB_DIR;
    }
    static CGetHypy* lib_;
    static bool loaded_;
};
CGetHypy* BuiltLib::lib_ = nullptr;
bool BuiltLib::loaded_ = false;

TEST_F(BuiltLib, UnitListsOfTexts) {
    const struct {
        std::string text;
        const char* units;
    } rows[] = {
        {Gbk("中国银行"), "ZHONG1 GUO2 YIN2 HANG2"},
        {Gbk("重新"), "CHONG2 XIN1"},
        {Gbk("行"), "XING2"},
        {Gbk("空调"), "KONG1 TIAO2"},
        {Gbk("你好"), "NI2 HAO3"},
        {Gbk("家长"), "JIA1 ZHANG3"},
        {Gbk("大厦。"), "DA4 SHA4 mute mute"},
        {"3.5", "3 DIAN3 5"},
        {"-5", "FU4 5"},
        {"2-1", "2 JIAN3 1"},
        {"+7 1+2", "ZHENG4 7 1 JIA1 2"},
        {"ok!", "O K mute mute"},
        {"ab", "A B"},
        {"..", "mute"},
        {"a.b", "A mute B"},
        {"x,y:z;", "X mute Y mute Z mute"},
        {" #@~", ""},
        {Gbk("ａ⑶０Ｚ"), "A 3 0 Z"},
        {Gbk("好，好：好；好？好！好．"), "HAO3 mute HAO3 mute HAO3 mute HAO3 mute mute HAO3 mute mute HAO3 mute mute"},
        {Gbk("※"), "mute"},                           // a sign with a lead below 0xB0
        {"\xB0\x41" "5", "A 5"},                         // a trail below 0xA1 alone
        {Gbk("电话：010-12345678。"), "DIAN4 HUA4 mute 0 1 0 JIAN3 1 2 3 4 5 6 7 8 mute mute"},
    };
    for (const auto& r : rows) EXPECT_EQ(Join(lib_->TextToUnits(r.text)), r.units) << plat::GbkToUtf8(r.text);
}

TEST_F(BuiltLib, SpeaksOnlyTheFirst2048Bytes) {
    std::string text(2047, 'a');
    text += Gbk("中");   // its lead byte is the 2048th: no character
    EXPECT_EQ(lib_->TextToUnits(text).size(), 2047u);
    text = std::string(2046, 'b') + Gbk("中") + "ccc";
    const auto units = lib_->TextToUnits(text);
    ASSERT_EQ(units.size(), 2047u);
    EXPECT_EQ(units.back(), "ZHONG1");
}

TEST_F(BuiltLib, EveryUnitTheTableNamesHasASound) {
    const std::string lib = ReadAll(std::string(HB_VOCLIB_DIR) + voclib::kFileName);
    ASSERT_GT(lib.size(), 12u);
    std::map<std::string, uint32_t> index;
    const uint32_t n = GetLe32(lib, 0), d = GetLe32(lib, 4), t = GetLe32(lib, 8);
    for (uint32_t i = 0; i < n; ++i) {
        const auto* e = reinterpret_cast<const unsigned char*>(lib.data() + 12 + 16 * i);
        index[voclib::UnscrambleName(e)] = GetLe32(lib, 12 + 16 * i + 12);
    }
    EXPECT_EQ(lib.size() - d - t, voclib::kTableSize);
    for (const char* u : {"mute", "0", "9", "A", "Z", "DIAN3", "JIA1", "JIAN3", "ZHENG4", "FU4", "CHONG2", "HANG2", "E1",
                          "NI2", "SHA4", "TIAO2", "ZHANG3"})
        EXPECT_GT(index[u], 0u) << u;
    for (size_t at = 0; at < voclib::kTableSize; at += voclib::kRecordSize) {
        std::string name = lib.substr(d + t + at, voclib::kRecordName);
        name.erase(name.find_last_not_of(' ') + 1);
        if (!name.empty()) {
            EXPECT_GT(index[name], 0u) << name;
        }
    }
}

}  // namespace
