/*
 * Checks CVelmoraKeyConfig, which maps each role to a set of keys and answers isRoleDecided and
 * isRoleDown from a CVelmoraInput. Presses go through a null device and the tests read decisions
 * on the frame of the press. They check that a wheel notch is spent by the first role that asks
 * for it, that touch pseudo-keys decide on release and that out-of-range roles never fire. They
 * also check the serialized role map, that loading it leaves the wheel alone, and that absent or
 * damaged data leaves the table unchanged.
 */
#include "app/CVelmoraKeyConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KeyConfigTestSupport.h"
#include "app/CVelmoraInput.h"
#include "foundation/CMemory.h"
#include "foundation/CSerializer.h"
#include "platform/null/CNullInputDevice.h"

namespace velmora {
namespace {

class CVelmoraKeyConfigTest : public ::testing::Test {
protected:
    CNullInputDevice device;
    CVelmoraInput input{device, 1};
    CVelmoraKeyConfig config{input};
    uint32_t now = 1000;

    void frame() {
        now += 16;
        input.update(now);
    }

    // Collects the role indices for which isRoleDecided is true, as testing::decidedRoles builds
    // them from this config.
    std::vector<int> decidedRoles() { return testing::decidedRoles(config); }
};

TEST_F(CVelmoraKeyConfigTest, EachInputDecidesItsRolesOnTheFrameOfThePress) {
    struct SCase {
        std::string name;
        std::vector<int> keys;
        std::vector<int> roles;
    };
    // Each case lists the keys held together and the roles expected to decide on that frame. Alt
    // with Return decides nothing, although Return alone decides four roles, and Alt alone and the
    // f1 case map to no role.
    const std::vector<SCase> cases = {
        {"left click", {kVkLButton}, {0, 4, 10, 13}},
        {"right click", {kVkRButton}, {1, 2, 4, 6, 10, 11, 13}},
        {"enter", {kVkReturn}, {0, 4, 10, 13}},
        {"alt+enter", {kVkMenu, kVkReturn}, {}},
        {"space", {kVkSpace}, {3, 4, 10, 11, 13}},
        {"up arrow", {kVkUp}, {4, 5, 7, 10, 11, 13}},
        {"down arrow", {kVkDown}, {4, 8, 10, 11, 13}},
        {"a", {kVkA}, {4, 9, 10, 11, 13}},
        {"shift", {kVkShift}, {4, 10, 11, 12, 13}},
        {"ctrl", {kVkControl}, {4, 10, 11, 13, 14}},
        {"alt alone", {kVkMenu}, {}},
        {"f1", {0x70}, {}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device, input and config for each case, so no held key or spent decision carries
        // over to the next.
        CNullInputDevice dev;
        CVelmoraInput in(dev, 1);
        CVelmoraKeyConfig roles(in);
        dev.cursorX = 10;
        dev.cursorY = 10;
        for (int key : c.keys) {
            dev.press(key);
        }
        // A single update makes every listed key a down edge at once.
        in.update(1000);
        std::vector<int> decided;
        for (int role = 0; role < kRoleCount; ++role) {
            if (roles.isRoleDecided(role)) {
                decided.push_back(role);
            }
        }
        EXPECT_EQ(decided, c.roles);
        in.update(1016);  // held: no longer a decision
        for (int role = 0; role < kRoleCount; ++role) {
            EXPECT_FALSE(roles.isRoleDecided(role)) << role;
        }
    }
}

// The notch from pushWheel(false) is spent by kRoleAdvance, so the roles asked after it see
// nothing on that frame.
TEST_F(CVelmoraKeyConfigTest, AWheelNotchFiresOnlyTheFirstRoleThatLooksAtIt) {
    input.pushWheel(false);
    frame();
    EXPECT_TRUE(config.isRoleDecided(kRoleAdvance));
    EXPECT_FALSE(config.isRoleDecided(kRoleShow));
    EXPECT_FALSE(config.isRoleDecided(kRoleBacklogForward));

    input.pushWheel(true);
    frame();
    // decidedRoles asks the roles in ascending order, and only kRoleShow takes the upward notch.
    EXPECT_EQ(decidedRoles(), std::vector<int>{kRoleShow});
}

// Control skip is a held role: isRoleDown follows the key across frames while isRoleDecided stays
// false.
TEST_F(CVelmoraKeyConfigTest, ControlSkipFollowsTheHeldKey) {
    EXPECT_FALSE(config.isRoleDown(kRoleControlSkip));
    device.press(kVkControl);
    frame();
    frame();
    EXPECT_TRUE(config.isRoleDown(kRoleControlSkip));
    EXPECT_FALSE(config.isRoleDecided(kRoleControlSkip));
    device.release(kVkControl);
    frame();
    EXPECT_FALSE(config.isRoleDown(kRoleControlSkip));
}

TEST_F(CVelmoraKeyConfigTest, ATouchPseudoKeyDecidesOnItsRelease) {
    input.setDecideOnReleaseKeys({kKeyTouch1, kKeyTouch2, kKeyTouch3, kKeyLongPress, kKeyFlickUp, kKeyFlickRight,
                                  kKeyFlickDown, kKeyFlickLeft});
    // The click is a press on the first frame and a release on the second. Because these keys
    // decide on release, the roles arrive only on the second frame.
    input.injectClick(kKeyFlickLeft);
    frame();
    EXPECT_TRUE(decidedRoles().empty());
    frame();
    EXPECT_EQ(decidedRoles(), (std::vector<int>{kRoleHide, kRoleShow, kRoleAutoOff, kRoleAutoOffNoClick,
                                                kRoleSkipOff}));
}

// Role 99 and role -5 are out of range: the queries return false or an empty set and do not throw.
TEST_F(CVelmoraKeyConfigTest, RolesMissingFromTheTableNeverFire) {
    device.press(kVkReturn);
    frame();
    EXPECT_FALSE(config.isRoleDecided(99));
    EXPECT_FALSE(config.isRoleDown(-5));
    EXPECT_TRUE(config.getRoleKeys(99).empty());
}

// Copies the first count 32-bit words of the serialized bytes in host order. EXPECT_GE does not
// stop the copy when the size check fails.
std::vector<int32_t> wordsOf(const std::shared_ptr<CMemory>& bytes, size_t count) {
    std::vector<int32_t> words(count);
    EXPECT_GE(static_cast<size_t>(bytes->getSize()), count * 4);
    std::memcpy(words.data(), bytes->getData(), count * 4);
    return words;
}

TEST_F(CVelmoraKeyConfigTest, TheSavedFormIsTheRoleMapUnderTag1) {
    CSerializer writer;
    config.serialize(writer);
    auto bytes = writer.finish();
    // 17 roles; role 0: three keys in ascending order; role 1: three keys.
    EXPECT_EQ(wordsOf(bytes, 10), (std::vector<int32_t>{17, 0, 3, 1, 13, 138, 1, 3, 2, 27}));
}

// The saved config has every role cleared except kRoleAdvance, which is bound to Space.
// writeObject and readObject use the same tag 65, and readObject returns false when it succeeds.
TEST_F(CVelmoraKeyConfigTest, ASavedMapReplacesEveryRoleButNotTheWheel) {
    CVelmoraKeyConfig saved(input);
    for (int role = 0; role < kRoleCount; ++role) {
        saved.setRoleKeys(role, {});
    }
    saved.setRoleKeys(kRoleAdvance, {kVkSpace});
    CSerializer writer;
    writer.writeObject(saved, 65);
    auto bytes = writer.finish();

    CSerializer reader;
    reader.beginRead(0, bytes);
    ASSERT_FALSE(reader.readObject(config, 65));
    EXPECT_EQ(config.getRoleKeys(kRoleAdvance), std::set<int>{kVkSpace});
    EXPECT_TRUE(config.getRoleKeys(kRoleRightClick).empty());
    // The wheel binding is not part of the saved map, so it survives the load: the left button no
    // longer advances, but a downward notch still does.
    EXPECT_TRUE(config.getWheelDown(kRoleAdvance));

    device.press(kVkLButton);
    frame();
    EXPECT_FALSE(config.isRoleDecided(kRoleAdvance));
    input.pushWheel(false);
    frame();
    EXPECT_TRUE(config.isRoleDecided(kRoleAdvance));
}

TEST_F(CVelmoraKeyConfigTest, AbsentOrDamagedSavedKeysLeaveTheTableAlone) {
    struct SCase {
        std::string name;
        std::function<void(CSerializer&)> write;
    };
    // The three cases are a count written under tag 2 instead of 1, a count of 1000 with no keys
    // behind it, and a negative count.
    const std::vector<SCase> cases = {
        {"absent", [](CSerializer& w) { int32_t v = 5; w.writeInt32(&v, 2); }},
        {"count beyond the data", [](CSerializer& w) { int32_t v = 1000; w.writeInt32(&v, 1); }},
        {"negative count", [](CSerializer& w) { int32_t v = -3; w.writeInt32(&v, 1); }},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSerializer writer;
        c.write(writer);
        CSerializer reader;
        reader.beginRead(0, writer.finish());
        CVelmoraKeyConfig loaded(input);
        loaded.deserialize(reader);
        // Compared with the fixture's config, which nothing has loaded into, so the loaded config
        // must still hold the default table.
        EXPECT_EQ(loaded.getKeys(), config.getKeys());
    }
}

}  // namespace
}  // namespace velmora
