// A temporary folder the test runs in (the line manager writes its files into the current one).
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

class LinesTestDir {
public:
    LinesTestDir() {
        old_ = std::filesystem::current_path();
        char tmpl[] = "/tmp/hblinestest_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        std::filesystem::current_path(dir_);
    }
    ~LinesTestDir() {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    static void Write(const std::string& name, const std::string& text) {
        std::ofstream(name, std::ios::binary) << text;
    }
    static std::string Read(const std::string& name) {
        std::ifstream in(name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::filesystem::path old_;
    std::string dir_;
};
