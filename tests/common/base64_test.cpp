/*
 * Checks Base64Encode and Base64Decode from two sides. Random data of many lengths goes through
 * the base64 command as well as through the functions, in both directions, and a table of odd
 * inputs pins down what the decoder accepts and writes. The command reads its input from a
 * temporary file, so data with NUL bytes reaches it unchanged.
 */
#include "Base64.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Runs coreutils base64 (args) over a file holding input; returns its output.
std::string CoreutilsBase64(const std::string& args, const std::string& input) {
    char name[] = "/tmp/hb_b64_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, input.data(), input.size()), ssize_t(input.size()));
    close(fd);
    std::string out;
    FILE* p = popen(("base64 " + args + " " + name).c_str(), "r");
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;) out.append(chunk, n);
    EXPECT_EQ(pclose(p), 0);
    unlink(name);
    return out;
}

TEST(Base64, MatchesCoreutilsBothWays) {
    // The fixed seed makes a failure repeat with the same bytes.
    std::mt19937 rng(20261213);
    std::vector<int> lengths;
    for (int n = 0; n <= 40; ++n) lengths.push_back(n);
    lengths.insert(lengths.end(), {255, 1000, 4097});
    for (int n : lengths) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (auto& c : data) c = char(rng());
        // Without -w0 the command breaks its output into lines and ends it with a newline, and the
        // comparison would fail.
        std::string theirs = CoreutilsBase64("-w0", data);

        // For n = 4 this gives 12 bytes, enough for 8 characters and the NUL. The 0x7f fill proves
        // that the NUL checked below was written by the encoder.
        std::vector<char> ours(n / 3 * 4 + 8, '\x7f');
        int len = Base64Encode(ours.data(), reinterpret_cast<const unsigned char*>(data.data()), n);
        EXPECT_EQ(len, int((n + 2) / 3 * 4));
        EXPECT_EQ(ours[len], '\0');
        EXPECT_EQ(std::string(ours.data(), len), theirs);

        // The decoder writes whole groups, so the room follows the text and not n: one data byte
        // makes 4 characters, which need 3 bytes although the result is 1.
        std::vector<unsigned char> back(theirs.size() / 4 * 3 + 1);
        int got = Base64Decode(back.data(), theirs.data(), int(theirs.size()));
        ASSERT_EQ(got, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back.data()), got), data);
        EXPECT_EQ(CoreutilsBase64("-d", std::string(ours.data(), len)), data);
    }
}

TEST(Base64, DecodingIsLenient) {
    using namespace std::string_literals;
    // "QU!D" shows the zero rule: its values are 16, 20, 0 and 3, which pack into 0x41, 0x40 and
    // 0x03.
    struct Case {
        std::string text;
        int result;
        std::string bytes;  // every byte written (3 per group), padding included
    } cases[] = {
        {"", 0, ""},
        {"QQ==", 1, "A\0\0"s},
        {"QUI=", 2, "AB\0"s},
        {"QUJD", 3, "ABC"},
        {"QR==", 1, "A\0\0"s},          // stray bits before the padding give no byte
        {"@@@@", 3, "\0\0\0"s},         // outside the alphabet stands for 0
        {"QU!D", 3, "\x41\x40\x03"s},
        {"\xff\x80\x01 ", 3, "\0\0\0"s},
        {"Q=Q=", 2, "\x40\x04\0"s},     // only a trailing '=' is padding
        {"====", 1, "\0\0\0"s},         // at most two count
        {"abcde", -1, ""},
        {"QUJ", -1, ""},
        {"QUJD\n", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The spare bytes keep the check behind the last group inside the buffer, also for the
        // empty text.
        std::vector<unsigned char> out(c.text.size() + 4, 0x7f);
        EXPECT_EQ(Base64Decode(out.data(), c.text.data(), int(c.text.size())), c.result);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), c.bytes.size()), c.bytes);
        EXPECT_EQ(out[c.bytes.size()], 0x7f) << "wrote past the groups";
    }
}

}  // namespace
