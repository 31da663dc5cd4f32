/*
 * Checks startAlphaFade against the tween registry's clock, turned by hand through updateTweens.
 * The fade moves a display object's alpha between two values and keeps its running tween's id in
 * the caller's set. Starting a new fade completes the earlier one, and the fade leaves the
 * registry once its object is gone.
 */
#include <gtest/gtest.h>

#include "graphics/display/CDisplayObject.h"
#include "graphics/tween/AlphaFade.h"
#include "tests/graphics/tween/TweenTestSupport.h"

namespace velmora {
namespace {

class AlphaFade : public CTweenRegistryFixture {};

TEST_F(AlphaFade, FadesTheAlphaOverASecondAndListsItsTween) {
    auto object = std::make_shared<CDisplayObject>();
    std::set<int> ids;
    int id = startAlphaFade(object, ids, 1.0f, 0.0f);
    EXPECT_EQ(ids, std::set<int>{id});
    updateTweens(1000);
    EXPECT_EQ(object->getAlpha(), 1.0f);
    // With no length given, the fade lasts 1000 ms from its first update at 1000, so at 1250 a
    // quarter has passed: 1 - 0.25 = 0.75.
    updateTweens(1250);
    EXPECT_EQ(object->getAlpha(), 0.75f);
    updateTweens(2000);
    EXPECT_EQ(object->getAlpha(), 0.0f);
    EXPECT_EQ(findTween(id), nullptr);
}

TEST_F(AlphaFade, NewFadeCompletesTheRunningOneFirst) {
    auto object = std::make_shared<CDisplayObject>();
    std::set<int> ids;
    int out = startAlphaFade(object, ids, 1.0f, 0.0f);
    updateTweens(1000);
    updateTweens(1500);
    EXPECT_EQ(object->getAlpha(), 0.5f);
    // Starting with the same set completes the half-done fade out and leaves only the new fade's
    // id in it; the fade in counts its 1000 ms from 1600 and reaches 0.8 at 2600.
    int in = startAlphaFade(object, ids, 0.0f, 0.8f);
    EXPECT_EQ(object->getAlpha(), 0.0f);  // the fade out jumped to its end
    EXPECT_EQ(ids, std::set<int>{in});
    updateTweens(1600);
    EXPECT_EQ(findTween(out), nullptr);
    updateTweens(2600);
    EXPECT_EQ(object->getAlpha(), 0.8f);
}

TEST_F(AlphaFade, FadeOfAnObjectThatIsGoneDoesNothing) {
    auto object = std::make_shared<CDisplayObject>();
    std::set<int> ids;
    int id = startAlphaFade(object, ids, 1.0f, 0.0f, 100);
    updateTweens(1000);
    // The 100 ms fade is dropped from the registry by 1100, although its object was released after
    // the first update.
    object.reset();
    updateTweens(1050);
    updateTweens(1100);
    EXPECT_EQ(findTween(id), nullptr);
}

}  // namespace
}  // namespace velmora
