// The speech engine built to load a library that does not exist (see CMakeLists.txt): speech
// fails as when the engine cannot start, with one log line naming the library, and no function
// that was never found is called.
#include "SpeechEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

TEST(SpeechEngineMissing, SpeechFailsWithOneLineNamingTheLibrary) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(speech::EngineStatus(), -1);
    std::vector<int16_t> out{1, 2};
    EXPECT_EQ(speech::Synthesize("hello", false, false, out), -1);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(speech::Synthesize("<speak>hi</speak>", true, true, out), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("cannot load " HB_SPEECH_ENGINE_SONAME), std::string::npos) << log;
}
