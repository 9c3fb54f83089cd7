#include "Calculate.h"
#include "EngineTestUtil.h"
#include "MapObject.h"
#include "Var.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace {
TagVar S(const std::string& s) { TagVar v; v.SetStr(s.c_str()); return v; }
TagVar I(int32_t i) { TagVar v; v.SetInt(i); return v; }
TagVar D(double d) { TagVar v; v.SetDouble(d); return v; }

class MapTest : public ::testing::Test {
protected:
    void SetUp() override { MapRegistry().Reset(); }
    void TearDown() override { MapRegistry().Reset(); }
    TagMapObject& reg = MapRegistry();
    // Another line filling m[i] = i % 7 for i below count by element steps, then raising done.
    static std::thread FillOnAnotherThread(TagVar& m, int32_t count, std::atomic<bool>& done) {
        return std::thread([&m, count, &done] {
            TagVar v, seven = I(7), k;
            for (int32_t i = 0; i < count; ++i) {
                v.SetInt(i);
                k.SetInt(i);
                RunElementStep(LooseStep(&m, &v, '%', &seven), LooseSlot(&k));
            }
            done = true;
        });
    }
};
}  // namespace

TEST_F(MapTest, IdsCountUpAndAreNotReused) {
    TagMapObject fresh;
    EXPECT_EQ(fresh.NewMap(), 1);
    EXPECT_EQ(fresh.NewMap(), 2);
    fresh.AddRef(1);
    fresh.Release(1);
    EXPECT_EQ(fresh.NewMap(), 3);
}

TEST_F(MapTest, KeyTypesSelectSubMapsInPositionOrder) {
    TagVar m;
    m.Item(I(1))->SetInt(5);
    m.Item(S("1"))->SetInt(6);
    m.Item(D(1.0))->SetInt(7);
    m.Item(TagVar())->SetInt(8);   // null is the integer key 0
    EXPECT_EQ(m.Length(), 4);
    EXPECT_EQ(m.GetItem(I(0))->intVal, 8);
    TagVar k, v;
    std::vector<int> values;
    for (int p = 0; p < 4; ++p) {
        ASSERT_EQ(m.ItemAt(p, k, v), p);
        values.push_back(v.intVal);
    }
    EXPECT_EQ(values, (std::vector<int>{8, 5, 6, 7}));
    EXPECT_EQ(m.ItemAt(-1, k, v), -2);
    EXPECT_EQ(m.ItemAt(4, k, v), -2);
    std::vector<TagVarP> keys;
    EXPECT_EQ(m.Keys(keys), 4);
    EXPECT_EQ(keys[2].kind, 1);
    EXPECT_EQ(keys[3].kind, 3);
    m.Assign(I(0));
}

TEST_F(MapTest, RemoveReleasesNestedMaps) {
    TagVar outer, inner;
    inner.Item(I(1))->SetInt(1);
    outer.Item(S("in"))->Assign(inner);
    inner.Assign(I(0));
    EXPECT_EQ(reg.Size(), 2u);
    EXPECT_EQ(reg.Remove(outer.mapId, S("none")), 0);
    EXPECT_EQ(reg.Remove(outer.mapId, S("in")), 1);
    EXPECT_EQ(reg.Size(), 1u);
    outer.Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
}

TEST_F(MapTest, DeletingAMapReleasesMapsStoredInIt) {
    TagVar a, b, inner;
    inner.Item(I(1))->SetInt(1);
    a.Item(I(1))->Assign(inner);
    inner.Assign(I(0));
    b.Assign(a);
    a.Assign(I(0));
    EXPECT_EQ(reg.Size(), 2u);   // b still holds it
    b.Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
}

TEST_F(MapTest, UnionIntersectDifference) {
    TagVar a, b;
    a.Item(I(1));   // null under 1
    a.Item(I(2))->SetInt(5);
    b.Item(I(1))->SetInt(8);
    b.Item(I(3))->SetInt(9);
    TagVar u;
    u.Assign(TagVar::Plus(a, b));
    EXPECT_EQ(u.Length(), 3);
    EXPECT_EQ(u.GetItem(I(1))->intVal, 8);
    EXPECT_EQ(u.GetItem(I(2))->intVal, 5);
    EXPECT_EQ(u.GetItem(I(3))->intVal, 9);
    a.Item(I(1))->SetInt(4);
    TagVar u2;
    u2.Assign(TagVar::Plus(a, b));
    EXPECT_EQ(u2.GetItem(I(1))->intVal, 4);   // a's value wins when both hold one
    TagVar x;
    x.Assign(TagVar::Times(a, b));
    EXPECT_EQ(x.Length(), 1);
    EXPECT_EQ(x.GetItem(I(1))->intVal, 8);   // values from b
    TagVar d;
    d.Assign(TagVar::Minus(a, b));
    EXPECT_EQ(d.Length(), 1);
    EXPECT_EQ(d.GetItem(I(2))->intVal, 5);
    for (TagVar* v : {&a, &b, &u, &u2, &x, &d}) v->Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
}

TEST_F(MapTest, DumpFormat) {
    TagVar m;
    m.Item(I(1))->SetInt(2);
    m.Item(S("k"))->SetStr("v");
    m.Item(D(1.5))->SetDouble(2.5);
    std::string out;
    EXPECT_EQ(reg.Dump(m.mapId, out), 0);
    EXPECT_EQ(out, "{\r\n1:2,\r\n\"k\":\"v\",\r\n1.500000:2.5\r\n}");
    TagVar e;
    e.Item(I(1));
    reg.Remove(e.mapId, I(1));
    EXPECT_EQ(e.Text(), "{\r\n\r\n}");
    EXPECT_EQ(reg.Dump(9999, out), -1);
    EXPECT_EQ(out, "");
    m.Assign(I(0));
    e.Assign(I(0));
}

TEST_F(MapTest, DumpStopsAtCycles) {
    TagVar a, b;
    a.Item(I(1))->Assign(a);   // holds itself
    EXPECT_EQ(a.Text(), "{\r\n1:{...}\r\n}");
    b.Item(I(1))->SetInt(0);
    a.Item(I(2))->Assign(b);
    b.Item(I(2))->Assign(a);   // a holds b holds a
    std::string t = a.Text();
    EXPECT_NE(t.find("{...}"), std::string::npos);
    EXPECT_LT(t.size(), 200u);
}


// Integer keys from 0 upward are held apart from the others; every reading order and count stays
// that of one sorted key list, whatever order the keys came and went in.
TEST_F(MapTest, IntegerKeysStaySortedAcrossEveryInsertAndRemoveOrder) {
    struct Case {
        std::vector<int32_t> add;
        std::vector<int32_t> remove;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, {}},
        {{3, 2, 1, 0}, {}},                  // higher keys first, then the run that reaches them
        {{5, -3, 0, 100, 1, 2, -1, 3, 4}, {}},
        {{0, 1, 2, 3, 4}, {0, 2, 4}},        // holes in the run
        {{2, 0, 1, 7, 3}, {1, 7}},
        {{0, 1}, {1, 0, 5}},                 // removing a key twice or one never added
    };
    for (const Case& c : cases) {
        TagVar m;
        std::vector<int32_t> expect;
        for (int32_t k : c.add) {
            m.UpdateItem(I(k), [k](TagVar& e) { e.SetInt(k * 10); });
            if (std::find(expect.begin(), expect.end(), k) == expect.end()) expect.push_back(k);
        }
        for (int32_t k : c.remove) {
            int had = std::count(expect.begin(), expect.end(), k);
            EXPECT_EQ(reg.Remove(m.mapId, I(k)), had);
            expect.erase(std::remove(expect.begin(), expect.end(), k), expect.end());
        }
        std::sort(expect.begin(), expect.end());
        ASSERT_EQ(reg.Count(m.mapId), (int32_t)expect.size());
        std::vector<TagVarP> keys;
        m.Keys(keys);
        ASSERT_EQ(keys.size(), expect.size());
        std::string dump = "{\r\n";
        for (size_t i = 0; i < expect.size(); ++i) {
            EXPECT_EQ(keys[i].intKey, expect[i]);
            TagVar k, v;
            ASSERT_EQ(m.ItemAt((int)i, k, v), (int)i);
            EXPECT_EQ(k.intVal, expect[i]);
            EXPECT_EQ(v.intVal, expect[i] * 10);
            TagVar read;
            m.ReadItem(I(expect[i]), read);
            EXPECT_EQ(read.intVal, expect[i] * 10);
            dump += (i ? ",\r\n" : "") + std::to_string(expect[i]) + ":" + std::to_string(expect[i] * 10);
        }
        EXPECT_EQ(m.Text(), dump + "\r\n}");
        m.ResetToZero();
    }
    EXPECT_EQ(reg.Size(), 0u);
}

TEST_F(MapTest, ALargeArrayPartBuiltAfterAnotherStartsEmpty) {
    // The second map grows into the chunks the first one left: every element is its own, and
    // the keys the second one never set read as missing.
    const int n = 3000;
    {
        TagVar m;
        for (int i = 0; i < n; ++i) m.Item(I(i))->SetStr(("a long text that leaves the string's own buffer " + std::to_string(i)).c_str());
        EXPECT_EQ(m.Length(), n);
        m.ResetToZero();
    }
    TagVar m;
    for (int i = 0; i < n; ++i) m.Item(I(i))->SetInt(i * 2);
    EXPECT_EQ(reg.Remove(m.mapId, I(n - 1)), 1);
    for (int i : {0, 600, 1500, n - 2}) {
        TagVar* e = m.GetItem(I(i));
        EXPECT_EQ(e->type, kVarInt);
        EXPECT_EQ(e->intVal, i * 2);
    }
    EXPECT_EQ(m.GetItem(I(n - 1)), &NullVar());
    EXPECT_EQ(m.Length(), n - 1);
    m.ResetToZero();
    EXPECT_EQ(reg.Size(), 0u);
}

// out = m[k] through a calculation step: the value read holds exactly the references the
// variables hold, whatever the element and the target held before.
TEST_F(MapTest, ReadingAnElementCountsTheMapItHoldsOnce) {
    TagVar m, inner, out, key = I(3);
    inner.Item(I(1))->SetInt(7);
    m.Item(key)->Assign(inner);
    const int32_t id = inner.mapId;
    EXPECT_EQ(reg.RefCount(id), 2);
    RunCalcStep(LooseStep(&out, &m, '[', &key));
    EXPECT_EQ(out.type, kVarMap);
    EXPECT_EQ(out.mapId, id);
    EXPECT_EQ(reg.RefCount(id), 3);
    RunCalcStep(LooseStep(&out, &m, '[', &key));   // the same map again: no new reference
    EXPECT_EQ(reg.RefCount(id), 3);
    TagVar other = I(9);
    RunCalcStep(LooseStep(&out, &m, '[', &other));   // no such element: null, the map let go
    EXPECT_EQ(out.type, kVarNull);
    EXPECT_EQ(reg.RefCount(id), 2);
    // A number element over a target that holds a map: the target's map is released.
    m.Item(I(4))->SetInt(11);
    out.Assign(inner);
    TagVar four = I(4);
    RunCalcStep(LooseStep(&out, &m, '[', &four));
    EXPECT_EQ(out.type, kVarInt);
    EXPECT_EQ(out.intVal, 11);
    EXPECT_EQ(reg.RefCount(id), 2);
    // A read-only target keeps its value.
    TagVar ro(true);
    RunCalcStep(LooseStep(&ro, &m, '[', &four));
    EXPECT_EQ(ro.type, kVarNull);
    // The map's own variable as the target: it takes the element's value, the map goes.
    inner.Assign(I(0));
    m.Assign(I(0));
    out.Assign(I(0));
    EXPECT_EQ(reg.Size(), 0u);
    TagVar n;
    n.Item(I(0))->SetInt(5);
    TagVar zero = I(0);
    RunCalcStep(LooseStep(&n, &n, '[', &zero));
    EXPECT_EQ(n.type, kVarInt);
    EXPECT_EQ(n.intVal, 5);
    EXPECT_EQ(reg.Size(), 0u);
}

// Integer keys in and around the array part (in every order, removed and set again), negative
// and extreme keys, and doubles and texts that read like those numbers: each key reaches its own
// element only, through the steps that store into and read elements, and the map lists them in
// key order. Checked against a model after every operation.
TEST_F(MapTest, EveryKeyReachesItsOwnElementAroundTheArrayPart) {
    std::vector<TagVar> keys;
    for (int32_t k = 0; k < 70; ++k) keys.push_back(I(k));   // past the chunk ends at 8, 24 and 56
    for (int32_t k : {-1, -70, INT32_MIN, INT32_MAX, 1000}) keys.push_back(I(k));
    for (double d : {0.0, 1.0, 8.0, -1.0, 2.5}) keys.push_back(D(d));
    for (const char* s : {"0", "1", "8", "-1"}) keys.push_back(S(s));
    std::map<int32_t, int32_t> ints;
    std::map<std::string, int32_t> strs;
    std::map<double, int32_t> dbls;
    auto model = [&](const TagVar& k) -> std::optional<int32_t> {
        auto find = [](auto& sub, const auto& key) -> std::optional<int32_t> {
            auto it = sub.find(key);
            return it == sub.end() ? std::nullopt : std::optional(it->second);
        };
        if (k.type == kVarInt) return find(ints, k.intVal);
        if (k.type == kVarDouble) return find(dbls, k.dblVal);
        return find(strs, k.Text());
    };
    auto put = [&](const TagVar& k, int32_t v) {
        if (k.type == kVarInt) ints[k.intVal] = v;
        else if (k.type == kVarDouble) dbls[k.dblVal] = v;
        else strs[k.Text()] = v;
    };
    auto drop = [&](const TagVar& k) {
        if (k.type == kVarInt) ints.erase(k.intVal);
        else if (k.type == kVarDouble) dbls.erase(k.dblVal);
        else strs.erase(k.Text());
    };
    TagVar m, big = I(1 << 30);
    uint32_t seed = 12345;
    for (int turn = 0; turn < 6000; ++turn) {
        seed = seed * 1103515245u + 12345u;
        TagVar& k = keys[(seed >> 8) % keys.size()];
        const int what = (int)((seed >> 24) % 8);
        if (what < 4) {
            TagVar v = I(turn);
            RunElementStep(LooseStep(&m, &v, '%', &big), LooseSlot(&k));   // m[k] = turn % 2^30
            put(k, turn);
        } else if (what < 6) {
            const int had = model(k) ? 1 : 0;
            ASSERT_EQ(reg.Remove(m.mapId, k), had) << "turn " << turn;
            drop(k);
        } else {
            TagVar out = S("old");
            RunStep(LooseStep(&out, &m, '[', &k));   // out = m[k]
            const std::optional<int32_t> want = model(k);
            ASSERT_EQ(out.type, want ? kVarInt : kVarNull) << "turn " << turn;
            if (want) {
                ASSERT_EQ(out.intVal, *want) << "turn " << turn;
            }
        }
        ASSERT_EQ(reg.Count(m.mapId), (int32_t)(ints.size() + strs.size() + dbls.size())) << "turn " << turn;
    }
    // Position order: integers, texts, doubles, each in key order.
    std::vector<TagVarP> list;
    m.Keys(list);
    std::vector<std::string> got, want;
    for (const TagVarP& p : list)
        got.push_back(p.kind == 2 ? "i" + std::to_string(p.intKey) : p.kind == 1 ? "s" + p.strKey : "d" + DoubleText(p.dblKey));
    for (auto& [k, v] : ints) want.push_back("i" + std::to_string(k));
    for (auto& [k, v] : strs) want.push_back("s" + k);
    for (auto& [k, v] : dbls) want.push_back("d" + DoubleText(k));
    EXPECT_EQ(got, want);
    for (size_t i = 0; i < list.size(); ++i) {
        TagVar k, v;
        ASSERT_EQ(m.ItemAt((int)i, k, v), (int)i);
        EXPECT_EQ(v.type, kVarInt);
    }
    m.ResetToZero();
    EXPECT_EQ(reg.Size(), 0u);
}

// A store whose integer result cannot be made (division by zero) leaves the target alone: no
// map is made for it and no element appears.
TEST_F(MapTest, AnElementStoreWithoutAResultChangesNothing) {
    TagVar target = I(4), key = I(0), a = I(7), zero = I(0);
    for (char op : {'/', '%'}) {
        RunElementStep(LooseStep(&target, &a, op, &zero), LooseSlot(&key));
        EXPECT_EQ(target.type, kVarInt);
        EXPECT_EQ(target.intVal, 4);
    }
    TagVar m;
    m.Item(I(5));
    RunElementStep(LooseStep(&m, &a, '/', &zero), LooseSlot(&key));
    EXPECT_EQ(reg.Count(m.mapId), 1);
    RunElementStep(LooseStep(&m, &a, '-', &zero), LooseSlot(&key));
    EXPECT_EQ(m.GetItem(key)->intVal, 7);
    m.ResetToZero();
}

// A statement whose first step reads an element (s = s + m[k]) runs through its step list as
// each step alone runs it: the temporary and the result get the same values for every kind of
// element, key and target, also after the map went and another took its id.
TEST_F(MapTest, AStatementReadingAnElementFirstMatchesItsStepsRunOneByOne) {
    TagVar m, inner;
    for (int32_t k = 0; k < 6; ++k) m.Item(I(k))->SetInt(k * 10);
    inner.Item(I(0))->SetInt(1);
    m.Item(I(6))->SetDouble(2.5);
    m.Item(I(7))->SetStr("7");
    m.Item(I(8))->Assign(inner);
    m.Item(I(9));   // a null element
    m.Item(I(-1))->SetInt(-5);
    m.Item(S("3"))->SetInt(33);
    m.Item(D(3.0))->SetInt(44);
    reg.Remove(m.mapId, I(4));   // an empty slot inside the array part
    m.Item(I(5))->SetInt(1);
    TagVar notMap = I(3);
    struct Case {
        const char* what;
        TagVar* map;
        TagVar key;
        TagVar sum;        // s before the statement
        TagVar temp;       // the temporary before the statement
        char op;
    } cases[] = {
        {"integer element", &m, I(3), I(1), TagVar(), '+'},
        {"overflow wraps", &m, I(5), I(INT32_MAX), TagVar(), '+'},
        {"subtraction", &m, I(2), I(INT32_MIN), TagVar(), '-'},
        {"missing past the end", &m, I(50), I(1), I(8), '+'},
        {"empty slot", &m, I(4), I(1), I(8), '+'},
        {"double element", &m, I(6), I(1), TagVar(), '+'},
        {"text element", &m, I(7), I(1), TagVar(), '+'},
        {"map element", &m, I(8), I(1), TagVar(), '+'},
        {"null element", &m, I(9), I(1), I(8), '+'},
        {"negative key", &m, I(-1), I(1), TagVar(), '+'},
        {"text key that reads as an integer", &m, S("3"), I(1), TagVar(), '+'},
        {"double key", &m, D(3.0), I(1), TagVar(), '+'},
        {"text sum", &m, I(3), S("a"), TagVar(), '+'},
        {"double sum", &m, I(3), D(0.5), TagVar(), '*'},
        {"no map", &notMap, I(0), I(1), I(8), '+'},
        {"temporary holding a text", &m, I(3), I(1), S("old"), '+'},
    };
    auto same = [](const TagVar& a, const TagVar& b) {
        return a.type == b.type && a.intVal == b.intVal && a.dblVal == b.dblVal && a.mapId == b.mapId &&
               a.Text() == b.Text();
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagVar t1(c.temp), s1(c.sum), t2(c.temp), s2(c.sum);
        const CalcStep fused[] = {LooseStep(&t1, c.map, '[', &c.key), LooseStep(&s1, &s1, c.op, &t1)};
        StepList* list = StepList::Make(fused);
        // Twice: the first run may take the map through the general path, the second finds it at hand.
        for (int turn = 0; turn < 2; ++turn) {
            list->Run();
            RunCalcStep(LooseStep(&t2, c.map, '[', &c.key));
            RunCalcStep(LooseStep(&s2, &s2, c.op, &t2));
            EXPECT_TRUE(same(t1, t2)) << "temporary " << t1.Text() << " / " << t2.Text();
            EXPECT_TRUE(same(s1, s2)) << "result " << s1.Text() << " / " << s2.Text();
        }
        StepList::Free(list);
        t1.ResetToZero();
        t2.ResetToZero();
    }
    // Two element operands: both read, each into its own temporary.
    TagVar a = I(1), b = I(3), t1, t2, s;
    const CalcStep two[] = {LooseStep(&t1, &m, '[', &a), LooseStep(&t2, &m, '[', &b),
                            LooseStep(&s, &t1, '+', &t2)};
    StepList* list = StepList::Make(two);
    list->Run();
    EXPECT_EQ(t1.intVal, 10);
    EXPECT_EQ(t2.intVal, 30);
    EXPECT_EQ(s.intVal, 40);
    // The map goes and a new one takes its id: the statement reads the new map.
    const int32_t id = m.mapId;
    inner.ResetToZero();
    m.ResetToZero();
    reg.Reset();
    m.Item(I(0));
    m.Item(I(1))->SetInt(7);
    ASSERT_EQ(m.mapId, id);
    list->Run();
    EXPECT_EQ(t1.intVal, 7);
    EXPECT_EQ(t2.type, kVarNull);
    EXPECT_EQ(s.intVal, 7);
    StepList::Free(list);
    m.ResetToZero();
}

// The thread's last used map serves only the program's registry and only while the map is in
// it: another registry's map under the same id is its own, and a map gone with its last
// reference reads as missing through a copy of its id.
TEST_F(MapTest, TheThreadsLastUsedMapServesOnlyAMapStillInTheProgramsRegistry) {
    TagVar m;
    m.Item(I(0))->SetInt(5);
    TagVar alias(m);   // the same id, no reference
    TagVar key = I(0), out;
    const CalcStep read = LooseStep(&out, &alias, '[', &key);
    RunStep(read);
    ASSERT_EQ(out.intVal, 5);
    TagMapObject other;
    const int32_t id = other.NewMap();
    ASSERT_EQ(id, m.mapId);
    other.Update(id, key, [](TagVar& e) { e.SetInt(9); });
    TagVar got;
    EXPECT_EQ(other.Read(id, key, got), 1);
    EXPECT_EQ(got.intVal, 9);
    RunStep(read);
    EXPECT_EQ(out.intVal, 5);
    m.ResetToZero();
    RunStep(read);
    EXPECT_EQ(out.type, kVarNull);
}

// One line fills a map by integer keys while another sums its elements through a statement:
// every element read is one that was stored (or none yet), and the map ends complete.
TEST_F(MapTest, AMapFilledByOneThreadAndReadByAnotherStaysConsistent) {
    constexpr int32_t kCount = 20000;
    TagVar m;
    m.Item(I(0))->SetInt(0);
    std::atomic<bool> done{false};
    std::thread writer = FillOnAnotherThread(m, kCount, done);
    TagVar k, t, s;
    const CalcStep read[] = {LooseStep(&t, &m, '[', &k), LooseStep(&s, &t, '+', &t)};
    StepList* list = StepList::Make(read);
    bool wrong = false;
    for (int turn = 0; !wrong && (!done || turn < 2 * kCount); ++turn) {
        const int32_t i = turn % kCount;
        k.SetInt(i);
        t.Assign(TagVar());
        list->Run();
        wrong = !(t.type == kVarNull || (t.type == kVarInt && t.intVal == i % 7 && s.intVal == 2 * (i % 7)));
    }
    writer.join();
    StepList::Free(list);
    EXPECT_FALSE(wrong) << "key " << k.intVal << " read " << t.Text();
    EXPECT_EQ(reg.Count(m.mapId), kCount);
    m.ResetToZero();
}

// The same with the reading line's sum as one command (s = s + m[k], the element read where it
// is): each sum adds an element that was stored, or nothing.
TEST_F(MapTest, ASumOfAnElementOfAMapFilledByAnotherThreadAddsOnlyStoredValues) {
    constexpr int32_t kCount = 20000;
    TagVar m;
    m.Item(I(0))->SetInt(0);
    std::atomic<bool> done{false};
    std::thread writer = FillOnAnotherThread(m, kCount, done);
    TagVar k, t, s;
    const CalcStep steps[] = {LooseStep(&t, &m, '[', &k), LooseStep(&s, &s, '+', &t)};
    std::unique_ptr<TagCalculateAt> sum(TagCalculateAt::ItemSum(steps));
    ASSERT_NE(sum, nullptr);
    bool wrong = false;
    for (int turn = 0; !wrong && (!done || turn < 2 * kCount); ++turn) {
        const int32_t i = turn % kCount;
        k.SetInt(i);
        s.SetInt(100);
        sum->Run();
        wrong = !(s.type == kVarInt && (s.intVal == 100 || s.intVal == 100 + i % 7));
    }
    writer.join();
    EXPECT_FALSE(wrong) << "key " << k.intVal << " sum " << s.Text();
    EXPECT_EQ(reg.Count(m.mapId), kCount);
    m.ResetToZero();
}

namespace {
// Stores through the path script statements take (no element address leaves the map).
template <class F>
void Put(TagVar& m, const TagVar& key, F&& f) { m.UpdateItem(key, f); }

// Moves the thread's cached map on to a fresh one-element map, so a released map is destroyed.
void TouchOtherMap() {
    TagVar t;
    Put(t, I(0), [](TagVar& e) { e.SetInt(1); });
    t.Assign(I(0));
}
}  // namespace

// A map whose elements hold only numbers goes away without visiting them; each way an element
// (array part or not) comes to hold a map must still release that map.
TEST_F(MapTest, AMapStoredByAnyWriteIsReleasedWithItsHolder) {
    struct Case {
        const char* what;
        void (*store)(TagVar& outer, const TagVar& inner);
    };
    const Case cases[] = {
        {"array element", [](TagVar& o, const TagVar& in) { Put(o, I(2), [&](TagVar& e) { e.Assign(in); }); }},
        {"array element, was a number",
         [](TagVar& o, const TagVar& in) {
             Put(o, I(2), [](TagVar& e) { e.SetInt(4); });
             Put(o, I(2), [&](TagVar& e) { e.Assign(in); });
         }},
        {"string key", [](TagVar& o, const TagVar& in) { Put(o, S("k"), [&](TagVar& e) { e.Assign(in); }); }},
        {"integer key beyond the array part",
         [](TagVar& o, const TagVar& in) { Put(o, I(100), [&](TagVar& e) { e.Assign(in); }); }},
        {"made a map by a nested store",
         [](TagVar& o, const TagVar&) {
             Put(o, I(2), [](TagVar& e) { Put(e, I(1), [](TagVar& x) { x.SetInt(1); }); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TagVar outer, inner;
        for (int k = 0; k < 2; ++k) Put(outer, I(k), [k](TagVar& e) { e.SetInt(k); });
        Put(inner, I(0), [](TagVar& e) { e.SetInt(7); });
        c.store(outer, inner);
        inner.Assign(I(0));
        EXPECT_EQ(reg.Size(), 2u);
        outer.Assign(I(0));
        EXPECT_EQ(reg.Size(), 0u);
    }
}

// Texts on the heap and names held by elements are freed when their map goes away (each in a
// map of its own, so neither makes the map visit its elements for the other).
TEST_F(MapTest, ReleasingAMapFreesTheTextsAndNamesOfItsElements) {
    const std::string big(50000, 'x');   // on the heap, under malloc's own mapping threshold
    TouchOtherMap();
    const size_t heap = mallinfo2().uordblks;
    {
        TagVar m;
        for (int k = 0; k < 4; ++k) Put(m, I(k), [k](TagVar& e) { e.SetInt(k); });
        for (int k = 0; k < 4; ++k) Put(m, I(k), [&](TagVar& e) { e.SetStrLen(big.data(), big.size()); });
        Put(m, I(0), [](TagVar& e) { e.SetInt(0); });   // a number now, its text buffer kept
        m.Assign(I(0));
    }
    TouchOtherMap();
    EXPECT_LT(mallinfo2().uordblks, heap + big.size());

    const size_t names = VarName::PoolSize();
    {
        TagVar m, named;
        named.name = "element name only a map element keeps";
        for (int k = 0; k < 4; ++k) Put(m, I(k), [k](TagVar& e) { e.SetInt(k); });
        Put(m, I(4), [&](TagVar& e) { e = named; });
        named = TagVar();
        EXPECT_EQ(VarName::PoolSize(), names + 1);
        m.Assign(I(0));
    }
    TouchOtherMap();
    EXPECT_EQ(VarName::PoolSize(), names);
}

// A number stored over a variable or an element that holds a map gives the map's reference
// back: nothing else holds it, so it goes away.
TEST_F(MapTest, ANumberStoredOverAMapReleasesIt) {
    TagVar x = I(7), y = I(3), dx = D(2.5), k = I(4);
    const struct { char op; bool dbl; } cases[] = {{'-', false}, {'*', false}, {'/', false}, {'%', false},
                                                  {'<', false}, {'=', false}, {'&', false}, {'+', false},
                                                  {0, false},   {'-', true},  {'*', true}};
    for (const auto& c : cases) {
        TagVar t;
        ASSERT_TRUE(t.EnsureMap());
        RunStep(LooseStep(&t, c.dbl ? &dx : &x, c.op, &y));
        EXPECT_NE(t.type, kVarMap) << c.op << c.dbl;
        EXPECT_EQ(reg.Size(), 0u) << c.op << c.dbl;
        // The same into m[4], which holds a map: the element's map goes, m stays.
        TagVar m, inner;
        ASSERT_TRUE(inner.EnsureMap());
        RunElementStep(LooseStep(&m, &inner, 0, nullptr), LooseSlot(&k));   // m[4] = inner
        inner.ResetToZero();
        ASSERT_EQ(reg.Size(), 2u);
        for (int turn = 0; turn < 2; ++turn)   // the second store finds the map at hand
            RunElementStep(LooseStep(&m, c.dbl ? &dx : &x, c.op, &y), LooseSlot(&k));
        EXPECT_EQ(reg.Size(), 1u) << c.op << c.dbl;
        m.ResetToZero();
        EXPECT_EQ(reg.Size(), 0u) << c.op << c.dbl;
        MapRegistry().Reset();
    }
}

// Text keys from none to a few hundred, with long shared beginnings, bytes past 0x7f and the
// empty text, written, read and removed in a mixed order (the part's index growing and losing
// keys in the middle of its runs) with walks between, then mostly removed: each key reaches its
// own element, and the keys list, the position order and the dump keep byte order. Checked
// against a model after every operation.
TEST_F(MapTest, TextKeysReachTheirOwnElementsAndKeepByteOrder) {
    std::vector<std::string> texts = {"", "a", "ab", "abc", "\x80", "\xff\x01", "Z", "key", "key0", "key00"};
    const std::string stem(20, 'p');
    for (int i = 0; i < 300; ++i) {
        texts.push_back("key" + std::to_string(i));
        texts.push_back(stem + std::to_string(i * 7));
        texts.push_back(std::string(1 + i % 17, char('a' + i % 3)) + char(0x80 + i % 100));
    }
    std::map<std::string, int32_t> model;
    TagVar m, big = I(1 << 30);
    uint32_t seed = 777;
    for (int turn = 0; turn < 20000; ++turn) {
        seed = seed * 1103515245u + 12345u;
        // The first thousand turns only write, so the part grows past every index size first.
        const size_t pick = (seed >> 8) % texts.size();
        const std::string& text = texts[pick];
        const int what = turn < 1000 ? 0 : (int)((seed >> 24) % 8);
        TagVar key = S(text);
        if (what < 4) {
            TagVar v = I(turn);
            RunElementStep(LooseStep(&m, &v, '%', &big), LooseSlot(&key));   // m[key] = turn % 2^30
            model[text] = turn;
        } else if (what < 6) {
            ASSERT_EQ(reg.Remove(m.mapId, key), (int)model.erase(text)) << "turn " << turn;
        } else if (what == 7) {
            // A walk between changes: the keys added since the last one join it in order.
            std::vector<TagVarP> list;
            m.Keys(list);
            ASSERT_EQ(list.size(), model.size()) << "turn " << turn;
            auto it = model.begin();
            for (const TagVarP& p : list) ASSERT_EQ(p.strKey, (it++)->first) << "turn " << turn;
        } else {
            TagVar out = S("old");
            RunStep(LooseStep(&out, &m, '[', &key));   // out = m[key]
            auto it = model.find(text);
            ASSERT_EQ(out.type, it != model.end() ? kVarInt : kVarNull) << "turn " << turn << " key " << text;
            if (it != model.end()) {
                ASSERT_EQ(out.intVal, it->second) << "turn " << turn << " key " << text;
            }
        }
        ASSERT_EQ(reg.Count(m.mapId), (int32_t)model.size()) << "turn " << turn;
    }
    ASSERT_GT(model.size(), 100u);
    std::vector<TagVarP> list;
    m.Keys(list);
    std::vector<std::string> got, want;
    for (const TagVarP& p : list) got.push_back(p.strKey);
    for (auto& [k, v] : model) want.push_back(k);
    EXPECT_EQ(got, want);
    std::string dump = "{\r\n";
    int pos = 0;
    for (auto& [k, v] : model) {
        TagVar key, value;
        ASSERT_EQ(m.ItemAt(pos, key, value), pos);
        EXPECT_EQ(key.Text(), k);
        EXPECT_EQ(value.intVal, v);
        dump += (pos++ ? ",\r\n\"" : "\"") + k + "\":" + std::to_string(v);
    }
    EXPECT_EQ(m.Text(), dump + "\r\n}");
    // Seven keys in eight removed (the part closes up and gives back the room of removed keys):
    // the rest keep their elements and their order.
    size_t n = 0;
    for (auto it = model.begin(); it != model.end();) {
        if (n++ % 8 == 0) {
            ++it;
            continue;
        }
        ASSERT_EQ(reg.Remove(m.mapId, S(it->first)), 1);
        it = model.erase(it);
    }
    m.Keys(list);
    got.clear();
    for (const TagVarP& p : list) got.push_back(p.strKey);
    want.clear();
    for (auto& [k, v] : model) {
        want.push_back(k);
        TagVar read;
        m.ReadItem(S(k), read);
        EXPECT_EQ(read.intVal, v) << k;
    }
    EXPECT_EQ(got, want);
    // Every key removed: the map is empty, and a key written again is found.
    for (auto& [k, v] : model) ASSERT_EQ(reg.Remove(m.mapId, S(k)), 1);
    EXPECT_EQ(reg.Count(m.mapId), 0);
    m.Item(S("again"))->SetInt(3);
    EXPECT_EQ(m.GetItem(S("again"))->intVal, 3);
    m.ResetToZero();
    EXPECT_EQ(reg.Size(), 0u);
}

// A large text part built after another one was dropped takes the buffers that one gave back:
// it holds only its own keys.
TEST_F(MapTest, ALargeTextPartBuiltAfterAnotherHoldsOnlyItsOwnKeys) {
    const int n = 6000;
    {
        TagVar m;
        for (int i = 0; i < n; ++i) m.Item(S("first" + std::to_string(i)))->SetInt(i);
        m.ResetToZero();
    }
    TagVar m;
    for (int i = 0; i < n; i += 2) m.Item(S("second" + std::to_string(i)))->SetInt(-i);
    EXPECT_EQ(reg.Count(m.mapId), n / 2);
    for (int i = 0; i < n; ++i) {
        TagVar first, second;
        m.ReadItem(S("first" + std::to_string(i)), first);
        m.ReadItem(S("second" + std::to_string(i)), second);
        ASSERT_EQ(first.type, kVarNull) << i;
        ASSERT_EQ(second.type, i % 2 ? kVarNull : kVarInt) << i;
        if (i % 2 == 0) {
            ASSERT_EQ(second.intVal, -i);
        }
    }
    m.ResetToZero();
    EXPECT_EQ(reg.Size(), 0u);
}
