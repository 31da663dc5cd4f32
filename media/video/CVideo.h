#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/TRect.h"

namespace velmora {

class CAudioBuffer;
class CAudioMixer;
class CFileFactory;
class CMovieDecoder;
class IClock;
class IGraphicsRenderer;
class ILayer;
class ISurface;

// The full-window movie player: one per stage. A movie plays over the whole window, its picture fitted
// into the window with its aspect ratio kept and black bars beside or above it, its sound mixed into the
// engine's sound output. While a movie is active the stage draws the movie instead of the layer tree, and
// the interpreter waits in its movie state until the movie ends or is skipped. Frames are timed by the
// engine's clock from play, which starts the sound at once; GL stays on the main thread (the decoder thread
// only fills memory).
class CVideo {
public:
    CVideo(std::shared_ptr<IGraphicsRenderer> renderer, IClock& clock);
    virtual ~CVideo();
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // Starts loading the movie decoder on a worker, so that the first movie starts in its tag's frame
    // rather than after the load; once, later calls do nothing. The frame that asks does not wait.
    void preloadDecoder();
    // Whether preloadDecoder has started the load.
    bool isDecoderPreloadStarted() const { return preloader.joinable(); }

    // Where the movie's sound goes; without one the movie plays silently.
    void setAudioMixer(std::shared_ptr<CAudioMixer> mixer) { audioMixer = std::move(mixer); }
    // Where movie files are opened (the pack-aware factory unless a test gives another).
    void setFileFactory(std::shared_ptr<CFileFactory> factory) { fileFactory = std::move(factory); }

    // Plays the file (a game file name, found loose or in the packs) at volume 0 to 1000. mode names the
    // playback back end scripts ask for; there is one here, and every mode plays through it. Stops a movie
    // that plays first. True on failure (no such file, or nothing in it that can be decoded).
    bool play(const std::string& path, int volume, int mode);
    // Stops and releases everything; the player is idle. Safe when idle.
    void stop();
    // A movie is playing (from a successful play until it ends or is stopped).
    bool isActive() const { return decoder != nullptr; }
    // Bytes of picture and sound the player keeps between frames (for measurements): none once it is idle.
    size_t getHeldBufferBytes() const {
        return picture.capacity() + audioScratch.capacity() * sizeof(int16_t);
    }
    // Once per frame: takes the picture due now and stops the movie once its last picture and sound are
    // over. The sound output reads the movie's sound from the decoder by itself.
    void update();
    // Draws the whole frame: black, and the current picture fitted into the renderer's output.
    void draw();

    // Where the picture goes in an output of the given size: centred, as large as fits with its aspect
    // ratio; the whole output for a movie without pictures.
    static TRect<int> fitPicture(int pictureWidth, int pictureHeight, int outputWidth, int outputHeight);
    const TRect<int>& getVideoRect() const { return videoRect; }
    // The volume as the sound output takes it, in hundredths of a decibel.
    int getAttenuation() const { return attenuation; }

private:
    std::shared_ptr<IGraphicsRenderer> renderer;
    IClock& clock;
    std::shared_ptr<CAudioMixer> audioMixer;
    std::shared_ptr<CFileFactory> fileFactory;
    std::unique_ptr<CMovieDecoder> decoder;
    std::unique_ptr<CAudioBuffer> audio;
    int attenuation = 0;
    // The clock's reading when the movie started.
    uint32_t startTime = 0;
    // Without a sound output: sample frames of the sound read (and dropped) in step with the clock.
    int64_t audioDropped = 0;
    std::vector<int16_t> audioScratch;

    std::vector<uint8_t> picture;
    bool pictureChanged = false;
    std::shared_ptr<ISurface> surface;
    // The picture is drawn as an image layer of the renderer's kind, scaled into the window.
    std::shared_ptr<ILayer> layer;
    TRect<int> videoRect;
    // Loads the decoder module; joined when the player goes.
    std::thread preloader;
};

}  // namespace velmora
