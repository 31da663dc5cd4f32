/*
 * Checks that a turned rectangle becomes a closed ring of five corner points.
 */
#include <gtest/gtest.h>

#include "graphics/Polygon.h"

namespace velmora {
namespace {

TEST(PolygonTest, TransformedRectangleIsAClosedRingOfItsInclusiveCorners) {
    CMatrix2D matrix(0, -1, 100, 1, 0, 50);  // a quarter turn, then a move to (100, 50)
    SPolygon polygon = transformRect(matrix, TRect<float>(0, 0, 10, 5));
    ASSERT_EQ(polygon.outer.size(), 5u);
    EXPECT_TRUE(polygon.inners.empty());
    // With x' = 100 - y and y' = x + 50, the inclusive corners (9, 0), (9, 4) and (0, 4) land at
    // (100, 59), (96, 59) and (96, 50).
    const TPoint<float> expected[] = {{100, 50}, {100, 59}, {96, 59}, {96, 50}, {100, 50}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(polygon.outer[i].x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(polygon.outer[i].y, expected[i].y) << i;
    }
}

}  // namespace
}  // namespace velmora
