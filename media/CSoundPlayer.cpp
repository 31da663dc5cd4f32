#include "media/CSoundPlayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/Clock.h"
#include "media/ISound.h"

namespace velmora {

namespace {

// The rates the output converts from.
constexpr int kMinSampleRate = 100;
constexpr int kMaxSampleRate = 200000;
// A source is read this much at a time, so that what is staged follows what it really gives: a header may
// claim far more than its file holds.
constexpr size_t kReadChunk = size_t{1} << 20;
// What a skip reads at a time.
constexpr size_t kSkipChunk = size_t{64} << 10;
// What a whole sound's read takes at a time before it lets the worker read another sound's start: about a
// second and a half of CD sound, a few milliseconds of decoding.
constexpr size_t kWholePiece = size_t{256} << 10;

}  // namespace

// The worker's half of a player: the source and the ring's refills. The frame thread posts a start or a stop
// under the lock (a new generation); the worker reads the source with the lock released and writes what it
// read only when no newer post came in between.
class CSoundPlayer::CStream : public IAudioStream {
public:
    CStream(CAudioMixer& mixer, std::unique_ptr<CAudioBuffer> buffer, std::shared_ptr<ISound> source,
            uint32_t halfSize, bool isStatic)
        : mixer(mixer),
          buffer(std::move(buffer)),
          halfSize(halfSize),
          isStatic(isStatic),
          silence(this->buffer->getFormat().bitsPerSample == 8 ? 0x80 : 0),
          source(std::move(source)) {}

    void refill() override;
    // With lock held: a start that was asked for and not read yet is dropped.
    void dropStart();

    // The player's mixer, which runs this stream.
    CAudioMixer& mixer;
    std::mutex lock;
    // Guarded by lock; the buffer is made and released on the frame thread.
    std::unique_ptr<CAudioBuffer> buffer;
    uint32_t generation = 0;
    bool startPending = false;
    // The mixer's number of the pending start; whoever clears startPending finishes or drops it.
    uint64_t startTicket = 0;
    bool loop = false;
    bool running = false;
    bool nextHalf = false;
    uint32_t lastPlayCursor = 0;
    int endCountdown = 0;
    // Once the cursor has left the half with the last bytes: the buffer stops when its mix reaches this
    // frame count, so what the resampler still held plays too.
    bool ending = false;
    uint64_t endFrame = 0;
    // What the worker reports: the generation whose single pass has ended, and a source that gave nothing
    // at the start.
    std::atomic<uint32_t> ended{0};
    std::atomic<bool> failed{false};

    const uint32_t halfSize;
    const bool isStatic;
    const uint8_t silence;

private:
    // With lock held, once ending: stops the buffer and reports the end when the mix has played up to
    // endFrame.
    void endWhenPlayed();
    // Worker only. Reads the ring's first bytes from the start of the sound.
    bool readStart(uint32_t bytes, bool looping, int& countdown);
    // Worker only. Reads the next piece of a whole sound into scratch, from the start of the sound when the
    // start is another than the one read so far; true once scratch holds all of it.
    bool readWholePiece(uint32_t bytes, uint32_t start);
    // Worker only, once readWholePiece is done: whether the start has a sound, as readStart tells.
    bool finishWholeStart(uint32_t bytes, bool looping, int& countdown) const;
    // Reads on into scratch until it holds limit bytes or the source ends.
    void readOn(size_t limit);
    // Round a loop, once the source has ended with filled bytes of out written: rewinds (to the loop part)
    // and reads on to count. Once one whole pass of the loop is in hand the rest repeats it from memory and
    // the source is left where the copy ends, so that a loop far shorter than the ring (a few frames) is
    // not read and rewound thousands of times for every half. False when a pass gives nothing.
    bool loopInto(uint8_t* out, size_t filled, size_t count);
    // Reads count bytes of the source into nothing.
    void skip(size_t count);
    // -1 without a source; else the bytes the source gave before a single pass ran short (the rest is
    // silence), or the whole half.
    int readHalf(bool looping);

    std::shared_ptr<ISound> source;
    std::vector<uint8_t> scratch;
    // The generation whose whole sound scratch holds part of (0: none), and whether its source ended.
    uint32_t wholeGeneration = 0;
    bool wholeEnded = false;
};

void CSoundPlayer::CStream::readOn(size_t limit) {
    while (scratch.size() < limit) {
        const size_t filled = scratch.size();
        const size_t want = std::min(limit - filled, kReadChunk);
        scratch.resize(filled + want);
        const auto got =
            static_cast<size_t>(std::max(source->read(scratch.data() + filled, static_cast<int>(want)), 0));
        scratch.resize(filled + got);
        if (got < want) {
            return;
        }
    }
}

bool CSoundPlayer::CStream::loopInto(uint8_t* out, size_t filled, size_t count) {
    source->rewind();
    const size_t passStart = filled;
    while (filled < count) {
        const size_t want = std::min(count - filled, kReadChunk);
        const auto got = static_cast<size_t>(std::max(source->read(out + filled, static_cast<int>(want)), 0));
        filled += got;
        if (got == want) {
            continue;
        }
        const size_t pass = filled - passStart;
        if (pass == 0) {
            return false;
        }
        // The rest repeats the pass, copying twice as much each time.
        while (filled < count) {
            const size_t copy = std::min(filled - passStart, count - filled);
            std::memcpy(out + filled, out + passStart, copy);
            filled += copy;
        }
        // The source goes on from where the copy ends, partway into a pass.
        if (const size_t into = (count - passStart) % pass; into != 0) {
            source->rewind();
            skip(into);
        }
        return true;
    }
    return true;
}

void CSoundPlayer::CStream::skip(size_t count) {
    std::vector<uint8_t> discard(std::min(count, kSkipChunk));
    while (count > 0) {
        const int got = source->read(discard.data(), static_cast<int>(std::min(count, discard.size())));
        if (got <= 0) {
            return;
        }
        count -= static_cast<size_t>(got);
    }
}

bool CSoundPlayer::CStream::readWholePiece(uint32_t bytes, uint32_t start) {
    if (wholeGeneration != start) {
        wholeGeneration = start;
        wholeEnded = false;
        source->rewind();
        scratch.clear();
    }
    const size_t want = std::min<size_t>(bytes, scratch.size() + kWholePiece);
    readOn(want);
    wholeEnded = scratch.size() < want;
    return wholeEnded || scratch.size() >= bytes;
}

bool CSoundPlayer::CStream::finishWholeStart(uint32_t bytes, bool looping, int& countdown) const {
    if (scratch.empty()) {
        return false;
    }
    // A whole-sound buffer holds one pass of the sound, intro and loop part: played once, silence follows
    // it; looping, the ring goes round it.
    if (scratch.size() < bytes && !looping) {
        countdown = 2;
    }
    return true;
}

bool CSoundPlayer::CStream::readStart(uint32_t bytes, bool looping, int& countdown) {
    source->rewind();
    scratch.clear();
    readOn(bytes);
    if (scratch.empty()) {
        // Nothing at all.
        return false;
    }
    if (scratch.size() == bytes) {
        return true;
    }
    if (!looping) {
        countdown = 2;
    }
    // A whole-sound buffer holds one pass of the sound, intro and loop part: played once, silence follows
    // it; looping, the ring goes round it.
    if (isStatic) {
        return true;
    }
    const size_t filled = scratch.size();
    scratch.resize(bytes, silence);
    // Nothing once round the loop fails the start as nothing at all does.
    return !looping || loopInto(scratch.data(), filled, bytes);
}

int CSoundPlayer::CStream::readHalf(bool looping) {
    scratch.resize(halfSize);
    int got = source->read(scratch.data(), static_cast<int>(halfSize));
    if (got == -1) {
        return -1;
    }
    auto filled = static_cast<uint32_t>(std::max(got, 0));
    if (filled >= halfSize) {
        return static_cast<int>(halfSize);
    }
    if (!looping) {
        std::memset(scratch.data() + filled, silence, halfSize - filled);
        return static_cast<int>(filled);
    }
    // Round the loop: the intro is behind us, so a rewind restarts the loop part. A pass that gives nothing
    // leaves the rest of the half as it was.
    loopInto(scratch.data(), filled, halfSize);
    return static_cast<int>(halfSize);
}

void CSoundPlayer::CStream::endWhenPlayed() {
    if (buffer->getFramesMixed() >= endFrame) {
        running = false;
        ending = false;
        buffer->stop();
        buffer->setPosition(0);
        ended = generation;
    }
}

void CSoundPlayer::CStream::dropStart() {
    if (startPending) {
        startPending = false;
        mixer.finishStart(startTicket, nullptr, false);
    }
}

void CSoundPlayer::CStream::refill() {
    std::unique_lock<std::mutex> guard(lock);
    if (!buffer) {
        // Closed: the source goes with the worker's last look.
        source.reset();
        return;
    }
    if (startPending) {
        const uint32_t started = generation;
        const bool looping = loop;
        const uint32_t bytes = isStatic ? buffer->getSize() : halfSize;
        guard.unlock();
        int countdown = 0;
        bool ok;
        if (isStatic) {
            // A whole sound is read a piece at a time: a streamed sound's start that waits is read between
            // two pieces, so that a long decode holds no other sound (the worker comes back at once).
            while (!readWholePiece(bytes, started)) {
                if (mixer.isStreamedStartWaiting()) {
                    mixer.wake();
                    return;
                }
            }
            ok = finishWholeStart(bytes, looping, countdown);
        } else {
            ok = readStart(bytes, looping, countdown);
        }
        guard.lock();
        if (started != generation || !buffer) {
            return;
        }
        if (!ok) {
            failed = true;
            dropStart();
            return;
        }
        startPending = false;
        buffer->stop();
        buffer->setPosition(0);
        buffer->write(0, scratch.data(), static_cast<uint32_t>(scratch.size()));
        if (isStatic) {
            buffer->silenceFrom(static_cast<uint32_t>(scratch.size()));
            buffer->setLength(looping ? static_cast<uint32_t>(scratch.size()) : buffer->getSize());
            // The whole sound is in the ring now.
            std::vector<uint8_t>().swap(scratch);
            wholeGeneration = 0;
        }
        endCountdown = countdown;
        ending = false;
        nextHalf = true;
        lastPlayCursor = 0;
        running = true;
        mixer.finishStart(startTicket, buffer.get(), !(isStatic && !looping));
    }
    if (!startPending && wholeGeneration != 0) {
        // A whole read that a stop called off: what it read goes.
        std::vector<uint8_t>().swap(scratch);
        wholeGeneration = 0;
    }
    if (!running) {
        return;
    }
    if (isStatic) {
        if (!buffer->isPlaying()) {
            if (loop) {
                buffer->play(true);
            } else {
                running = false;
                ended = generation;
            }
        }
        return;
    }
    if (ending) {
        endWhenPlayed();
        return;
    }
    const uint32_t cursor = buffer->getPosition();
    if (cursor != lastPlayCursor && !buffer->isPlaying()) {
        buffer->play(true);
    }
    lastPlayCursor = cursor;
    // The cursor is where the mix reads next: at halfSize it has left the first half.
    if (nextHalf ? cursor >= halfSize : cursor < halfSize) {
        return;
    }
    const uint32_t current = generation;
    const bool looping = loop;
    guard.unlock();
    const int got = readHalf(looping);
    guard.lock();
    if (current != generation || !buffer) {
        return;
    }
    if (got == -1) {
        buffer->stop();
    } else {
        buffer->write(nextHalf ? halfSize : 0, scratch.data(), halfSize);
        if (static_cast<uint32_t>(got) < halfSize && !looping) {
            if (endCountdown == 0) {
                endCountdown = 2;
            } else if (--endCountdown == 0) {
                // The cursor has left the half that held the last bytes; the sound ends once what the
                // resampler converted from them has played as well (at once at the output rate).
                ending = true;
                endFrame = buffer->getFramesMixed() + buffer->getFramesInFlight();
                endWhenPlayed();
                return;
            }
        }
    }
    nextHalf = !nextHalf;
}

CSoundPlayer::~CSoundPlayer() {
    close();
    endCallback = nullptr;
}

int CSoundPlayer::volumeToAttenuation(int value) {
    if (value >= 1000) {
        return 0;
    }
    if (value <= 0) {
        return -10000;
    }
    return static_cast<int>(std::floor(std::log10(value / 1000.0) * 20 * 100 + 0.5));
}

int CSoundPlayer::panToAttenuation(int value) {
    if (value >= 1000) {
        return 10000;
    }
    if (value <= -1000) {
        return -10000;
    }
    if (value == 0) {
        return 0;
    }
    if (value > 0) {
        return static_cast<int>(std::floor(-(std::log10((1000 - value) / 1000.0) * 20 * 100) + 0.5));
    }
    return static_cast<int>(std::floor(std::log10((1000 + value) / 1000.0) * 20 * 100 + 0.5));
}

std::string CSoundPlayer::describeUnplayable(const ISound& source) {
    if (source.getChannels() != 1 && source.getChannels() != 2) {
        return "unsupported channel count: " + std::to_string(source.getChannels());
    }
    if (source.getBitsPerSample() != 8 && source.getBitsPerSample() != 16) {
        return "unsupported sample size: " + std::to_string(source.getBitsPerSample()) + "-bit";
    }
    if (source.getSampleRate() < kMinSampleRate || source.getSampleRate() > kMaxSampleRate) {
        return "unsupported sample rate: " + std::to_string(source.getSampleRate()) + " Hz";
    }
    return std::string();
}

bool CSoundPlayer::open(std::shared_ptr<ISound> source, int bufferMilliseconds) {
    close();
    if (!source) {
        return true;
    }
    if (!describeUnplayable(*source).empty()) {
        return true;
    }
    SPcmFormat pcm{source->getSampleRate(), source->getChannels(), source->getBitsPerSample()};
    auto blockAlign = static_cast<uint32_t>(pcm.getBlockAlign());
    auto bytesPerSecond = static_cast<uint32_t>(pcm.getBytesPerSecond());
    const int milliseconds = bufferMilliseconds > 0 ? std::max(bufferMilliseconds, kMinHalfMilliseconds) : 0;
    uint32_t half =
        milliseconds > 0 ? bytesPerSecond * static_cast<uint32_t>(milliseconds) / 1000u : 2 * bytesPerSecond;
    // Whole sample frames: a half that ended inside a frame would shift every frame after the ring's first
    // turn, swapping channels or splitting samples.
    half -= half % blockAlign;
    half = std::max(half, kMinHalfFrames * blockAlign);
    bool whole = bufferMilliseconds == -1;
    int64_t total = whole ? int64_t{source->getSize()} + source->getLoopSize() : int64_t{half} * 2;
    if (total <= 0 || static_cast<uint64_t>(total) > kMaxBufferBytes) {
        return true;
    }
    std::unique_ptr<CAudioBuffer> buffer = mixer->createBuffer(pcm, static_cast<uint32_t>(total));
    if (!buffer) {
        return true;
    }
    if (!whole) {
        buffer->requireRefills();
    }
    buffer->setVolume(volumeToAttenuation(volume));
    buffer->setPan(panToAttenuation(pan));
    format = pcm;
    halfSize = half;
    staticBuffer = whole;
    stream = std::make_shared<CStream>(*mixer, std::move(buffer), std::move(source), half, whole);
    mixer->addStream(stream);
    return false;
}

void CSoundPlayer::close() {
    if (stream) {
        {
            // Silent once the sounds asked to start before have begun (at once when none waits), so that one
            // that takes its place follows without a gap; the worker may still be reading the source, and
            // drops it at its next look.
            std::lock_guard<std::mutex> guard(stream->lock);
            stream->dropStart();
            mixer->release(std::move(stream->buffer));
        }
        mixer->removeStream(stream.get());
        stream.reset();
    }
    format = SPcmFormat();
    halfSize = 0;
    state = ESoundPlayerState::Stopped;
    startTime = 0;
    staticBuffer = false;
}

bool CSoundPlayer::play(bool loop) {
    if (!stream) {
        return true;
    }
    if (state != ESoundPlayerState::Stopped) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(stream->lock);
        stream->generation = ++generation;
        stream->startPending = true;
        stream->startTicket =
            mixer->postStart(staticBuffer ? CAudioMixer::EStart::Whole : CAudioMixer::EStart::Streamed);
        stream->loop = loop;
        stream->running = false;
    }
    mixer->wake();
    state = loop ? ESoundPlayerState::Looping : ESoundPlayerState::PlayingOnce;
    startTime = getMilliseconds();
    return false;
}

void CSoundPlayer::stop() {
    if (!stream || state == ESoundPlayerState::Stopped) {
        return;
    }
    state = ESoundPlayerState::Stopped;
    startTime = 0;
    std::lock_guard<std::mutex> guard(stream->lock);
    stream->generation = ++generation;
    stream->dropStart();
    stream->running = false;
    stream->buffer->stop();
    stream->buffer->setPosition(0);
}

void CSoundPlayer::finishOnce() {
    stop();
    if (endCallback) {
        // A copy: the callback may start or stop sounds, this one's player included.
        std::function<void()> callback = endCallback;
        callback();
    }
}

void CSoundPlayer::update() {
    if (!stream || state == ESoundPlayerState::Stopped) {
        return;
    }
    if (stream->failed) {
        // The source gave nothing to start with: the player closes, as a failed play does.
        close();
        return;
    }
    if (stream->ended == generation) {
        finishOnce();
    }
}

void CSoundPlayer::setVolume(int value) {
    volume = value;
    if (stream) {
        stream->buffer->setVolume(volumeToAttenuation(value));
    }
}

void CSoundPlayer::setPan(int value) {
    pan = value;
    if (stream) {
        stream->buffer->setPan(panToAttenuation(value));
    }
}

}  // namespace velmora
