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
// The sound ring: one second, written a little ahead of what the mixer has played, with silence behind
// that so that a stalled frame plays nothing rather than old sound.
constexpr int64_t kRingFrames = kSampleRate;
constexpr int64_t kSoundLead = kSampleRate * 150 / 1000;
constexpr int64_t kSilenceAhead = kSampleRate / 4;

}  // namespace

CVideo::CVideo(std::shared_ptr<IGraphicsRenderer> renderer, IClock& clock)
    : renderer(std::move(renderer)), clock(clock), fileFactory(std::make_shared<CVelmoraPackFileFactory>()) {}

CVideo::~CVideo() {
    stop();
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
        SPcmFormat format;
        format.sampleRate = kSampleRate;
        format.channels = 2;
        format.bitsPerSample = 16;
        audio = audioMixer->createBuffer(format, static_cast<uint32_t>(kRingFrames * format.getBlockAlign()));
        audio->setVolume(attenuation);
    }
    startTime = 0;
    audioPlayed = audioWritten = 0;
    audioCursor = 0;
    picture.clear();
    pictureChanged = false;
    videoRect = TRect<int>(0, 0, 0, 0);
    return false;
}

void CVideo::stop() {
    if (decoder != nullptr) {
        decoder->close();
        decoder.reset();
    }
    audio.reset();
    layer.reset();
    surface.reset();
    picture.clear();
    pictureChanged = false;
}

void CVideo::update() {
    if (decoder == nullptr) {
        return;
    }
    const uint32_t now = clock.getMilliseconds();
    if (startTime == 0) {
        startTime = now;
        if (audio != nullptr) {
            audio->play(true);
        }
    }
    const int64_t elapsed = static_cast<uint32_t>(now - startTime);
    int64_t soundTarget = elapsed * kSampleRate / 1000;
    if (audio != nullptr) {
        const uint32_t cursor = audio->getPosition() / 4;
        audioPlayed += (static_cast<int64_t>(cursor) - audioCursor + kRingFrames) % kRingFrames;
        audioCursor = cursor;
        soundTarget = audioPlayed + kSoundLead;
    }
    decoder->waitFor(elapsed, decoder->hasAudio() ? soundTarget : 0);
    if (decoder->takeFrame(elapsed, picture)) {
        pictureChanged = true;
    }
    // Without a sound output the sound is still read in step with the clock, so that the decoder moves on.
    const int64_t count = std::min(soundTarget - audioWritten, kRingFrames - kSilenceAhead);
    if (count > 0) {
        audioScratch.resize(static_cast<size_t>(count) * 2);
        decoder->readAudio(audioScratch.data(), static_cast<uint32_t>(count));
        if (audio != nullptr) {
            auto* ring = reinterpret_cast<int16_t*>(audio->getData());
            for (int64_t i = 0; i < count + kSilenceAhead; ++i) {
                const size_t at = static_cast<size_t>((audioWritten + i) % kRingFrames) * 2;
                const bool sound = i < count;
                ring[at] = sound ? audioScratch[static_cast<size_t>(i) * 2] : 0;
                ring[at + 1] = sound ? audioScratch[static_cast<size_t>(i) * 2 + 1] : 0;
            }
        }
        audioWritten += count;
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
