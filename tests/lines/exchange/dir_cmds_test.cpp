#include "ExchangeTestUtil.h"
#include "ServiceCommands.h"

#include <unistd.h>

namespace {

const bool kServicesBound = (BindServiceCommands(), true);

using DirCmdsTest = ScratchDir;

}  // namespace

TEST_F(DirCmdsTest, ExistMakeRemoveAndTheirRefusals) {
    std::filesystem::create_directory("full");
    Write("full/f.txt", "x");
    Write("plain.txt", "x");
    std::string out = Run("e = 5\n" + ResultsScript({
        R"(IsDirExist("plain.txt", e) | e)",   // a file counts too
        R"(IsDirExist("fu*", e) | e)",
        R"(IsDirExist("full\\?.txt", e) | e)",
        R"(IsDirExist("nothing*", e) | e)",
        R"(IsDirExist(12, e) | e)",
        R"(MakeDir("new"))",
        R"(MakeDir("new"))",
        R"(MakeDir("none\\sub"))",
        R"(MakeDir(3))",
        R"(RemoveDir("full"))",
        R"(RemoveDir("new"))",
        R"(RemoveDir("new"))",
        R"(RemoveDir(0))",
    }));
    EXPECT_EQ(out, "01,01,01,-20,-10,0,-1,-1,-1,-1,0,-1,-1,");
    EXPECT_TRUE(Exists("full/f.txt"));
}

TEST_F(DirCmdsTest, CurrentFolderChangesOnlyToAFolderThatExists) {
    std::filesystem::create_directory("sub");
    const std::string here = std::filesystem::current_path().string();
    std::string out = Run("d = 0\n" + ResultsScript({
        R"(SetCurWorkDir("missing"))",
        R"(SetCurWorkDir(5))",
        R"(SetCurWorkDir("sub"))",
        R"(GetCurWorkDir(d) | d)",
        R"(SetCurWorkDir(".."))",
    }));
    EXPECT_EQ(out, "-1,-2,0,0" + here + "/sub,0,");
    EXPECT_EQ(std::filesystem::current_path().string(), here);
}
