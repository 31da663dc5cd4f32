#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graphics/codec/IImageLoader.h"

namespace velmora {

// PSD files of 8-bit RGB: the merged image as a surface, or the layers one by one. Everything is
// read from a copy of the file in memory, and every count and size is checked against the bytes that
// are there before anything is allocated for it. A request to end stops a decode where it is, as a failure.
class CPsdLoader : public IImageLoader {
public:
    // One layer of the file, in the file's order: what the layer code needs to make an image layer of it.
    struct CLayerRecord {
        std::string name;
        // Empty (never created) when the layer's width or height is not above 0.
        std::shared_ptr<ISurface> surface;
        int left = 0;
        int top = 0;
        // 0 normal, 2 multiply ("mul "), 4 screen ("scrn").
        int layerMode = 0;
        // The layer's opacity / 255.
        float alpha = 1.0f;
    };
    using SurfaceFactory = std::function<std::shared_ptr<ISurface>()>;

    // removeMatte: semi-transparent pixels are freed of the white that PSD files mix into them.
    explicit CPsdLoader(bool removeMatte = true) : removeMatte(removeMatte) {}

    // "psd", "PSD".
    void getExtensions(std::vector<std::string>& out) override;
    // The merged image: 3 channels give type 1, 4 channels type 2 (with the matte removed; an image
    // transparent everywhere is made opaque instead).
    bool load(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file) override;

    // Every layer record with its pixels, its position, blend mode and opacity, and the document's size.
    // makeSurface gives each layer its surface (the renderer's kind). A layer with a user mask channel or
    // channel data of an unknown compression fails the call, which then leaves out empty.
    virtual bool loadLayers(std::vector<CLayerRecord>& out, int& width, int& height,
                            std::shared_ptr<CFile> file, const SurfaceFactory& makeSurface);

private:
    bool removeMatte;
};

}  // namespace velmora
