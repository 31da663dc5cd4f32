/*
 * Builds a rectangle's closed outline under a matrix by transforming its four corners and
 * repeating the first one at the end.
 */
#include "graphics/CPolygon.h"

namespace velmora {

CPolygon transformRect(const CMatrix2D& matrix, const TRect<float>& rect) {
    const float xs[4] = {rect.getLeft(), rect.getRight(), rect.getRight(), rect.getLeft()};
    const float ys[4] = {rect.getTop(), rect.getTop(), rect.getBottom(), rect.getBottom()};
    CPolygon polygon;
    polygon.outer.reserve(5);
    // Five points for four corners: i = 4 wraps back to corner 0, which closes the ring.
    for (int i = 0; i < 5; ++i) {
        float x = 0.0f;
        float y = 0.0f;
        matrix.transformPoint(xs[i % 4], ys[i % 4], x, y);
        polygon.outer.emplace_back(x, y);
    }
    return polygon;
}

}  // namespace velmora
