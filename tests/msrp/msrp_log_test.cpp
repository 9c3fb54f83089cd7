// The daily log stays bounded: earlier days beyond the kept count go, and a day's file that
// reaches the cap moves aside to a numbered file of that day.
#include "LogFamily.h"
#include "MsrpLog.h"
#include "MsrpTestLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

time_t SomeDay() { return 1700000000; }

std::string DayOf(time_t t) {
    tm lt{};
    localtime_r(&t, &lt);
    char b[48];
    snprintf(b, sizeof b, "%d-%02d-%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday);
    return b;
}

class MsrpLogFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/msrp_days_XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        msrp::SetMsrpLogDir(dir_);
        SetLogFileClock(&SomeDay);
        SetLogKeepFiles(2);
    }
    void TearDown() override {
        msrp::SetMsrpLogDir(TestLogDir());
        SetLogFileClock(nullptr);
        SetLogKeepFiles(kDefaultLogKeepFiles);
        fs::remove_all(dir_);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> r;
        for (const auto& f : LogFamily(dir_ + "/", "MsrpLog.txt", LogStamp::Day).Files())
            r.push_back(fs::path(f).filename().string());
        return r;
    }
    std::string dir_;
};

TEST_F(MsrpLogFiles, OldDaysGoAndAFullDayMovesAside) {
    for (const char* old : {"2000-01-01MsrpLog.txt", "2000-01-07MsrpLog.txt", "2000-01-08_1MsrpLog.txt",
                            "2000-01-08MsrpLog.txt", "notes-MsrpLog.txt"})
        std::ofstream(dir_ + "/" + old) << "earlier\n";
    const std::string today = DayOf(SomeDay());
    msrp::WriteMsrpLog("first line %d", 1);
    // The day's file written last orders after its numbered parts.
    EXPECT_EQ(Names(), (std::vector<std::string>{"2000-01-08_1MsrpLog.txt", "2000-01-08MsrpLog.txt",
                                                 today + "MsrpLog.txt"}));

    const std::string text(1000, 'm');
    const size_t lines = msrp::kMsrpLogCap / 1000 + 10;
    for (size_t i = 0; i < lines; ++i) msrp::WriteMsrpLogText(text);
    EXPECT_EQ(Names(), (std::vector<std::string>{"2000-01-08MsrpLog.txt", today + "_1MsrpLog.txt",
                                                 today + "MsrpLog.txt"}));
    EXPECT_LE(fs::file_size(dir_ + "/" + today + "_1MsrpLog.txt"), msrp::kMsrpLogCap);
    EXPECT_GT(fs::file_size(dir_ + "/" + today + "_1MsrpLog.txt"), msrp::kMsrpLogCap - 2000);
    EXPECT_TRUE(fs::exists(dir_ + "/notes-MsrpLog.txt"));
}

}  // namespace
