/*
 * Reads system information from a script, as a whole map and by single name, and checks the
 * printed results.
 */
#include "ExchangeTestUtil.h"

using SysInfoTest = ScratchDir;

TEST_F(SysInfoTest, AllItemsInOneMapAndOneByNameInAnyCase) {
    std::string out = Run("m = 0\nv = 7\n" + ResultsScript({
        "GetSysInfo(m) | m[\"Version\"]",
        "GetSysInfo(m) | m[\"TalkTime\"]",
        "GetSysInfoVal(\"version\", v) | v",
        "GetSysInfoVal(\"VERSION\", v) | v",
        "GetSysInfoVal(\"Versionx\", v) | v",
        "GetSysInfoVal(\"VoipConnectedNum\", v) | v",
        "GetSysInfoVal(\"DbErrInfo\", v) | v",
        "GetSysInfoVal(\"ConnectedTime1\", v) | v",
    }));
    EXPECT_EQ(out, "15Ver2.32f-Sip,150,0Ver2.32f-Sip,0Ver2.32f-Sip,-1Ver2.32f-Sip,00,0,00,");
}

TEST_F(SysInfoTest, AMapWithOtherElementsKeepsThem) {
    std::string out = Run("m = 0\nm[1] = 1\nm[\"a\"] = 2\nm[2.5] = 3\n" + ResultsScript({"GetSysInfo(m) | m[\"a\"]"}));
    // The result is the size of the whole map: 15 items plus the 3 elements already there make 18,
    // followed by the kept value 2.
    EXPECT_EQ(out, "182,");
}
