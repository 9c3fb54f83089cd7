// Helpers of the speech tests: file bytes, little-endian fields, shell commands as oracles, and
// a temporary folder per test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace speechtest {

inline std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline uint32_t GetLe32(const std::string& s, size_t at) {
    return uint8_t(s[at]) | uint8_t(s[at + 1]) << 8 | uint8_t(s[at + 2]) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
// v as n little-endian bytes.
inline std::string Le(uint32_t v, int n = 4) {
    std::string s;
    for (int i = 0; i < n; ++i) s += char(v >> (8 * i));
    return s;
}
// Output of a shell command; trailing blanks and newlines cut unless raw.
inline std::string Shell(const std::string& cmd, bool raw = false) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!raw && !out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/hbspeech.XXXXXX";
        dir_ = mkdtemp(t);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Put(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
        return (dir_ / name).string();
    }
    std::filesystem::path dir_;
};

}  // namespace speechtest
