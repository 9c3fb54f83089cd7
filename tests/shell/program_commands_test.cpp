#include "Keyword.h"
#include "ProgramCommands.h"

#include <gtest/gtest.h>

// The program and hbflow start through the same install: every command keyword of the language
// is bound by exactly one subsystem, and nothing is left to the run-time placeholder.
TEST(ProgramCommands, EveryKeywordIsBoundOnce) {
    ASSERT_TRUE(InstallProgramCommands());
    const TagKeyword& k = Keywords();
    EXPECT_TRUE(k.Problems().empty());
    EXPECT_TRUE(k.Unbound().empty());
    EXPECT_NE(k.Find("Play(")->make, nullptr);
    EXPECT_NE(k.Find("DbOpen(")->make, nullptr);
    EXPECT_NE(k.Find("Exit(")->make, nullptr);
    EXPECT_TRUE(InstallProgramCommands()) << "a second install changes nothing";
    EXPECT_EQ(&Keywords(), &k);
}
