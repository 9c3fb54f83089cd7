/*
 * Checks the script and voice caches against real files in the scratch folder that is current
 * during each test. Files are loaded through cache objects local to the test, then changed,
 * removed or unloaded to see what a lookup still returns. Content handed out earlier must outlive
 * the cache's own entry.
 */
#include "EngineTestUtil.h"

#include <thread>

using CacheTest = ScratchDir;

TEST_F(CacheTest, ScriptCacheKeepsTextUntilClearedOrStampChanges) {
    Write("s.hbs", "x = 1\n");
    TagMemHbs cache;
    auto t1 = cache.Get("s.hbs", false);
    ASSERT_TRUE(t1);
    EXPECT_EQ(*t1, "x = 1\n");
    Write("s.hbs", "x = 2\n");
    EXPECT_EQ(*cache.Get("s.hbs", false), "x = 1\n");   // main flows take the cached copy
    // A changed stamp is seen by the date check.
    std::filesystem::last_write_time("s.hbs", std::filesystem::last_write_time("s.hbs") + std::chrono::hours(1));
    // The added hour makes the stamp differ even when both writes fall within one tick of the file
    // clock.
    EXPECT_EQ(*cache.Get("s.hbs", true), "x = 2\n");
    EXPECT_EQ(*t1, "x = 1\n");   // a handed-out text stays valid
    cache.Clear();
    EXPECT_EQ(*cache.Get("s.hbs", false), "x = 2\n");
}

TEST_F(CacheTest, ScriptCacheMissingAndEmptyFiles) {
    TagMemHbs cache;
    Write("e.hbs", "");
    EXPECT_FALSE(cache.Get("e.hbs", false));
    EXPECT_FALSE(cache.Get("", false));
    Write("d.hbs", "y\n");
    ASSERT_TRUE(cache.Get("d.hbs", false));
    std::filesystem::remove("d.hbs");
    // Without the date check the deleted file's cached text is still found, so this lookup has to
    // precede the checked one.
    EXPECT_TRUE(cache.Get("d.hbs", false));
    EXPECT_FALSE(cache.Get("d.hbs", true));   // deleted: the date check finds nothing
    EXPECT_EQ(cache.Size(), 1u);
}

TEST_F(CacheTest, VoiceCache) {
    Write("v.wav", std::string(5000, 'x'));
    TagMemVocs mine, global;
    EXPECT_EQ(mine.Load(""), -1);
    EXPECT_EQ(mine.Load("v.wav"), 5000);
    // A second load of the same name gives -2 instead of the size, as does a missing file below;
    // an empty name gives -1.
    EXPECT_EQ(mine.Load("v.wav"), -2);
    EXPECT_EQ(global.Load("v.wav"), 5000);
    EXPECT_EQ(mine.Load("missing.wav"), -2);
    // Taken before Unload, so e holds the 5000 bytes by itself once the entry is gone.
    auto e = mine.Find("v.wav");
    ASSERT_TRUE(e);
    mine.Unload("v.wav");
    EXPECT_FALSE(mine.Find("v.wav"));
    EXPECT_EQ(e->size(), 5000u);   // still valid while it plays
    global.UnloadAll();
    EXPECT_FALSE(global.Find("v.wav"));
}
