#include "MapObject.h"
#include "NumScan.h"
#include "OpArena.h"
#include "Var.h"
#include "VarTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <random>

namespace {
TagVar S(const std::string& s) { TagVar v; v.SetStrLen(s.data(), s.size()); return v; }
TagVar I(int32_t i) { TagVar v; v.SetInt(i); return v; }
TagVar D(double d) { TagVar v; v.SetDouble(d); return v; }
}  // namespace

TEST(NumScan, IntegerPrefix) {
    struct { const char* text; int32_t want; } cases[] = {
        {"12ab", 12}, {"ab", 0}, {"  -7x", -7}, {"+3", 3}, {"", 0}, {"0x1A", 0},
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN}, {"2147483648", INT_MAX}, {"-2147483648", INT_MIN},
    };
    for (auto& c : cases) EXPECT_EQ(ScanDecimalInt(c.text, strlen(c.text)), c.want) << c.text;
}

TEST(NumScan, DoublePrefixRefusesHexInfNan) {
    struct { const char* text; double want; } cases[] = {
        {"3.5kg", 3.5}, {" -2.25", -2.25}, {".5", 0.5}, {"5.", 5.0}, {"1e3x", 1000.0}, {"1e", 1.0},
        {"0x10", 0.0}, {"inf", 0.0}, {"nan", 0.0}, {"-", 0.0}, {"1.5e-2", 0.015},
    };
    for (auto& c : cases) EXPECT_DOUBLE_EQ(ScanDecimalDouble(c.text, strlen(c.text)), c.want) << c.text;
}

TEST(NumScan, DoubleToIntSaturates) {
    EXPECT_EQ(DoubleToInt(3.9), 3);
    EXPECT_EQ(DoubleToInt(-3.9), -3);
    EXPECT_EQ(DoubleToInt(1e20), INT_MAX);
    EXPECT_EQ(DoubleToInt(-1e20), INT_MIN);
    EXPECT_EQ(DoubleToInt(NAN), 0);
    EXPECT_EQ(D(5e10).ToInt(), INT_MAX);
}

TEST(TagVar, ConversionsAndText) {
    EXPECT_EQ(S("12ab").ToInt(), 12);
    EXPECT_EQ(TagVar::Equals(S("ab"), I(0)), 1);
    EXPECT_EQ(TagVar::Equals(TagVar(), I(0)), 0);
    EXPECT_EQ(D(0.5).Text(), "0.5");
    EXPECT_EQ(D(-2.25).Text(), "-2.25");
    EXPECT_EQ(D(3.0).Text(), "3.");
    EXPECT_EQ(D(100.0).Text(), "100.");
    EXPECT_EQ(D(1e20).Text(), "100000000000000000000.");
    EXPECT_EQ(S("x").Text(true), "\"x\"");
    EXPECT_EQ(TagVar().Text(), "NULL");
    EXPECT_EQ(D(1e300).Text().size(), 302u);
}

TEST(TagVar, LengthAndEmbeddedNul) {
    EXPECT_EQ(D(3.5).Length(), 4);
    EXPECT_EQ(I(7).Length(), 4);
    EXPECT_EQ(TagVar().Length(), 4);
    EXPECT_EQ(S("").Length(), 0);
    TagVar v;
    v.SetStrLen("a\0b", 3);
    EXPECT_EQ(v.Length(), 3);
    EXPECT_EQ(v.intVal, 4);
    EXPECT_EQ(v.Text(), "a");   // text stops at the first NUL
    TagVar w = TagVar::Plus(v, S("c"));
    EXPECT_EQ(w.Length(), 4);   // sums keep embedded NULs
}

TEST(TagVar, SettersKeepOtherFieldsAndRefuseReadOnly) {
    TagVar v = D(2.5);
    v.SetInt(4);
    EXPECT_EQ(v.type, kVarInt);
    EXPECT_EQ(v.dblVal, 2.5);
    TagVar c;
    c.InitInt("", "CONST", 9, true);
    EXPECT_EQ(c.SetInt(5), 0);
    EXPECT_EQ(c.intVal, 9);
    EXPECT_EQ(c.SetStr("x"), nullptr);
    c.Assign(I(3));
    EXPECT_EQ(c.intVal, 9);
}

// The integer path's one-load test: an integer that may be written, and nothing else (a constant,
// a map, a text or a double keeps to the field-by-field tests), whichever way the value was made.
TEST(TagVar, WritableIntIsAWritableIntegerOnly) {
    TagVar v;
    EXPECT_FALSE(v.WritableInt());   // null
    v.SetInt(-7);
    EXPECT_TRUE(v.WritableInt());
    TagVar copy(v);
    EXPECT_TRUE(copy.WritableInt());
    TagVar ro(true);
    ro.InitInt("c", nullptr, 3, true);
    EXPECT_FALSE(ro.WritableInt());
    v.SetDouble(1.5);
    EXPECT_FALSE(v.WritableInt());
    v.SetStr("12");
    EXPECT_FALSE(v.WritableInt());
    TagVar m;
    ASSERT_TRUE(m.EnsureMap());
    EXPECT_FALSE(m.WritableInt());
    m.ResetToZero();
    EXPECT_TRUE(m.WritableInt());
}

TEST(TagVar, Comparisons) {
    EXPECT_EQ(TagVar::Equals(I(1), D(1.0)), 1);
    EXPECT_EQ(TagVar::Equals(S("1"), I(1)), 1);
    EXPECT_EQ(TagVar::Greater(S("b"), S("a")), 1);
    EXPECT_EQ(TagVar::Greater(S("a"), TagVar()), 0);
    EXPECT_EQ(TagVar::Greater(S("10"), S("9")), 0);
    EXPECT_EQ(TagVar::Greater(I(10), S("9")), 1);
    EXPECT_EQ(TagVar::Greater(S("\xC4\xE3"), S("z")), 1);   // bytes compare unsigned
    EXPECT_EQ(TagVar::Less(S("ab"), S("abc")), 1);
}

TEST(TagVar, PlusTable) {
    EXPECT_EQ(TagVar::Plus(S("2"), I(3)).Text(), "23");
    TagVar five = TagVar::Plus(I(3), S("2"));
    EXPECT_EQ(five.type, kVarInt);
    EXPECT_EQ(five.intVal, 5);
    EXPECT_EQ(TagVar::Plus(S("ab"), D(1.5)).Text(), "ab1.5");
    EXPECT_EQ(TagVar::Plus(S("ab"), TagVar()).Text(), "ab");
    EXPECT_EQ(TagVar::Plus(TagVar(), S("ab")).type, kVarNull);
    EXPECT_EQ(TagVar::Plus(D(1.5), I(1)).dblVal, 2.5);
    EXPECT_EQ(TagVar::Plus(I(INT_MAX), I(1)).intVal, INT_MIN);   // wraps, no overflow trap
}

TEST(TagVar, AssignCountsMapReferences) {
    TagMapObject& reg = MapRegistry();
    reg.Reset();
    TagVar a, b;
    a.Item(I(1))->SetInt(5);
    int32_t id = a.mapId;
    EXPECT_EQ(reg.RefCount(id), 1);
    b.Assign(a);
    EXPECT_EQ(reg.RefCount(id), 2);
    b.Assign(a);   // same map: unchanged
    EXPECT_EQ(reg.RefCount(id), 2);
    a.Assign(I(0));
    EXPECT_EQ(reg.RefCount(id), 1);
    b.Assign(I(0));
    EXPECT_EQ(reg.RefCount(id), -1);
    EXPECT_EQ(reg.Size(), 0u);
}

TEST(TagVar, AssignFromOwnElementIsSafe) {
    MapRegistry().Reset();
    TagVar m;
    m.Item(I(1))->SetStr("kept");
    m.Assign(*m.GetItem(I(1)));   // the map dies while its element is copied
    EXPECT_EQ(m.Text(), "kept");
    EXPECT_EQ(MapRegistry().Size(), 0u);
}

TEST(TagVar, ItemAndGetItem) {
    MapRegistry().Reset();
    TagVar v = I(3);
    TagVar* e = v.Item(I(1));
    EXPECT_EQ(v.type, kVarMap);
    EXPECT_EQ(e->type, kVarNull);
    EXPECT_EQ(v.Length(), 1);
    TagVar* missing = v.GetItem(I(9));
    EXPECT_EQ(missing, &NullVar());
    missing->SetInt(5);
    EXPECT_EQ(NullVar().type, kVarNull);
    TagVar ro;
    ro.InitInt("", "", 1, true);
    EXPECT_EQ(ro.Item(I(1)), &NullVar());
    v.Assign(I(0));
}

TEST(TagVar, StaleMapIdDoesNotFail) {
    MapRegistry().Reset();
    TagVar v;
    v.Item(I(1));
    TagVar copy(v);   // no reference
    v.Assign(I(0));
    EXPECT_EQ(copy.Item(I(1)), &NullVar());
    EXPECT_EQ(copy.GetItem(I(1)), &NullVar());
    EXPECT_EQ(copy.Length(), -1);
}

namespace {
std::unique_ptr<TagVar> Named(const std::string& name) {
    auto v = std::make_unique<TagVar>();
    v->InitInt(name, "", 0, false);
    return v;
}
}  // namespace

// A name finds its first variable; dropping variables from the end (as a run-time compile does)
// forgets exactly their names. Checked against a plain model over thousands of names that
// collide in the index, with truncations at random points (down to tables small enough to be
// scanned) and the table shrunk between. The first rounds place the variables in an arena, as a
// compile does, the later ones on the heap; no variable moves while it is in the table.
TEST(VarTable, FindsTheFirstOfANameThroughAddsAndTruncations) {
    OpArena arena;
    VarTable t;
    t.PlaceIn(&arena);
    EXPECT_EQ(t.Find("a"), -1);
    std::vector<std::string> names;
    std::vector<const TagVar*> addrs;
    std::mt19937 rnd(7);
    auto check = [&] {
        std::map<std::string, int> first;
        for (size_t i = 0; i < names.size(); ++i) first.emplace(names[i], static_cast<int>(i));
        for (int k = 0; k < 1200; ++k) {
            const std::string n = "v" + std::to_string(k);
            auto it = first.find(n);
            ASSERT_EQ(t.Find(n), it == first.end() ? -1 : it->second) << n;
        }
        for (size_t i = 0; i < addrs.size(); ++i) ASSERT_EQ(t[i], addrs[i]) << i;
    };
    for (int round = 0; round < 30; ++round) {
        if (round == 15) t.PlaceIn(nullptr);
        // Some rounds stay small; the others grow the table well past its index's first size.
        const int adds = static_cast<int>(round % 4 == 1 ? rnd() % 12 : rnd() % 400);
        for (int i = 0; i < adds; ++i) {
            names.push_back("v" + std::to_string(rnd() % (round % 4 == 1 ? 10 : 1200)));   // repeats are common
            addrs.push_back(t.Add(Named(names.back())));
            EXPECT_EQ(addrs.back()->name, names.back());
        }
        check();
        const size_t keep = names.empty() ? 0 : rnd() % (round % 2 ? 20 : names.size() + 1);
        t.Truncate(std::min(keep, names.size()));
        names.resize(std::min(keep, names.size()));
        addrs.resize(names.size());
        if (round % 3 == 0) t.ShrinkToFit(&arena);
        ASSERT_EQ(t.size(), names.size());
        check();
    }
    t.Clear();
    addrs.clear();
    EXPECT_EQ(t.Find(names.empty() ? "v0" : names[0]), -1);
    t.Add(Named(""));
    EXPECT_EQ(t.Find(""), 0);
}

// Values carry their names as shared texts: equal names share one text, an empty name shares
// nothing, and a text goes with the last value that carries it.
TEST(VarName, SharedTextsReadLikeStringsAndGoWithTheLastHolder) {
    const size_t before = VarName::PoolSize();
    {
        TagVar a, b;
        a.InitInt("counter_x", "", 1, false);
        b.InitStr("counter_x", "", "v", false);
        EXPECT_EQ(VarName::PoolSize(), before + 1);
        EXPECT_EQ(&a.name.str(), &b.name.str());
        TagVar c(a);
        c.name = std::string("other_y");
        EXPECT_EQ(VarName::PoolSize(), before + 2);
        TagVar d;
        d = c;   // takes c's name, as a copy does
        EXPECT_EQ(d.name, "other_y");
        EXPECT_TRUE("other_y" == d.name);
        EXPECT_NE(d.name, a.name);
        EXPECT_TRUE(a.name < d.name);
        EXPECT_EQ("(" + a.name + ")", "(counter_x)");
        EXPECT_EQ(a.name.compare(0, 7, "counter"), 0);
        const std::string& text = a.name;
        EXPECT_EQ(text, "counter_x");
        d.name = "";
        EXPECT_TRUE(d.name.empty());
        EXPECT_EQ(std::string(d.name.c_str()), "");
        EXPECT_EQ(VarName::PoolSize(), before + 2);   // c still holds other_y
    }
    EXPECT_EQ(VarName::PoolSize(), before);
}

// The arena's blocks grow from a small first one; every piece it hands out stays its own, is
// held, and keeps its bytes while later pieces (of every size up to the heap's limit) are taken.
TEST(OpArena, GrowingBlocksHoldEveryPiece) {
    OpArena arena;
    EXPECT_EQ(arena.Size(), 0u);
    std::vector<std::pair<unsigned char*, size_t>> pieces;
    const size_t sizes[] = {8, 56, 1000, 2048, 24, 1024, 72, 512, 2040};
    for (int round = 0; round < 40; ++round) {
        size_t n = sizes[round % std::size(sizes)];
        auto* p = static_cast<unsigned char*>(arena.Take(n));
        ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_TRUE(arena.Holds(p)) << n;
        EXPECT_TRUE(arena.Holds(p + n - 1)) << n;
        std::fill(p, p + n, static_cast<unsigned char>(round));
        pieces.push_back({p, n});
    }
    EXPECT_EQ(arena.Size() % OpArena::kFirstBlockBytes, 0u);
    EXPECT_LT(arena.Size(), 40 * 2048 + OpArena::kBlockBytes);
    for (size_t i = 0; i < pieces.size(); ++i)
        for (size_t k = 0; k < pieces[i].second; ++k) ASSERT_EQ(pieces[i].first[k], i) << i;
    // A large request comes from the heap and is not held.
    void* big = arena.Take(OpArena::kBlockBytes);
    EXPECT_FALSE(arena.Holds(big));
    ::operator delete(big);
    int local = 0;
    EXPECT_FALSE(arena.Holds(&local));
}

// A value's string bytes against std::string as the model: every length around the inline limit,
// growth from inside to the heap, shrinking, embedded NULs, self-appends, copies, moves and swaps.
TEST(ValueText, BehavesLikeAStringAcrossTheInlineLimit) {
    std::mt19937 rng(7);
    ValueText t;
    std::string model;
    auto check = [&](int step) {
        ASSERT_EQ(t.size(), model.size()) << step;
        ASSERT_EQ(std::string(t.view()), model) << step;
        ASSERT_EQ(t.c_str()[model.size()], '\0') << step;
    };
    for (int step = 0; step < 20000; ++step) {
        size_t n = rng() % 40;
        std::string piece(n, 'a' + (char)(step % 26));
        if (n > 3) piece[n / 2] = '\0';
        switch (rng() % 7) {
        case 0: t.assign(piece); model = piece; break;
        case 1: t.append(piece); model += piece; break;
        case 2: { size_t k = rng() % (model.size() + 20); t.resize(k); model.resize(k); break; }
        case 3: t.append(t.view()); model += model; break;
        case 4: { ValueText c(t); t = std::move(c); break; }
        case 5: { ValueText o; o.assign(piece); t.swap(o); o.swap(t); break; }
        case 6: { size_t k = model.size() / 2; t.assign(t.data() + k, model.size() - k); model.erase(0, k); break; }
        }
        if (model.size() > 4096) { t.assign("", 0); model.clear(); }
        check(step);
    }
    for (size_t n : {14u, 15u, 16u}) {   // the inline limit, exactly
        std::string s(n, 'x');
        ValueText a;
        a.assign(s);
        ValueText b(a);
        EXPECT_EQ(std::string(b.c_str()), s);
        EXPECT_EQ(b.size(), n);
    }
}
