/*
 * A two-coordinate point whose accessors are virtual while both coordinates stay public; a new
 * point is (0, 0), and equality compares x and y.
 */
#pragma once

namespace velmora {

template <typename T>
class TPoint {
public:
    TPoint() = default;
    TPoint(T x, T y) : x(x), y(y) {}
    TPoint(const TPoint&) = default;
    TPoint& operator=(const TPoint&) = default;
    virtual ~TPoint() = default;

    virtual T getX() const { return x; }
    virtual T getY() const { return y; }
    virtual void setX(T v) { x = v; }
    virtual void setY(T v) { y = v; }

    bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }

    T x{};
    T y{};
};

}  // namespace velmora
