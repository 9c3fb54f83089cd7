/*
 * Runs the shared-variable commands from a script and compares their printed results, mostly on
 * the program-wide store (line -1).
 */
#include "ExchangeTestUtil.h"
#include "SharedVars.h"

namespace {

class ShareCmdsTest : public ScratchDir {
protected:
    // The store outlives a single test, so it is emptied before each one.
    void SetUp() override {
        ScratchDir::SetUp();
        GlobalShareMem().Clear();
    }
};

}  // namespace

TEST_F(ShareCmdsTest, ProgramWideStoreByKeyType) {
    std::string out = Run("v = \"keep\"\no = 0\n" + ResultsScript({
        R"(GetShareMem(-1, "k", v) | v)",
        R"(SetShareMem(-1, "k", 0))",
        R"(GetShareMem(-1, "k", v) | v)",
        R"(SetShareMem(-1, "5", "t"))",
        R"(SetShareMem(-1, 5, "i"))",
        R"(SetShareMem(-1, 5.0, "d"))",
        R"(GetShareMem(-1, 5, v) | v)",
        R"(SetShareMem(-1, 3, 3))",
        R"(IncShareMem(-1, 3, 2, v) | v)",
        R"(DecShareMem(-1, 3, 4, v) | v)",
        R"(IncShareMem(-1, "none", 2, v) | v)",
        R"(GetShareMem(-1, "none", v))",
        R"(AccShareMem(-1, 3, o, 1) | o)",
        R"(GetShareMem(-1, 3, v) | v)",
        R"(AccShareMem(-1, 9, o, 1))",
        R"(ClearShareMem(-1))",
        R"(GetShareMem(-1, 3, v))",
        R"(GetShareMem(0, 3, v))",
        R"(SetShareMem(_linesCount, 3, v))",
        R"(FindShareMem(3, 0, 1))",
    }));
    // A set returns the number of keys of its type: "k" and "5" give 2, the integer 5 and the
    // double 5.0 give 1 each, then 3 gives 2.
    EXPECT_EQ(out, "-1keep,1,10,2,1,1,1i,2,05,01,-11,-1,21,21,-1,0,-1,-2,-2,-1,");
}
