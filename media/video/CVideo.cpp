#include "media/video/CVideo.h"

#include <algorithm>
#include <cstring>

#include "foundation/CFile.h"
#include "foundation/CFileFactory.h"
#include "foundation/CMatrix2D.h"
#include "graphics/IGraphicsRenderer.h"
#include "graphics/layer/ILayer.h"
#include "media/CAudioMixer.h"
#include "media/CSoundPlayer.h"
#include "media/video/CMovieDecoder.h"
#include "platform/IClock.h"

namespace velmora {

namespace {

constexpr int kSampleRate = CMovieDecoder::kSampleRate;
// Sound decoded before the output starts reading it, so that its first pulls find sound.
constexpr int64_t kSoundLead = kSampleRate * 150 / 1000;

}  // namespace

CVideo::CVideo(std::shared_ptr<IGraphicsRenderer> renderer, IClock& clock)
    : renderer(std::move(renderer)), clock(clock), fileFactory(std::make_shared<CVelmoraPackFileFactory>()) {}

CVideo::~CVideo() {
    stop();
    if (preloader.joinable()) {
        preloader.join();
    }
}

void CVideo::preloadDecoder() {
    if (preloader.joinable() || CMovieDecoder::isModuleLoaded()) {
        return;
    }
    // Only the module's own once-guarded load runs there; a movie that opens meanwhile waits for it.
    preloader = std::thread([] { CMovieDecoder::loadModule(); });
}

TRect<int> CVideo::fitPicture(int pictureWidth, int pictureHeight, int outputWidth, int outputHeight) {
    if (pictureWidth <= 0 || pictureHeight <= 0) {
        return TRect<int>(0, 0, outputWidth, outputHeight);
    }
    if (outputWidth <= 0 || outputHeight <= 0) {
        return TRect<int>(0, 0, 0, 0);
    }
    const float picture = static_cast<float>(pictureWidth) / static_cast<float>(pictureHeight);
    const float output = static_cast<float>(outputWidth) / static_cast<float>(outputHeight);
    if (picture >= output) {
        const int height = static_cast<int>(static_cast<float>(outputWidth) / picture);
        return TRect<int>(0, (outputHeight - height) / 2, outputWidth, height);
    }
    const int width = static_cast<int>(static_cast<float>(outputHeight) * picture);
    return TRect<int>((outputWidth - width) / 2, 0, width, outputHeight);
}

bool CVideo::play(const std::string& path, int volume, [[maybe_unused]] int mode) {
    stop();
    if (audioMixer != nullptr) {
        // The sounds that this frame starts wait for the movie's own, which the opening and the first
        // picture and sound keep from the mix for a while.
        audioMixer->holdFrameForMovie();
    }
    std::shared_ptr<CFile> file = fileFactory->create();
    if (file == nullptr || file->open(path.c_str())) {
        return true;
    }
    auto movie = std::make_unique<CMovieDecoder>();
    if (movie->open(std::move(file))) {
        return true;
    }
    decoder = std::move(movie);
    attenuation = CSoundPlayer::volumeToAttenuation(volume);
    if (decoder->hasAudio() && audioMixer != nullptr) {
        // The sound output's thread reads the decoder's sound as it plays; the buffer goes before the
        // decoder (stop), so no read runs on a closed decoder.
        CMovieDecoder* source = decoder.get();
        audio = audioMixer->createPulledBuffer(
            [source](int16_t* samples, uint32_t frames) { source->readAudio(samples, frames); });
        audio->setVolume(attenuation);
    }
    audioDropped = 0;
    picture.clear();
    pictureChanged = false;
    videoRect = TRect<int>(0, 0, 0, 0);
    // The movie starts in its tag's frame: its clock, its sound (whose first part is decoded before the
    // output reads it) and, when one is due at once, its first picture, drawn by this frame. Its sound
    // begins in the mix where the sounds started before it in the frame begin (their start is read off the
    // frame), not ahead of them.
    startTime = clock.getMilliseconds();
    decoder->waitFor(0, audio != nullptr ? kSoundLead : 0);
    if (audio != nullptr) {
        audioMixer->playAfterStarts(*audio, true);
    }
    if (decoder->takeFrame(0, picture)) {
        pictureChanged = true;
    }
    return false;
}

void CVideo::stop() {
    audio.reset();
    if (decoder != nullptr) {
        decoder->close();
        decoder.reset();
    }
    layer.reset();
    surface.reset();
    // The buffers go with the movie: an idle player keeps no picture.
    std::vector<uint8_t>().swap(picture);
    std::vector<int16_t>().swap(audioScratch);
    pictureChanged = false;
}

void CVideo::update() {
    if (decoder == nullptr) {
        return;
    }
    const uint32_t now = clock.getMilliseconds();
    const int64_t elapsed = static_cast<uint32_t>(now - startTime);
    const bool dropSound = audio == nullptr && decoder->hasAudio();
    const int64_t soundTarget = elapsed * kSampleRate / 1000;
    decoder->waitFor(elapsed, dropSound ? soundTarget : 0);
    if (decoder->takeFrame(elapsed, picture)) {
        pictureChanged = true;
    }
    if (dropSound && soundTarget > audioDropped) {
        // Without a sound output the sound is still read in step with the clock, so that the decoder moves
        // on.
        const int64_t count = std::min<int64_t>(soundTarget - audioDropped, kSampleRate);
        audioScratch.resize(static_cast<size_t>(count) * 2);
        decoder->readAudio(audioScratch.data(), static_cast<uint32_t>(count));
        audioDropped += count;
    }
    if (decoder->isFinished(elapsed)) {
        stop();
    }
}

void CVideo::draw() {
    renderer->beginScene();
    renderer->setRenderTarget(nullptr);
    renderer->clear();
    const int width = decoder != nullptr ? decoder->getWidth() : 0;
    const int height = decoder != nullptr ? decoder->getHeight() : 0;
    if (!picture.empty() && picture.size() == static_cast<size_t>(width) * height * 4) {
        if (layer == nullptr) {
            surface = renderer->createSurface();
            layer = renderer->createLayer();
            if (surface->create(width, height, kSurfaceRgb, 0)) {
                surface.reset();
            }
            layer->setSurface(surface);
            pictureChanged = true;
        }
        if (surface != nullptr && pictureChanged) {
            surface->lock();
            for (int y = 0; y < height; ++y) {
                uint8_t* row = surface->getLine(y);
                if (row != nullptr) {
                    std::memcpy(row, picture.data() + static_cast<size_t>(y) * width * 4,
                                static_cast<size_t>(width) * 4);
                }
            }
            pictureChanged = false;
            layer->addChangeFlags(kChangeContent);
        }
        // The window may have changed size since the last frame.
        videoRect = fitPicture(width, height, renderer->getWidth(), renderer->getHeight());
        layer->setLeft(static_cast<float>(videoRect.getLeft()));
        layer->setTop(static_cast<float>(videoRect.getTop()));
        layer->setXScale(static_cast<float>(videoRect.getWidth()) / static_cast<float>(width));
        layer->setYScale(static_cast<float>(videoRect.getHeight()) / static_cast<float>(height));
        if (surface != nullptr) {
            layer->draw(CMatrix2D(), 1.0f);
        }
        layer->clearChangeFlags();
    }
    renderer->present();
}

}  // namespace velmora
