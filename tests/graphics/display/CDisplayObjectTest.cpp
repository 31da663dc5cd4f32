/*
 * Checks the display object base class through a sized subclass that records the combined alpha
 * and change bits each update and draw pass hands it. Each frame runs as the stage runs it, update
 * then clear, draw then clear, and the raw flags read afterwards show which bits each pass
 * consumed and which survive. The cases cover which setters raise which bits, and only on real
 * changes. They also cover rotation reduction, placement by anchor, scale, mirroring and a parent
 * matrix, skipped passes, bounds, outlines and clones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "graphics/display/CDisplayObject.h"

namespace velmora {
namespace {

static_assert(std::is_abstract_v<IDisplayObject>);
static_assert(std::is_base_of_v<IDisplayObject, CDisplayObject>);

// A display object with a size, which records what its passes see.
class CSizedObject : public CDisplayObject {
public:
    CSizedObject(float width, float height) : width(width), height(height) {}

    float getWidth() const override { return width; }
    float getHeight() const override { return height; }
    // Only alpha and changes are recorded; placement is read back through the world matrix
    // instead, in map.
    void onUpdate(const CMatrix2D&, float combinedAlpha, unsigned changes) override {
        updates.push_back({combinedAlpha, changes});
    }
    void onDraw(const CMatrix2D&, float combinedAlpha, unsigned changes) override {
        draws.push_back({combinedAlpha, changes});
    }
    // One frame as the stage runs it.
    void frame(const CMatrix2D& parent = CMatrix2D(), float parentAlpha = 1.0f) {
        // Each clear drops what the pass before it consumed, while bits no pass takes, such as the
        // layer mode, survive the frame; the tests read those through rawFlags.
        update(parent, parentAlpha);
        clearChangeFlags();
        draw(parent, parentAlpha);
        clearChangeFlags();
    }
    // Reads the stored bits directly, since getChangeFlags can hide some of them, as the fully
    // transparent test shows.
    unsigned rawFlags() const { return changeFlags; }
    // Where a point of the object lands on the screen after the last update pass.
    std::pair<float, float> map(float x, float y) const {
        std::pair<float, float> p;
        getWorldMatrix().transformPoint(x, y, p.first, p.second);
        return p;
    }

    struct SPass {
        float alpha;
        unsigned changes;
    };
    std::vector<SPass> updates;
    std::vector<SPass> draws;

private:
    float width;
    float height;
};

using Point = std::pair<float, float>;

// An object whose first frame has run: nothing pending, nothing recorded.
void settle(CSizedObject& o) {
    o.frame();
    o.updates.clear();
    o.draws.clear();
}

TEST(CDisplayObject, NewObjectIsPlacedAndDrawnOnItsFirstFrame) {
    CSizedObject o(4, 4);
    // The position and content bits, 0x01 and 0x04, stay pending until the first frame hands them
    // to the update pass.
    EXPECT_EQ(o.getChangeFlags(), 5u);
    o.frame();
    ASSERT_EQ(o.updates.size(), 1u);
    EXPECT_EQ(o.updates[0].changes, 5u);
    ASSERT_EQ(o.draws.size(), 1u);
    EXPECT_EQ(o.getChangeFlags(), 0u);
}

TEST(CDisplayObject, SettersFlagOnlyRealChanges) {
    struct SCase {
        const char* name;
        std::function<void(IDisplayObject&)> set;
        unsigned bits;
    };
    // Bits by setter: 0x01 for position and anchor, 0x02 for alpha, 0x05 (position plus content)
    // for scale, rotation and mirroring, and 0x08 for visibility.
    const SCase cases[] = {
        {"left", [](IDisplayObject& o) { o.setLeft(3); }, 0x01},
        {"top", [](IDisplayObject& o) { o.setTop(3); }, 0x01},
        {"anchorX", [](IDisplayObject& o) { o.setAnchorX(3); }, 0x01},
        {"anchorY", [](IDisplayObject& o) { o.setAnchorY(3); }, 0x01},
        {"alpha", [](IDisplayObject& o) { o.setAlpha(0.5f); }, 0x02},
        {"xScale", [](IDisplayObject& o) { o.setXScale(2); }, 0x05},
        {"yScale", [](IDisplayObject& o) { o.setYScale(2); }, 0x05},
        {"rotate", [](IDisplayObject& o) { o.setRotate(30); }, 0x05},
        {"reverseX", [](IDisplayObject& o) { o.setReverseX(true); }, 0x05},
        {"reverseY", [](IDisplayObject& o) { o.setReverseY(true); }, 0x05},
        {"visible", [](IDisplayObject& o) { o.setVisible(false); }, 0x08},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSizedObject o(10, 10);
        settle(o);
        c.set(o);
        EXPECT_EQ(o.rawFlags(), c.bits);
        // A second object has the value set and two frames run, so that setting it once more shows
        // that a repeat raises nothing.
        CSizedObject again(10, 10);
        settle(again);
        c.set(again);
        again.frame();
        again.frame();
        ASSERT_EQ(again.rawFlags(), 0u);
        c.set(again);  // the same value again
        EXPECT_EQ(again.rawFlags(), 0u);
    }
    // The defaults set nothing.
    CSizedObject o(10, 10);
    settle(o);
    // Each of these equals the value a new object holds, so none may raise a bit.
    o.setLeft(0);
    o.setAlpha(1);
    o.setXScale(1);
    o.setRotate(0);
    o.setReverseX(false);
    o.setVisible(true);
    EXPECT_EQ(o.rawFlags(), 0u);
}

TEST(CDisplayObject, RotationDropsWholeTurnsKeepingTheSign) {
    CSizedObject o(10, 10);
    settle(o);
    // 720.5 drops two whole turns to 0.5 and -450 drops one to -90, keeping the sign rather than
    // wrapping into 0..360.
    o.setRotate(720.5f);
    EXPECT_EQ(o.getRotate(), 0.5f);
    o.setRotate(-450.0f);
    EXPECT_EQ(o.getRotate(), -90.0f);
    o.frame();
    // -90 is the value already held after the reduction above, so nothing is flagged.
    o.setRotate(270.0f - 360.0f);
    EXPECT_EQ(o.rawFlags(), 0u);
    o.setRotate(1e12f);
    EXPECT_GT(o.getRotate(), -360.0f);
    EXPECT_LT(o.getRotate(), 360.0f);
}

TEST(CDisplayObject, FullyTransparentObjectHidesOnlyContentChanges) {
    CSizedObject o(10, 10);
    settle(o);
    o.setAlpha(0);
    o.frame();
    // At alpha 0 the content bit is stored but getChangeFlags reports nothing; once the alpha bit
    // joins it, both show as 0x06.
    o.addChangeFlags(kChangeContent);
    EXPECT_EQ(o.getChangeFlags(), 0u);
    EXPECT_EQ(o.rawFlags(), 0x04u);
    o.addChangeFlags(kChangeAlpha);
    EXPECT_EQ(o.getChangeFlags(), 0x06u);
}

TEST(CDisplayObject, LocalTransformPlacesTheObjectAroundItsAnchor) {
    struct SCase {
        const char* name;
        std::function<void(CDisplayObject&)> set;
        Point origin;  // where (0, 0) of the object lands
        Point corner;  // where (10, 0) lands
    };
    const SCase cases[] = {
        {"moved",
         [](CDisplayObject& o) {
             o.setLeft(100);
             o.setTop(50);
         },
         {100, 50},
         {110, 50}},
        // The x axis turns toward +y, about the anchor.
        {"rotated about its centre",
         [](CDisplayObject& o) {
             // Relative to the anchor (5, 5) the point (0, 0) is (-5, -5); a quarter turn makes it
             // (5, -5), which lands at (10, 0).
             o.setAnchorX(5);
             o.setAnchorY(5);
             o.setRotate(90);
         },
         {10, 0},
         {10, 10}},
        {"scaled about its centre",
         [](CDisplayObject& o) {
             // Left 20 plus anchor 5 puts the anchor at x 25; (0, 0) lies 5 left of it, doubled to
             // 10, so it lands at 15, and (10, 0) lands at 25 + 10 = 35.
             o.setLeft(20);
             o.setAnchorX(5);
             o.setXScale(2);
             o.setYScale(3);
         },
         {15, 0},
         {35, 0}},
        {"mirrored about its centre",
         [](CDisplayObject& o) {
             o.setAnchorX(5);
             o.setReverseX(true);
         },
         {10, 0},
         {0, 0}},
        {"mirrored about its origin", [](CDisplayObject& o) { o.setReverseX(true); }, {0, 0}, {-10, 0}},
        {"flipped vertically",
         [](CDisplayObject& o) {
             o.setAnchorY(5);
             o.setReverseY(true);
         },
         {0, 10},
         {10, 10}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSizedObject o(10, 10);
        c.set(o);
        o.frame();
        EXPECT_EQ(o.map(0, 0), c.origin);
        EXPECT_EQ(o.map(10, 0), c.corner);
    }
}

TEST(CDisplayObject, WorldMatrixCombinesTheParentsFirst) {
    CSizedObject o(10, 10);
    o.setLeft(10);
    CMatrix2D parent;
    parent.translate(100, 0);
    parent.scale(2, 2);
    // Local (10, 0) is scaled by the parent to (20, 0) and then moved by 100, giving 120; (1, 1)
    // becomes (11, 1), then (22, 2), then (122, 2).
    o.frame(parent);
    EXPECT_EQ(o.map(0, 0), Point(120, 0));
    EXPECT_EQ(o.map(1, 1), Point(122, 2));
}

TEST(CDisplayObject, ParentChangesReachThePassButAreNotKept) {
    CSizedObject o(10, 10);
    settle(o);
    CMatrix2D moved;
    moved.translate(5, 0);
    o.frame(moved);
    CMatrix2D scaled = moved;
    scaled.scale(2, 1);
    o.frame(scaled);
    o.frame(scaled);
    ASSERT_EQ(o.updates.size(), 3u);
    // Moving the parent raises only position; adding its scale raises position and content; the
    // same parent again raises nothing.
    EXPECT_EQ(o.updates[0].changes, 0x01u);
    EXPECT_EQ(o.updates[1].changes, 0x05u);
    EXPECT_EQ(o.updates[2].changes, 0u);
    // The point is scaled by 2 and then moved by 5, so local x 1 lands at 7.
    EXPECT_EQ(o.map(1, 0), Point(7, 0));
    // Differences below the single-precision epsilon are no change.
    CMatrix2D nudged = scaled;
    nudged.b = 1e-7f;
    o.frame(nudged);
    EXPECT_EQ(o.updates.back().changes, 0u);
}

TEST(CDisplayObject, NonPositiveScaleSkipsTheObjectAndKeepsItsChanges) {
    for (bool xAxis : {true, false}) {
        CSizedObject o(10, 10);
        settle(o);
        if (xAxis) {
            o.setXScale(0);
        } else {
            o.setYScale(-1);
        }
        o.setAlpha(0.5f);
        o.frame();
        // A zero or negative scale skips both passes, so the scale bits (0x05) and the alpha bit
        // (0x02) stay pending as 0x07.
        EXPECT_TRUE(o.updates.empty());
        EXPECT_TRUE(o.draws.empty());
        EXPECT_EQ(o.rawFlags(), 0x07u);
    }
}

TEST(CDisplayObject, UpdatePassConsumesMovesAndDrawPassTheLook) {
    CSizedObject o(10, 10);
    settle(o);
    o.setLeft(4);
    o.setAlpha(0.5f);
    o.addChangeFlags(kChangeContent | kChangeLayerMode);
    // The update pass takes only the position bit, leaving alpha, content and layer mode, 0x02 |
    // 0x04 | 0x10.
    o.update(CMatrix2D(), 1.0f);
    o.clearChangeFlags();
    // Between the passes the look is still pending, the move is not.
    EXPECT_EQ(o.getChangeFlags(), 0x16u);
    o.draw(CMatrix2D(), 0.5f);
    o.clearChangeFlags();
    ASSERT_FALSE(o.draws.empty());
    // The parent's 0.5 times the object's own 0.5.
    EXPECT_EQ(o.draws.back().alpha, 0.25f);
    EXPECT_EQ(o.draws.back().changes, 0x16u);
    // The layer mode is not consumed by a plain display object.
    EXPECT_EQ(o.getChangeFlags(), 0x10u);
}

TEST(CDisplayObject, InvisibleObjectConsumesOnlyItsVisibilityChange) {
    CSizedObject o(10, 10);
    settle(o);
    o.setVisible(false);
    o.setAlpha(0.5f);
    o.frame();
    // An invisible object gets no update pass; its visibility bit is consumed, while the alpha bit
    // 0x02 waits until it is shown again.
    EXPECT_TRUE(o.updates.empty());
    EXPECT_EQ(o.rawFlags(), 0x02u);
    o.setVisible(true);
    o.frame();
    EXPECT_EQ(o.rawFlags(), 0u);
}

TEST(CDisplayObject, DrawPassBelowVisibleAlphaConsumesOnlyThePassBits) {
    CSizedObject o(10, 10);
    settle(o);
    o.addChangeFlags(kChangeContent);
    o.setAlpha(0.5f);
    // A parent alpha of 1e-7 times 0.5 falls below what is drawn, so no draw pass runs, yet the
    // alpha bit is dropped while the content bit 0x04 stays.
    o.frame(CMatrix2D(), 1e-7f);
    EXPECT_TRUE(o.draws.empty());
    EXPECT_EQ(o.rawFlags(), 0x04u);
}

TEST(CDisplayObject, BoundsGrowByTheTransformedCorners) {
    TRect<float> bounds;
    CSizedObject point(1, 1);
    point.setLeft(5);
    point.setTop(7);
    point.addBounds(bounds, CMatrix2D(), false);
    // From the zero rectangle: the origin and the single point (5, 7).
    EXPECT_EQ(bounds, TRect<float>(0, 0, 6, 8));

    CSizedObject none(0, 4);
    TRect<float> unchanged(1, 1, 2, 2);
    // A zero-width object adds nothing, leaving the rectangle as it was.
    none.addBounds(unchanged, CMatrix2D(), false);
    EXPECT_EQ(unchanged, TRect<float>(1, 1, 2, 2));

    CSizedObject turned(10, 4);
    turned.setRotate(90);
    TRect<float> around(-20, -20, 1, 1);
    turned.addBounds(around, CMatrix2D(), false);
    // Columns 0..9 turn into rows 0..9; rows 0..3 into columns 0..-3.
    EXPECT_EQ(around.getLeft(), -20.0f);
    EXPECT_EQ(around.getRight(), 0.0f);
    EXPECT_EQ(around.getTop(), -20.0f);
    EXPECT_EQ(around.getBottom(), 9.0f);
    // Local already applied: the matrix is used as it is.
    TRect<float> plain;
    // The 90-degree turn is not applied here, so the object's own 10 by 4 extent comes back
    // unturned.
    turned.addBounds(plain, CMatrix2D(), true);
    EXPECT_EQ(plain, TRect<float>(0, 0, 10, 4));
}

TEST(CDisplayObject, OutlineIsTheClosedRingOfTheCorners) {
    CSizedObject o(3, 2);
    o.setLeft(10);
    std::vector<SPolygon> outlines;
    o.addOutline(outlines, CMatrix2D(), false);
    CSizedObject(0, 5).addOutline(outlines, CMatrix2D(), false);
    ASSERT_EQ(outlines.size(), 1u);
    // The 3 by 2 object at x 10 spans columns 10..12 and rows 0..1, and the ring repeats its first
    // corner to close; the zero-width object added no polygon.
    const std::vector<TPoint<float>> ring = {{10, 0}, {12, 0}, {12, 1}, {10, 1}, {10, 0}};
    EXPECT_EQ(outlines[0].outer, ring);
    EXPECT_TRUE(outlines[0].inners.empty());
}

TEST(CDisplayObject, CloneCopiesTheStateOnlyWhenAsked) {
    CDisplayObject o;
    o.setLeft(3);
    o.setAlpha(0.25f);
    o.setRotate(45);
    o.setReverseY(true);
    o.setVisible(false);
    o.update(CMatrix2D(), 1.0f);
    // Cloning with state copies the properties, the pending bits and the world matrix left by the
    // update above.
    std::unique_ptr<IDisplayObject> copy = o.clone(true);
    EXPECT_EQ(copy->getLeft(), 3.0f);
    EXPECT_EQ(copy->getAlpha(), 0.25f);
    EXPECT_EQ(copy->getRotate(), 45.0f);
    EXPECT_TRUE(copy->isReverseY());
    EXPECT_FALSE(copy->isVisible());
    EXPECT_EQ(copy->getChangeFlags(), o.getChangeFlags());
    EXPECT_EQ(dynamic_cast<CDisplayObject&>(*copy).getWorldMatrix(), o.getWorldMatrix());
    copy->clearChangeFlags();
    o.clearChangeFlags();
    EXPECT_EQ(copy->getChangeFlags(), o.getChangeFlags());

    std::unique_ptr<IDisplayObject> fresh = o.clone(false);
    EXPECT_EQ(fresh->getLeft(), 0.0f);
    EXPECT_EQ(fresh->getAlpha(), 1.0f);
    EXPECT_TRUE(fresh->isVisible());
    // Without state the clone is like a new object, with the defaults and bits 0x05 pending.
    EXPECT_EQ(fresh->getChangeFlags(), 5u);
}

}  // namespace
}  // namespace velmora
