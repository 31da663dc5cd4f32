#pragma once

namespace velmora {

// A rectangle with inclusive right and bottom edges kept in step with left/top and width/height:
// right = left + width - 1, bottom = top + height - 1, in the element type. A new rectangle is all 0.
template <typename T>
class TRect {
public:
    TRect() = default;
    TRect(T left, T top, T width, T height) { set(left, top, width, height); }
    TRect(const TRect&) = default;
    TRect& operator=(const TRect&) = default;
    virtual ~TRect() = default;

    virtual T getLeft() const { return left; }
    virtual T getTop() const { return top; }
    virtual T getWidth() const { return width; }
    virtual T getHeight() const { return height; }
    virtual T getRight() const { return right; }
    virtual T getBottom() const { return bottom; }
    virtual T getArea() const { return width * height; }

    // keepWidth moves the whole rectangle; otherwise the opposite edge stays and the width changes.
    virtual void setLeft(T v, bool keepWidth) {
        left = v;
        if (keepWidth) {
            right = left + width - 1;
        } else {
            width = right - left + 1;
        }
    }
    virtual void setLeft(T v) { setLeft(v, false); }
    virtual void setTop(T v, bool keepHeight) {
        top = v;
        if (keepHeight) {
            bottom = top + height - 1;
        } else {
            height = bottom - top + 1;
        }
    }
    virtual void setTop(T v) { setTop(v, false); }
    virtual void setRight(T v, bool keepWidth) {
        right = v;
        if (keepWidth) {
            left = right - width + 1;
        } else {
            width = right - left + 1;
        }
    }
    virtual void setRight(T v) { setRight(v, false); }
    virtual void setBottom(T v, bool keepHeight) {
        bottom = v;
        if (keepHeight) {
            top = bottom - height + 1;
        } else {
            height = bottom - top + 1;
        }
    }
    virtual void setBottom(T v) { setBottom(v, false); }
    virtual void setWidth(T w) {
        width = w;
        right = left + w - 1;
    }
    virtual void setHeight(T h) {
        height = h;
        bottom = top + h - 1;
    }

    // Convenience for callers that have all four values at hand.
    void set(T newLeft, T newTop, T newWidth, T newHeight) {
        left = newLeft;
        top = newTop;
        setWidth(newWidth);
        setHeight(newHeight);
    }

    bool operator==(const TRect& o) const {
        return left == o.left && top == o.top && width == o.width && height == o.height;
    }

protected:
    T left{};
    T top{};
    T width{};
    T height{};
    T right{};
    T bottom{};
};

}  // namespace velmora
