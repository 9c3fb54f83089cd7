// Every test of this binary writes the library's daily log into a temporary folder of its own,
// wherever it is started from.
#include "MsrpLog.h"
#include "MsrpTestLog.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace {

std::string g_logDir;

class LogToTempFolder : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/msrp_log_XXXXXX";
        g_logDir = ::mkdtemp(tmpl);
        msrp::SetMsrpLogDir(g_logDir);
    }
    void TearDown() override {
        msrp::SetMsrpLogDir("");
        std::system(("rm -rf '" + g_logDir + "'").c_str());
    }
};

[[maybe_unused]] ::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new LogToTempFolder);

}  // namespace

const std::string& TestLogDir() { return g_logDir; }
