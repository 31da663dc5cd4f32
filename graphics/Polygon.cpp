/*
 * Builds the outline of a rectangle under a 2D matrix by transforming its four corners in ring
 * order and repeating the first.
 */
#include "graphics/Polygon.h"

namespace velmora {

SPolygon transformRect(const CMatrix2D& matrix, const TRect<float>& rect) {
    const float corners[4][2] = {{rect.getLeft(), rect.getTop()},
                                 {rect.getRight(), rect.getTop()},
                                 {rect.getRight(), rect.getBottom()},
                                 {rect.getLeft(), rect.getBottom()}};
    SPolygon polygon;
    // Five slots are the four corners plus the closing copy of the first point.
    polygon.outer.reserve(5);
    for (const auto& corner : corners) {
        float x = 0.0f, y = 0.0f;
        matrix.transformPoint(corner[0], corner[1], x, y);
        polygon.outer.emplace_back(x, y);
    }
    polygon.outer.push_back(polygon.outer.front());
    return polygon;
}

}  // namespace velmora
