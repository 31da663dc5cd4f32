/*
 * Checks the rectangle, point and 2D matrix value types through examples with worked numbers:
 * rectangle setters that either keep or move the opposite edge, and the matrix inverse, translate,
 * scale and snapping of tiny values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "foundation/CMatrix2D.h"
#include "foundation/TPoint.h"
#include "foundation/TRect.h"

namespace velmora {
namespace {

TEST(TRect, NewRectangleIsAllZero) {
    TRect<int> r;
    EXPECT_EQ(r.getRight(), 0);
    EXPECT_EQ(r.getBottom(), 0);
    TRect<float> f;
    EXPECT_EQ(f.getWidth(), 0.0f);
}

// Right and bottom are inclusive: left 10 and width 5 give right 10+5-1 = 14, and width 0 gives 9.
// The plain setter moves one edge and keeps the other, so setLeft(12) shrinks the width to 3. With
// true the size is kept and the far edge moves, so setRight(30, true) with width 11 puts left at
// 30-11+1 = 20.
TEST(TRect, SettersKeepEdgesInStep) {
    TRect<int> r;
    r.setLeft(10, true);
    r.setWidth(5);
    EXPECT_EQ(r.getRight(), 14);

    TRect<int> moved = r;
    moved.setLeft(12);
    EXPECT_EQ(moved.getWidth(), 3);
    EXPECT_EQ(moved.getRight(), 14);

    TRect<int> kept = r;
    kept.setLeft(12, true);
    EXPECT_EQ(kept.getWidth(), 5);
    EXPECT_EQ(kept.getRight(), 16);

    TRect<int> right = r;
    right.setRight(20);
    EXPECT_EQ(right.getWidth(), 11);
    right.setRight(30, true);
    EXPECT_EQ(right.getLeft(), 20);

    TRect<int> empty = r;
    empty.setWidth(0);
    EXPECT_EQ(empty.getRight(), 9);

    TRect<int> vertical(0, 4, 2, 3);
    vertical.setBottom(10);
    EXPECT_EQ(vertical.getHeight(), 7);
    vertical.setTop(8, true);
    EXPECT_EQ(vertical.getBottom(), 14);
    vertical.setBottom(20, true);
    EXPECT_EQ(vertical.getTop(), 14);
}

TEST(TRect, FloatRectangleOfWidthOneHasRightEqualLeft) {
    TRect<float> r(2.5f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(r.getRight(), 2.5f);
    EXPECT_EQ(TRect<int>(0, 0, 3, 4).getArea(), 12);
}

// A subclass that overrides the two-argument setter changes the one-argument form too.
TEST(TRect, OneArgumentSettersGoThroughTheVirtualTable) {
    // The using line is needed because declaring setLeft here hides the base class's one-argument
    // form.
    struct CAlwaysKeep : TRect<int> {
        using TRect<int>::setLeft;
        void setLeft(int v, bool) override { TRect<int>::setLeft(v, true); }
    };
    CAlwaysKeep r;
    r.setWidth(5);
    r.setLeft(10);
    EXPECT_EQ(r.getWidth(), 5);
}

TEST(TPoint, StartsAtOrigin) {
    TPoint<float> p;
    EXPECT_EQ(p.getX(), 0.0f);
    p.setY(3.0f);
    EXPECT_EQ(p.getY(), 3.0f);
}

// For a matrix built from 2, 0, 3, 0, 4, 5 the expected inverse entries are 1/2, 1/4, -3/2 and
// -5/4, and the product with the original must map (7, 9) back onto itself.
TEST(CMatrix2D, CopyCopiesAndInverseIsExplicit) {
    CMatrix2D m(2, 0, 3, 0, 4, 5);
    CMatrix2D copy(m);
    EXPECT_EQ(copy, m);
    CMatrix2D inv = m.inverse();
    EXPECT_FLOAT_EQ(inv.a, 0.5f);
    EXPECT_FLOAT_EQ(inv.d, 0.25f);
    EXPECT_FLOAT_EQ(inv.tx, -1.5f);
    EXPECT_FLOAT_EQ(inv.ty, -1.25f);
    float x = 0, y = 0;
    m.multiply(inv).transformPoint(7, 9, x, y);
    EXPECT_FLOAT_EQ(x, 7.0f);
    EXPECT_FLOAT_EQ(y, 9.0f);
}

TEST(CMatrix2D, InverseOfIdentityAndOfSingularMatrix) {
    EXPECT_EQ(CMatrix2D().inverse(), CMatrix2D());
    // The second three arguments are twice the first three, so no inverse exists, and inverse
    // hands back the matrix unchanged.
    CMatrix2D singular(1, 2, 3, 2, 4, 6);
    EXPECT_EQ(singular.inverse(), singular);
}

TEST(CMatrix2D, TranslateAndScaleApplyBeforeTheMatrix) {
    CMatrix2D rotation(0, 1, 0, -1, 0, 0);  // 90 degrees
    rotation.translate(1, 0);
    EXPECT_EQ(rotation.tx, 0.0f);
    EXPECT_EQ(rotation.ty, -1.0f);
    CMatrix2D m(1, 2, 0, 3, 4, 0);
    m.scale(2, 3);
    EXPECT_EQ(m, CMatrix2D(2, 6, 0, 6, 12, 0));
}

TEST(CMatrix2D, TinyEntriesSnapToZero) {
    // The cosine of the float nearest pi/2 is not exactly zero, yet even a translate by zero must
    // turn it and 1e-8 into exact zeros.
    CMatrix2D m(std::cos(1.5707964f), 1e-8f, 0, -1, 0, 0);
    m.translate(0, 0);
    EXPECT_EQ(m.a, 0.0f);
    EXPECT_EQ(m.b, 0.0f);
}

}  // namespace
}  // namespace velmora
