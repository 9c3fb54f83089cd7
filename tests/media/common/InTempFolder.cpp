// Linked into the media test binaries that start the engine: every test runs with a fresh
// temporary folder as the current folder, so what the engine writes there (its log folder) never
// lands in the source or build tree, wherever the binary is started from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace {

class InTempFolder : public ::testing::Environment {
public:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/hb_media_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(old_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

private:
    std::filesystem::path dir_, old_;
};

[[maybe_unused]] ::testing::Environment* const g_inTempFolder =
    ::testing::AddGlobalTestEnvironment(new InTempFolder);

}  // namespace
