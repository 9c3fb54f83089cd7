// The dBASE reader on crafted files, and appends from two handles at once.
#include "DbDbf.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// A dBASE III file with the fields (name, length) and rows of text, each value left-aligned.
std::string MakeDbf(const std::vector<std::pair<std::string, int>>& fields, const std::vector<std::string>& rows,
                    uint8_t version = 3, int recordSizeDelta = 0) {
    // Starts at 1 for the deletion flag in front of each record, which is why the rows passed in
    // begin with a blank.
    int rec = 1;
    for (auto& f : fields) rec += f.second;
    // 32 bytes of file header, 32 for each field descriptor and one for the closing '\r'. One
    // field gives 65.
    int head = 32 + 32 * static_cast<int>(fields.size()) + 1;
    std::string out(32, '\0');
    out[0] = static_cast<char>(version);
    uint32_t n = static_cast<uint32_t>(rows.size());
    // The numbers are copied in the machine's byte order, which matches the little-endian dBASE
    // header only on a little-endian machine.
    std::memcpy(&out[4], &n, 4);
    uint16_t h = static_cast<uint16_t>(head), r = static_cast<uint16_t>(rec + recordSizeDelta);
    std::memcpy(&out[8], &h, 2);
    std::memcpy(&out[10], &r, 2);
    for (auto& f : fields) {
        std::string d(32, '\0');
        // At most 10 characters are copied into the zeroed descriptor, so the 11-byte name area
        // keeps a terminating zero.
        std::memcpy(&d[0], f.first.data(), std::min<size_t>(f.first.size(), 10));
        d[11] = 'C';
        d[16] = static_cast<char>(f.second);
        out += d;
    }
    out += '\r';
    for (auto& row : rows) out += row;
    out += '\x1a';
    return out;
}

class DbfTest : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/hbdbf.XXXXXX";
        path_ = std::string(mkdtemp(t));
        file_ = path_ + "/t.dbf";
    }
    void TearDown() override { std::filesystem::remove_all(path_); }
    // The temporary stream closes at the end of the statement, so the bytes are on file before a
    // reader opens it.
    void Put(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
    std::string path_, file_;
};

}  // namespace

// Versions 3 and 0x83 open with state 0. A layout that can't be used gives -7, while a file too
// short for its header gives -5, the same as a missing file.
TEST_F(DbfTest, RefusedLayouts) {
    struct Case {
        std::string bytes;
        int state;
    } cases[] = {
        {MakeDbf({{"A", 3}}, {" abc"}), 0},
        {MakeDbf({{"A", 3}}, {" abc"}, 0x83), 0},
        {MakeDbf({{"A", 3}}, {" abc"}, 4), -7},
        {MakeDbf({{"A", 3}}, {" abc"}, 3, -2), -7},   // the field reaches past the record
        {MakeDbf({{"A", 3}}, {}).substr(0, 40), -7},   // descriptors cut short
        {"\x03\x00", -5},
    };
    for (auto& c : cases) {
        Put(c.bytes);
        TagDbfData d(file_);
        EXPECT_EQ(d.state, c.state);
        std::string out;
        // A refused file must still answer reads with an error.
        if (c.state != 0) {
            EXPECT_EQ(d.GetVar(out, 0, 1), -1);
        }
    }
    TagDbfData missing(path_ + "/none.dbf");
    EXPECT_EQ(missing.state, -5);
}

TEST_F(DbfTest, ZeroBytesReadAsBlanksAndValuesAreRightAligned) {
    // The explicit length 9 keeps the two zero bytes in the row: one flag byte, five for NAME and
    // three for N.
    Put(MakeDbf({{"NAME", 5}, {"N", 3}}, {std::string(" ab\0\0d12 ", 9)}));
    TagDbfData d(file_);
    ASSERT_EQ(d.state, 0);
    std::string out;
    EXPECT_EQ(d.GetVar(out, 0, 1), 0);
    EXPECT_EQ(out, "ab  d");
    // "42" is padded on the left to the five places of NAME, and "abcdefg" is cut to "abc" for the
    // three of N.
    EXPECT_EQ(d.SetVarByName("42", "NAME", 1), 1);
    EXPECT_EQ(d.SetVarByName("abcdefg", "N", 1), 1);
    EXPECT_EQ(d.GetVarByName(out, "NAME", 1), 0);
    EXPECT_EQ(out, "   42");
    EXPECT_EQ(d.GetVar(out, 1, 1), 1);
    EXPECT_EQ(out, "abc");
    // Too long for its field is cut, but 1001 characters are refused outright. Row -2 is refused
    // as well, while -1 means append, as the next test uses it.
    EXPECT_EQ(d.SetVarByName(std::string(1001, 'x'), "N", 1), -1);
    EXPECT_EQ(d.SetVarByName("1", "N", -2), -4);
}

TEST_F(DbfTest, AppendsFromTwoHandlesNeverShareARecord) {
    Put(MakeDbf({{"ID", 6}}, {}));
    constexpr int kEach = 200;
    auto writer = [this](char tag) {
        // Each thread opens its own handle, so the two meet only in the file.
        TagDbfData d(file_);
        for (int i = 0; i < kEach; ++i) d.SetVarByName(std::string(1, tag) + std::to_string(i), "ID", -1);
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    TagDbfData d(file_);
    ASSERT_EQ(d.GetRows(), 2 * kEach);
    // The tags make all 400 values distinct, so one overwritten record would leave the set
    // smaller.
    std::set<std::string> seen;
    std::string out;
    for (int r = 1; r <= 2 * kEach; ++r) {
        d.GetVar(out, 0, r);
        seen.insert(out);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * kEach));
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    // 65 bytes of header, 400 records of 7 bytes and a single end mark: 2866. A mark left behind
    // by an append would make the file longer.
    EXPECT_EQ(static_cast<long>(in.tellg()), 32 + 32 + 1 + 2 * kEach * 7 + 1);
}
