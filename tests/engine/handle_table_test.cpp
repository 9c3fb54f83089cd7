/*
 * Takes one three-slot table of owned strings through filling, closing, reuse, walking and
 * clearing, each step relying on the slots left before it.
 */
#include "HandleTable.h"

#include <gtest/gtest.h>

#include <string>

TEST(HandleTable, SlotsAreReusedAndStaleHandlesRefused) {
    HandleTable<std::string> t(3);
    EXPECT_EQ(t.Add(std::make_unique<std::string>("a")), 0);
    EXPECT_EQ(t.Add(std::make_unique<std::string>("b")), 1);
    EXPECT_EQ(t.Add(std::make_unique<std::string>("c")), 2);
    EXPECT_EQ(t.Add(std::make_unique<std::string>("d")), -1) << "full";
    EXPECT_TRUE(t.Close(1));
    EXPECT_FALSE(t.Close(1)) << "closed twice";
    EXPECT_EQ(t.Get(1), nullptr);
    // -1 is what a full table's Add returns, and 3 is the first handle past the capacity.
    for (int h : {-1, 3, 1024}) EXPECT_EQ(t.Get(h), nullptr) << h;
    EXPECT_EQ(t.Add(std::make_unique<std::string>("e")), 1) << "lowest free slot";
    EXPECT_EQ(*t.Get(1), "e");
    EXPECT_EQ(t.Count(), 3);
    std::string seen;
    t.ForEach([&](int h, std::string& s) { seen += std::to_string(h) + s; });
    // Slot order, not insertion order: "e" was added last but sits in slot 1.
    EXPECT_EQ(seen, "0a1e2c");
    t.Clear();
    EXPECT_EQ(t.Count(), 0);
}
