/*
 * Unit tests pin down how the script variable types behave: CVariant's conversions between text
 * and 32-bit integers, CVariables' removal by exact name or dotted prefix and its text export, and
 * CVelmoraVariables' handling of names beginning with "g." and "s.". Most tests are tables or step
 * lists run against a fresh store, and each expectation is tagged with its case text so a failure
 * names its row. After every change, the saved-name tests compare the full entry list with
 * collectPrefixed, and takeChanges must report each changed or removed name once per take. The
 * scope tests check that pushed scopes shadow reads while writes still land in the store.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <vector>

#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "script/CVelmoraVariables.h"

namespace velmora {
namespace {

// Both properties are required of CVariant; a nothrow move constructor lets standard containers
// move variants instead of copying them when they grow.
static_assert(std::is_copy_constructible_v<CVariant> && std::is_nothrow_move_constructible_v<CVariant>);

// One row of the text-to-integer table: the input text and the value getInt must return for it.
struct SIntCase {
    const char* text;
    int32_t value;
};

class VariantInt : public ::testing::TestWithParam<SIntCase> {};

// A variant built from text returns a number on request but stays a string, and its text is
// unchanged.
TEST_P(VariantInt, ReadsText) {
    CVariant v(std::string(GetParam().text));
    EXPECT_EQ(v.getInt(), GetParam().value) << GetParam().text;
    EXPECT_TRUE(v.isString());
    EXPECT_EQ(v.getString(), GetParam().text);
}

// The "0x"/"0X" prefix is read as hex only at the very start, so " 0x10" gives 0 while "  42"
// skips the spaces and gives 42. Digits are read up to the first non-digit ("12abc" gives 12),
// text with no digits gives 0, and both over-range inputs give -1.
INSTANTIATE_TEST_SUITE_P(Table, VariantInt,
                         ::testing::Values(SIntCase{"0x1F", 31}, SIntCase{"0X1f", 31}, SIntCase{"12abc", 12},
                                           SIntCase{"abc", 0}, SIntCase{" 0x10", 0}, SIntCase{"-5", -5},
                                           SIntCase{"4294967295", -1}, SIntCase{"99999999999", -1},
                                           SIntCase{"  42", 42}, SIntCase{"+7", 7}, SIntCase{"", 0}));

// isNumeric is stricter than getInt: a bare "0x" or "-" counts, but a leading "+", any space, a
// decimal point or a doubled sign does not, and neither does empty text.
TEST(Variant, NumericTexts) {
    for (const char* yes : {"42", "-7", "0xff", "0x", "-", "007"}) {
        EXPECT_TRUE(CVariant(std::string(yes)).isNumeric()) << yes;
    }
    for (const char* no : {"", "4 2", "+5", "1.5", " 1", "1 ", "0xg", "--1"}) {
        EXPECT_FALSE(CVariant(std::string(no)).isNumeric()) << no;
    }
    // An integer variant is numeric whatever its sign.
    EXPECT_TRUE(CVariant(-3).isNumeric());
}

TEST(Variant, IntegersPrintInDecimal) {
    CVariant v;
    // The minimum is written as a subtraction because the literal 2147483648 does not fit in a
    // 32-bit int, so negating it would give a wider type.
    v.setInt(-2147483647 - 1);
    EXPECT_EQ(v.getString(), "-2147483648");
    v.setInt(0);
    EXPECT_EQ(v.getString(), "0");
    v.setString("0x10");
    EXPECT_EQ(v.getInt(), 16);
    v.setString("3");
    EXPECT_EQ(v.getInt(), 3);  // a new text drops the cached number
}

// Removal is exact when the name exists, so removing "a" keeps "a.x". A missing name such as "c"
// removes nothing here because no "c." names exist. "ab" always survives, because only names
// followed by a dot count as children. The empty name removes every entry.
TEST(Variables, RemoveByNameOrPrefix) {
    struct SCase {
        const char* removed;
        std::set<std::string> left;
    };
    const SCase cases[] = {
        {"a", {"a.x", "a.x.y", "ab", "b"}},
        {"a.x", {"a", "a.x.y", "ab", "b"}},
        {"a.x.y", {"a", "a.x", "ab", "b"}},
        {"c", {"a", "a.x", "a.x.y", "ab", "b"}},
        {"", {}},
    };
    for (const SCase& c : cases) {
        CVariables store;
        std::set<std::string> names;
        for (const char* name : {"a", "a.x", "a.x.y", "ab", "b"}) {
            store.setInt(name, 1);
        }
        store.remove(c.removed);
        for (const auto& [name, value] : store.getEntries()) {
            names.insert(name);
        }
        EXPECT_EQ(names, c.left) << c.removed;
    }
}

// The first remove takes only the existing "a". The second finds "a" missing and falls back to its
// "a." children, which leaves only "ab".
TEST(Variables, RemoveOfAMissingNameTakesItsDottedChildren) {
    CVariables store;
    for (const char* name : {"a.x", "a.x.y", "ab", "a"}) {
        store.setInt(name, 1);
    }
    store.remove("a");
    EXPECT_EQ(store.size(), 3u);  // "a" itself existed
    store.remove("a");
    EXPECT_EQ(store.size(), 1u);  // now "a.x" and "a.x.y" go, "ab" stays
    EXPECT_NE(store.find("ab"), nullptr);
}

// copyTo writes each value as text, overwrites keys already in the map ("n" goes from "old" to
// "12"), and leaves unrelated keys ("other") alone.
TEST(Variables, CopyToWritesText) {
    CVariables store;
    store.setInt("n", 12);
    store.setString("t", "x");
    std::map<std::string, std::string> out{{"n", "old"}, {"other", "kept"}};
    store.copyTo(out);
    EXPECT_EQ(out, (std::map<std::string, std::string>{{"n", "12"}, {"other", "kept"}, {"t", "x"}}));
}

// Setting an equal value of the other kind keeps the stored kind: "5" stays a string after
// setInt(5), and 5 stays an integer after setString("5"). Only a different value switches the
// kind.
TEST(VelmoraVariables, EqualValuesLeaveTheKindAlone) {
    CVelmoraVariables store;
    store.setString("t", "5");
    store.setInt("t", 5);
    EXPECT_TRUE(store.find("t")->isString());
    store.setInt("n", 5);
    store.setString("n", "5");
    EXPECT_FALSE(store.find("n")->isString());
    store.setString("n", "6");
    EXPECT_TRUE(store.find("n")->isString());
}

// Only a changed value under "g." sets the dirty flag. Equal values in either kind, names under
// "s.", and unprefixed names leave it clear, and so does removing a "g." name.
TEST(VelmoraVariables, OnlyChangedGlobalsMarkThemDirty) {
    CVelmoraVariables store;
    store.setInt("g.flag", 1);
    EXPECT_TRUE(store.isGlobalsDirty());
    store.setGlobalsDirty(false);
    store.setInt("g.flag", 1);
    store.setString("g.flag", "1");
    EXPECT_FALSE(store.isGlobalsDirty());
    store.setInt("flag", 2);
    store.setInt("s.flag", 2);
    EXPECT_FALSE(store.isGlobalsDirty());
    store.setString("g.flag", "2");
    EXPECT_TRUE(store.isGlobalsDirty());
    store.setGlobalsDirty(false);
    store.remove("g.flag");
    EXPECT_FALSE(store.isGlobalsDirty());
}

// "g." and "s." names are removed through the index of the saved names, children included, as any other.
TEST(VelmoraVariables, RemoveOfSavedNamesByNameOrPrefix) {
    struct SCase {
        std::vector<const char*> removed;
        std::set<std::string> left;
    };
    // Removing "g.a" twice goes first by the exact name, then by its "g.a." children. "g" is never
    // stored itself, so it removes every "g." name.
    const SCase cases[] = {
        {{"g.a"}, {"g.a.x", "g.a.x.y", "g.ab", "s.a.x", "a.x"}},
        {{"g.a", "g.a"}, {"g.ab", "s.a.x", "a.x"}},
        {{"g.a.x"}, {"g.a", "g.a.x.y", "g.ab", "s.a.x", "a.x"}},
        {{"s.a"}, {"g.a", "g.a.x", "g.a.x.y", "g.ab", "a.x"}},
        {{"g.c", "s.x"}, {"g.a", "g.a.x", "g.a.x.y", "g.ab", "s.a.x", "a.x"}},
        {{"g"}, {"s.a.x", "a.x"}},
    };
    for (const SCase& c : cases) {
        CVelmoraVariables store;
        for (const char* name : {"g.a", "g.a.x", "g.a.x.y", "g.ab", "s.a.x", "a.x"}) {
            store.setInt(name, 1);
        }
        for (const char* name : c.removed) {
            store.remove(name);
        }
        std::set<std::string> names;
        for (const auto& [name, value] : store.getEntries()) {
            names.insert(name);
        }
        EXPECT_EQ(names, c.left) << c.removed.front();
        // Made again, a removed name is saved again.
        store.setInt("g.a.x", 2);
        const auto collected = store.collectPrefixed("g.");
        EXPECT_EQ(std::count_if(collected.begin(), collected.end(),
                                [](const auto& entry) { return entry.first == "g.a.x"; }),
                  1)
            << c.removed.front();
    }
}

// The global and system files collect their variables from an index of the names: after every way names
// come and go, it finds what a walk over the whole store finds.
TEST(VelmoraVariables, CollectedPrefixesMatchTheWholeStore) {
    CVelmoraVariables store;
    CSerializer file;
    file.writeStringMap(std::map<std::string, std::string>{{"g.loaded", "1"}, {"s.loaded", "2"}}, 7);
    const std::shared_ptr<CMemory> bytes = file.finish();
    // Each step runs once, in this order, against the same store, so every check sees the effects
    // of all earlier steps.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"set",
         [&] {
             store.setInt("g.a", 1);
             store.setString("g.b", "two");
             store.setInt("s.c", 3);
             // "gx" and "sub.g.d" contain the letters without the "g." prefix at the start and
             // must never be collected.
             store.setInt("gx", 4);
             store.setInt("sub.g.d", 5);
         }},
        {"changed", [&] { store.setString("g.a", "changed"); }},
        {"removed by name", [&] { store.remove("g.a"); }},
        {"removed by prefix",
         [&] {
             store.setInt("g.group.x", 1);
             store.setInt("g.group.y", 2);
             store.remove("g.group");
         }},
        {"loaded",
         [&] {
             CSerializer reader;
             reader.beginRead(0, bytes);
             store.loadPrefixed(reader, 7);
         }},
        {"all but system removed", [&] { store.remove(""); }},
        {"made again", [&] { store.setInt("g.b", 6); }},
    };
    for (const auto& [what, change] : steps) {
        change();
        for (const std::string prefix : {"g.", "s."}) {
            std::map<std::string, std::string> expected;
            for (const auto& [name, value] : store.getEntries()) {
                // rfind with start position 0 only matches at the beginning, so this acts as a
                // starts-with test.
                if (name.rfind(prefix, 0) == 0) {
                    expected[name] = CVariant(value).getString();
                }
            }
            const auto collected = store.collectPrefixed(prefix);
            const std::map<std::string, std::string> found(collected.begin(), collected.end());
            EXPECT_EQ(found, expected)
                << what << " " << prefix;
            // The size check catches duplicates that building the map would silently merge.
            EXPECT_EQ(collected.size(), expected.size()) << what << " " << prefix;
        }
    }
}

// What a commit of the global files writes over another copy's: the "g." and "s." names set to a new value or
// removed since the last take, however they went, and the names another file brought; not those of the file
// itself, which hold what it holds.
TEST(VelmoraVariables, ChangesToTheSavedNamesAreTakenOnce) {
    using TChanges = CVelmoraVariables::TChanges;
    // Builds a serialized string map with the same 7 that loadPrefixed is later given.
    auto mapOf = [](const std::map<std::string, std::string>& entries) {
        CSerializer file;
        file.writeStringMap(entries, 7);
        return file.finish();
    };
    const std::shared_ptr<CMemory> own = mapOf({{"g.own", "1"}, {"g.set", "file"}});
    const std::shared_ptr<CMemory> other = mapOf({{"g.other", "2"}});
    CVelmoraVariables store;
    auto set = [&store](std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            store.setString(name, value);
        }
    };
    // Each step lists the "g." and "s." changes the two takes after it must return, written in
    // name order. An empty list means nothing changed since the previous step's take.
    const struct {
        const char* what;
        std::function<void()> change;
        TChanges globals;
        TChanges system;
    } steps[] = {
        {"set", [&] { set({{"g.a", "1"}, {"s.b", "two"}, {"a", "3"}, {"t.a", "4"}, {"g.tree.x", "5"}, {"g.tree.y", "6"}}); },
         {{"g.a", "1"}, {"g.tree.x", "5"}, {"g.tree.y", "6"}},
         {{"s.b", "two"}}},
        {"the same values", [&] {
             store.setString("g.a", "1");
             store.setString("s.b", "two");
         }, {}, {}},
        {"set twice", [&] {
             store.setInt("g.a", 2);
             store.setInt("g.a", 3);
         }, {{"g.a", "3"}}, {}},
        {"removed by name, and set again", [&] {
             store.remove("g.a");
             store.remove("s.b");
             store.setInt("s.b", 7);
         }, {{"g.a", std::nullopt}}, {{"s.b", "7"}}},
        {"removed by prefix", [&] { store.remove("g.tree"); }, {{"g.tree.x", std::nullopt}, {"g.tree.y", std::nullopt}}, {}},
        {"names the store never had", [&] {
             store.remove("g.none");
             store.remove("g.tree");
         }, {}, {}},
        {"the file's own entries",
         [&] {
             store.setString("g.set", "game");
             CSerializer reader;
             reader.beginRead(0, own);
             store.loadPrefixed(reader, 7);
         },
         {}, {}},
        {"another file's entries",
         [&] {
             CSerializer reader;
             reader.beginRead(0, other);
             store.loadPrefixed(reader, 7, false);
         },
         {{"g.other", "2"}}, {}},
        {"every global by its root", [&] { store.remove("g"); },
         {{"g.other", std::nullopt}, {"g.own", std::nullopt}, {"g.set", std::nullopt}}, {}},
        {"everything but the system", [&] {
             store.setInt("g.last", 1);
             store.remove("");
         }, {{"g.last", std::nullopt}}, {}},
    };
    for (const auto& step : steps) {
        step.change();
        EXPECT_EQ(store.takeChanges("g."), step.globals) << step.what;
        EXPECT_EQ(store.takeChanges("s."), step.system) << step.what;
    }
    // The "s." value set in an earlier step survives every bulk removal that followed.
    EXPECT_EQ(store.getString("s.b"), "7");
}

// pushScope returns the new scope. Reads consult the innermost scope first, while the store's own
// setters write past all scopes into the store.
TEST(VelmoraVariables, LocalScopesHideButNeverReceiveWrites) {
    CVelmoraVariables store;
    store.setInt("x", 1);
    EXPECT_EQ(store.getLocalScope(), nullptr);
    store.pushScope();
    store.pushScope().setString("x", "inner");
    EXPECT_EQ(store.getString("x"), "inner");
    store.setInt("x", 2);
    EXPECT_EQ(store.getString("x"), "inner");
    EXPECT_EQ(store.getLocalScope()->getString("x"), "inner");
    store.popScope();
    // only the innermost scope is consulted: the outer scope has no x, so the store's shows
    EXPECT_EQ(store.getInt("x"), 2);
    store.popScope();
    EXPECT_EQ(store.getScopeCount(), 0u);
    store.popScope();  // nothing left: no effect
}

// filled gives each check a fresh store with the same five names. Neither bulk removal touches
// "sx", which lacks the "s." prefix, and both remove it.
TEST(VelmoraVariables, BulkRemovalKeepsWhatItMust) {
    auto filled = [] {
        auto store = std::make_unique<CVelmoraVariables>();
        for (const char* name : {"g.a", "s.a", "t.a", "a", "sx"}) {
            store->setInt(name, 1);
        }
        return store;
    };
    auto names = [](const CVelmoraVariables& store) {
        std::set<std::string> out;
        for (const auto& [name, value] : store.getEntries()) {
            out.insert(name);
        }
        return out;
    };
    auto all = filled();
    all->pushScope().setInt("local", 1);
    // remove("") keeps "s." names and leaves pushed scopes untouched, so "local" is still readable
    // afterwards.
    all->remove("");
    EXPECT_EQ(names(*all), std::set<std::string>{"s.a"});
    EXPECT_EQ(all->getInt("local"), 1);

    auto game = filled();
    // clearGameVariables keeps both the "g." and "s." names and drops the rest.
    game->clearGameVariables();
    EXPECT_EQ(names(*game), (std::set<std::string>{"g.a", "s.a"}));
}

}  // namespace
}  // namespace velmora
