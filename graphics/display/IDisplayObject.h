#pragma once

#include <memory>
#include <vector>

#include "foundation/CMatrix2D.h"
#include "foundation/TRect.h"
#include "graphics/Polygon.h"

namespace velmora {

// What changed in a display object since the change was last consumed.
enum EChangeFlag : unsigned {
    // Where it is: the world matrix must be recomputed.
    kChangePosition = 0x01,
    kChangeAlpha = 0x02,
    // What it shows or the shape of its transform: it must be drawn again.
    kChangeContent = 0x04,
    kChangeVisibility = 0x08,
    kChangeLayerMode = 0x10,
    kChangeColorKey = 0x20,
};

// Everything drawable: layers, the slider, the lines and characters of message text. It keeps the state
// that scripts and tweens change, turns it into a local transform that is combined with the parent's once
// per frame, and records what changed. Every other display interface inherits it virtually, so an object
// that is both a layer and a CDisplayObject has one IDisplayObject.
class IDisplayObject {
public:
    virtual ~IDisplayObject() = default;

    // A new object of the same class: with copyState a copy of this one's state, else the class defaults.
    virtual std::unique_ptr<IDisplayObject> clone(bool copyState) const = 0;
    // The two passes of a frame, with the parent's world matrix and alpha.
    virtual void update(const CMatrix2D& parentMatrix, float parentAlpha) = 0;
    virtual void draw(const CMatrix2D& parentMatrix, float parentAlpha) = 0;

    virtual float getLeft() const = 0;
    virtual float getTop() const = 0;
    virtual float getRight() const = 0;
    virtual float getBottom() const = 0;
    virtual float getWidth() const = 0;
    virtual float getHeight() const = 0;
    virtual float getAlpha() const = 0;
    virtual float getAnchorX() const = 0;
    virtual float getAnchorY() const = 0;
    virtual float getXScale() const = 0;
    virtual float getYScale() const = 0;
    virtual float getRotate() const = 0;
    virtual bool isReverseX() const = 0;
    virtual bool isReverseY() const = 0;
    virtual bool isVisible() const = 0;
    virtual unsigned getChangeFlags() const = 0;

    // Each setter flags a change only when the value really changes.
    virtual void setLeft(float value) = 0;
    virtual void setTop(float value) = 0;
    virtual void setAlpha(float value) = 0;
    virtual void setAnchorX(float value) = 0;
    virtual void setAnchorY(float value) = 0;
    virtual void setXScale(float value) = 0;
    virtual void setYScale(float value) = 0;
    // Degrees, kept in (-360, 360).
    virtual void setRotate(float value) = 0;
    virtual void setReverseX(bool value) = 0;
    virtual void setReverseY(bool value) = 0;
    virtual void setVisible(bool value) = 0;

    virtual void addChangeFlags(unsigned flags) = 0;
    // Grows bounds by the object's corners under matrix (combined with the local transform unless
    // localApplied); an object without size adds nothing.
    virtual void addBounds(TRect<float>& bounds, const CMatrix2D& matrix, bool localApplied) const = 0;
    // Appends the object's outline under matrix (combined with the local transform unless localApplied).
    virtual void addOutline(std::vector<SPolygon>& outlines, const CMatrix2D& matrix,
                            bool localApplied) const = 0;
    // Forgets the changes that the passes since the last call have consumed.
    virtual void clearChangeFlags() = 0;
};

}  // namespace velmora
