#include "media/CAudioMixer.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>

#include "foundation/CRestoreBudget.h"
#include "platform/IAudioDevice.h"
#include "platform/IClock.h"

namespace velmora {

namespace {

// Source frames handed to a resampler at once, and frames of silence at a time behind the end of a sound
// (the filter holds back fewer than a few of these).
constexpr uint32_t kResampleChunk = 512;
constexpr uint32_t kDrainChunk = 64;
constexpr uint32_t kMostDrainChunks = 64;
// Without a device the worker mixes the silent output in steps this long.
constexpr auto kWorkerPeriod = std::chrono::milliseconds(5);
// With a device the mix wakes the worker when a stream has work; it also looks at every stream at least
// this often, well within the shortest half of a streaming ring (100 ms).
constexpr auto kWorkerFallbackPeriod = std::chrono::milliseconds(50);
// Without a device a stalled worker does not make up for more than this.
constexpr uint64_t kMostSilentFrames = CAudioMixer::kOutputRate;

float attenuation(int hundredthsOfDecibel) {
    if (hundredthsOfDecibel <= -10000) {
        return 0.0f;
    }
    if (hundredthsOfDecibel >= 0) {
        return 1.0f;
    }
    return static_cast<float>(std::pow(10.0, hundredthsOfDecibel / 2000.0));
}

}  // namespace

CAudioBuffer::CAudioBuffer(std::shared_ptr<CAudioMixer> mixer, const SPcmFormat& format, uint32_t size,
                           TPull pull)
    : mixer(std::move(mixer)),
      format(format),
      blockAlign(std::max(format.getBlockAlign(), 1)),
      frameCount(size / static_cast<uint32_t>(blockAlign)),
      byteSize(size),
      silenceByte(format.bitsPerSample == 8 ? 0x80 : 0),
      pull(std::move(pull)) {}

CAudioBuffer::~CAudioBuffer() {
    mixer->remove(this);
    swr_free(&resampler);
}

void CAudioBuffer::write(uint32_t offset, const uint8_t* data, uint32_t count) {
    std::lock_guard<std::mutex> guard(mixer->lock);
    if (offset >= byteSize) {
        return;
    }
    const size_t end = offset + std::min<size_t>(count, byteSize - offset);
    if (bytes.size() < end) {
        bytes.resize(end, silenceByte);
    }
    std::copy(data, data + (end - offset), bytes.begin() + offset);
    if (refillsRequired && end > offset) {
        halfWritten[halfOf(offset / static_cast<uint32_t>(blockAlign))] = true;
        halfWritten[halfOf(static_cast<uint32_t>((end - 1) / static_cast<uint32_t>(blockAlign)))] = true;
    }
}

void CAudioBuffer::requireRefills() {
    std::lock_guard<std::mutex> guard(mixer->lock);
    refillsRequired = true;
}

void CAudioBuffer::silenceFrom(uint32_t offset) {
    std::lock_guard<std::mutex> guard(mixer->lock);
    if (offset < bytes.size()) {
        bytes.resize(offset);
    }
}

void CAudioBuffer::setLength(uint32_t size) {
    std::lock_guard<std::mutex> guard(mixer->lock);
    frameCount = std::min(size, byteSize) / static_cast<uint32_t>(blockAlign);
    if (cursor >= frameCount) {
        cursor = 0;
    }
    resetResampler();
}

const uint8_t* CAudioBuffer::framesAt(uint32_t frame, uint32_t count) {
    const size_t from = size_t{frame} * static_cast<uint32_t>(blockAlign);
    const size_t length = size_t{count} * static_cast<uint32_t>(blockAlign);
    if (from + length <= bytes.size()) {
        return bytes.data() + from;
    }
    chunk.assign(length, silenceByte);
    if (from < bytes.size()) {
        std::copy(bytes.begin() + static_cast<long>(from), bytes.end(), chunk.begin());
    }
    return chunk.data();
}

void CAudioBuffer::play(bool loop) {
    std::lock_guard<std::mutex> guard(mixer->lock);
    startPlaying(loop);
}

void CAudioBuffer::startPlaying(bool loop) {
    looping = loop;
    playing = frameCount > 0 || pull;
    playWaits = false;
}

void CAudioBuffer::stop() {
    std::lock_guard<std::mutex> guard(mixer->lock);
    playing = false;
    if (playWaits) {
        // A play that waits for the starts before it is called off too.
        playWaits = false;
        std::erase_if(mixer->waitingChanges, [this](const CAudioMixer::SWaitingChange& change) {
            return change.buffer == this && change.released == nullptr;
        });
    }
}

bool CAudioBuffer::isPlaying() const {
    std::lock_guard<std::mutex> guard(mixer->lock);
    return playing || playWaits;
}

uint32_t CAudioBuffer::getPosition() const {
    std::lock_guard<std::mutex> guard(mixer->lock);
    return cursor * static_cast<uint32_t>(blockAlign);
}

void CAudioBuffer::setPosition(uint32_t byteOffset) {
    std::lock_guard<std::mutex> guard(mixer->lock);
    uint32_t frame = byteOffset / static_cast<uint32_t>(blockAlign);
    cursor = frame < frameCount ? frame : 0;
    resetResampler();
    // A ring played from elsewhere holds what its halves held for the old place.
    halfWritten[0] = halfWritten[1] = false;
}

uint64_t CAudioBuffer::getFramesMixed() const {
    std::lock_guard<std::mutex> guard(mixer->lock);
    return framesMixed;
}

uint64_t CAudioBuffer::getFramesInFlight() const {
    std::lock_guard<std::mutex> guard(mixer->lock);
    if (resampler == nullptr) {
        return 0;
    }
    // The filter holds back as much as it reaches ahead: the frames it holds come out, and the ring of
    // the last one fades out over as many frames again.
    const int64_t held = swr_get_delay(resampler, CAudioMixer::kOutputRate);
    return converted.size() / 2 - convertedRead + 2 * static_cast<uint64_t>(std::max<int64_t>(held, 0));
}

void CAudioBuffer::setVolume(int hundredthsOfDecibel) {
    volume = hundredthsOfDecibel;
    gainsChanged = true;
}

void CAudioBuffer::setPan(int hundredthsOfDecibel) {
    pan = hundredthsOfDecibel;
    gainsChanged = true;
}

void CAudioBuffer::updateGains() {
    const int v = volume, p = pan;
    float gain = attenuation(v);
    leftGain = gain * (p > 0 ? attenuation(-p) : 1.0f);
    rightGain = gain * (p < 0 ? attenuation(p) : 1.0f);
}

void CAudioBuffer::resetResampler() {
    swr_free(&resampler);
    converted.clear();
    convertedRead = 0;
    drained = false;
    passFed = 0;
    passMade = 0;
    drainChunks = 0;
}

void CAudioBuffer::readFrame(uint32_t frame, float& left, float& right) const {
    const size_t at = size_t{frame} * static_cast<uint32_t>(blockAlign);
    if (at + static_cast<uint32_t>(blockAlign) > bytes.size()) {
        left = right = 0.0f;
        return;
    }
    const uint8_t* p = bytes.data() + at;
    if (format.bitsPerSample == 8) {
        left = static_cast<float>((p[0] - 128) * 256);
        right = format.channels == 2 ? static_cast<float>((p[1] - 128) * 256) : left;
        return;
    }
    left = static_cast<float>(static_cast<int16_t>(p[0] | (p[1] << 8)));
    right = format.channels == 2 ? static_cast<float>(static_cast<int16_t>(p[2] | (p[3] << 8))) : left;
}

bool CAudioBuffer::convertNext(uint32_t outputFrames) {
    if (resampler == nullptr) {
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, format.channels);
        const AVSampleFormat in = format.bitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
        if (swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_FLT, CAudioMixer::kOutputRate, &layout, in,
                                format.sampleRate, 0, nullptr) < 0 ||
            swr_init(resampler) < 0) {
            swr_free(&resampler);
            av_channel_layout_uninit(&layout);
            return false;
        }
        av_channel_layout_uninit(&layout);
    }
    // What was used goes, so the store stays a few chunks long.
    converted.erase(converted.begin(), converted.begin() + static_cast<long>(convertedRead) * 2);
    convertedRead = 0;
    if (drained) {
        return false;
    }
    const uint8_t* from = nullptr;
    uint32_t count = 0;
    const bool ending = cursor >= frameCount;
    if (!ending) {
        // A step ends at the ring's middle and at its end, so that a stream sees the cursor in each half
        // (a ring of a low rate can be shorter than a chunk, and a step round all of it looks like none).
        const uint32_t middle = frameCount / 2;
        const uint32_t boundary = cursor < middle ? middle : frameCount;
        count = std::min({kResampleChunk, boundary - cursor, std::max(outputFrames, 64u)});
        if (isHalfStale(cursor)) {
            chunk.assign(size_t{count} * static_cast<uint32_t>(blockAlign), silenceByte);
            from = chunk.data();
        } else {
            from = framesAt(cursor, count);
        }
        if (refillsRequired && cursor + count == boundary) {
            // The step reads the rest of the half: it waits to be written anew.
            halfWritten[halfOf(cursor)] = false;
        }
        passFed += count;
    } else {
        // The end of a single pass: silence pushes out what the filter holds back (the resampler's own
        // drain gives nothing at all for a sound shorter than its filter).
        count = kDrainChunk;
        silence.assign(size_t{count} * static_cast<uint32_t>(blockAlign),
                       format.bitsPerSample == 8 ? 0x80 : 0);
        from = silence.data();
        ++drainChunks;
    }
    const int most = swr_get_out_samples(resampler, static_cast<int>(count));
    if (most < 0) {
        drained = true;
        return false;
    }
    input.resize(static_cast<size_t>(most + 1) * static_cast<size_t>(format.channels));
    auto* out = reinterpret_cast<uint8_t*>(input.data());
    int got = swr_convert(resampler, &out, most + 1, &from, static_cast<int>(count));
    if (got < 0) {
        drained = true;
        return false;
    }
    // A single pass lasts its source frames at the output rate, to the nearest output frame: what the filter
    // rings on behind that is cut, and a filter that gave too little is made up with silence.
    const uint64_t length =
        (passFed * CAudioMixer::kOutputRate + static_cast<uint64_t>(format.sampleRate) / 2) /
        static_cast<uint64_t>(format.sampleRate);
    if (!looping) {
        got = static_cast<int>(
            std::min<uint64_t>(static_cast<uint64_t>(got), length - std::min(passMade, length)));
    }
    for (int i = 0; i < got; ++i) {
        const float left = input[static_cast<size_t>(i) * format.channels] * 32768.0f;
        const float right = format.channels == 2 ? input[static_cast<size_t>(i) * 2 + 1] * 32768.0f : left;
        converted.push_back(left);
        converted.push_back(right);
    }
    passMade += static_cast<uint64_t>(got);
    if (ending) {
        if (passMade < length && drainChunks >= kMostDrainChunks) {
            converted.resize(converted.size() + (length - passMade) * 2, 0.0f);
            passMade = length;
        }
        drained = passMade >= length;
        return got > 0 || !drained;
    }
    cursor += count;
    if (cursor >= frameCount && looping) {
        cursor = 0;
        passFed = 0;
        passMade = 0;
    }
    return true;
}

bool CAudioBuffer::mixInto(float* out, uint32_t frames) {
    if (!playing || pull) {
        mixFrames(out, frames);
        return false;
    }
    const uint32_t before = cursor;
    mixFrames(out, frames);
    const uint32_t after = cursor;
    const uint32_t middle = frameCount / 2;
    return !playing || after < before || (before <= middle) != (after <= middle) ||
           (before < middle) != (after < middle);
}

void CAudioBuffer::mixFrames(float* out, uint32_t frames) {
    if (gainsChanged.exchange(false)) {
        updateGains();
    }
    if (!playing) {
        return;
    }
    framesMixed += frames;
    if (pull) {
        pulled.assign(size_t{frames} * 2, 0);
        pull(pulled.data(), frames);
        for (uint32_t i = 0; i < frames; ++i) {
            out[2 * i] += static_cast<float>(pulled[2 * i]) * leftGain;
            out[2 * i + 1] += static_cast<float>(pulled[2 * i + 1]) * rightGain;
        }
        return;
    }
    if (frameCount == 0) {
        return;
    }
    if (format.sampleRate != CAudioMixer::kOutputRate) {
        const auto available = [this] { return converted.size() / 2 - convertedRead; };
        while (available() < frames && convertNext(frames)) {
        }
        const auto have = static_cast<uint32_t>(std::min<size_t>(frames, available()));
        const float* from = converted.data() + convertedRead * 2;
        for (uint32_t i = 0; i < have; ++i) {
            out[2 * i] += from[2 * i] * leftGain;
            out[2 * i + 1] += from[2 * i + 1] * rightGain;
        }
        convertedRead += have;
        // A single pass is over once the source and what the filter held back have played: it stops in the
        // mix that plays its last frame, as a sound at the output rate does.
        while (available() == 0 && convertNext(frames)) {
        }
        if (available() == 0) {
            playing = false;
            cursor = 0;
            resetResampler();
        }
        return;
    }
    for (uint32_t i = 0; i < frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        if (!isHalfStale(cursor)) {
            readFrame(cursor, left, right);
        }
        out[2 * i] += left * leftGain;
        out[2 * i + 1] += right * rightGain;
        ++cursor;
        if (refillsRequired && (cursor == frameCount / 2 || cursor >= frameCount)) {
            // The mix has read the half: it waits to be written anew.
            halfWritten[cursor == frameCount / 2 ? 0 : 1] = false;
        }
        if (cursor >= frameCount) {
            cursor = 0;
            if (!looping) {
                playing = false;
                return;
            }
        }
    }
}

CAudioMixer::CAudioMixer(std::shared_ptr<IAudioDevice> device, IClock& clock, EWorker worker,
                         size_t bufferBytesLimit)
    : device(std::move(device)), clock(clock), workerMode(worker), bufferBytesLimit(bufferBytesLimit) {}

CAudioMixer::~CAudioMixer() {
    {
        std::lock_guard<std::mutex> guard(streamLock);
        workerStopping = true;
    }
    workerWake.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    // Streams may outlive the mixer in their players; the mixer no longer runs them.
    streams.clear();
    if (deviceOpen) {
        device->close();
    }
}

std::unique_ptr<CAudioBuffer> CAudioMixer::createBuffer(const SPcmFormat& format, uint32_t size) {
    {
        // Counted before the bytes are taken, so that no two buffers pass the limit together.
        std::lock_guard<std::mutex> guard(lock);
        if (size > bufferBytesLimit - bufferBytes || CRestoreBudget::charge(CRestoreBudget::Memory, size)) {
            ++refusedBuffers;
            return nullptr;
        }
        bufferBytes += size;
    }
    start();
    std::unique_ptr<CAudioBuffer> buffer;
    try {
        buffer.reset(new CAudioBuffer(shared_from_this(), format, size, nullptr));
    } catch (...) {
        std::lock_guard<std::mutex> guard(lock);
        bufferBytes -= size;
        throw;
    }
    std::lock_guard<std::mutex> guard(lock);
    buffers.push_back(buffer.get());
    return buffer;
}

size_t CAudioMixer::getBufferBytes() const {
    std::lock_guard<std::mutex> guard(lock);
    return bufferBytes;
}

std::unique_ptr<CAudioBuffer> CAudioMixer::createPulledBuffer(CAudioBuffer::TPull pull) {
    start();
    SPcmFormat format{kOutputRate, 2, 16};
    std::unique_ptr<CAudioBuffer> buffer(new CAudioBuffer(shared_from_this(), format, 0, std::move(pull)));
    std::lock_guard<std::mutex> guard(lock);
    buffers.push_back(buffer.get());
    return buffer;
}

void CAudioMixer::remove(CAudioBuffer* buffer) {
    std::lock_guard<std::mutex> guard(lock);
    auto found = std::find(buffers.begin(), buffers.end(), buffer);
    if (found != buffers.end()) {
        buffers.erase(found);
        bufferBytes -= buffer->byteSize;
    }
    // A play that waited goes with its buffer (a released one has left the list before it is destroyed).
    std::erase_if(waitingChanges, [buffer](const SWaitingChange& change) { return change.buffer == buffer; });
}

void CAudioMixer::beginFrame() {
    framing = true;
}

void CAudioMixer::endFrame() {
    framing = false;
    frameHasMovie = false;
    const uint64_t hold = frameHold.exchange(0);
    if (hold != 0) {
        finishStart(hold, nullptr, false);
    }
}

void CAudioMixer::holdFrameForMovie() {
    frameHasMovie = true;
}

uint64_t CAudioMixer::postStart(EStart kind) {
    std::lock_guard<std::mutex> guard(lock);
    if (framing && frameHold == 0) {
        // The frame's first start: what the frame starts from here on waits, until the frame's starts are
        // read or, in a movie's frame, until the frame is over.
        startsPending.insert(++startsPosted);
        frameHold = startsPosted;
        frameHoldSince = clock.getMicroseconds();
        frameHoldMixes = 0;
    }
    startsPending.insert(++startsPosted);
    if (kind == EStart::Whole) {
        wholeStartsPending.insert(startsPosted);
    }
    return startsPosted;
}

bool CAudioMixer::isStreamedStartWaiting() const {
    std::lock_guard<std::mutex> guard(lock);
    // The frame's hold is no sound of its own.
    const uint64_t hold = frameHold.load();
    for (uint64_t start : startsPending) {
        if (start != hold && !wholeStartsPending.contains(start)) {
            return true;
        }
    }
    return false;
}

uint64_t CAudioMixer::oldestPending(uint64_t after, bool streamedOnly) const {
    for (auto it = startsPending.upper_bound(after); it != startsPending.end(); ++it) {
        if (!streamedOnly || !wholeStartsPending.contains(*it)) {
            return *it;
        }
    }
    return UINT64_MAX;
}

void CAudioMixer::letFrameStartsBegin(std::vector<std::unique_ptr<CAudioBuffer>>& gone) {
    uint64_t hold = frameHold.load();
    if (hold == 0 || frameHasMovie.load()) {
        return;
    }
    // The hold's first mix gives a movie after the sound in its frame (the next tag, at once) the time to
    // say so; after it the frame's sounds begin once the worker has read them all, however long the frame
    // still works, or once the first has waited long enough for the rest.
    if (frameHoldMixes++ == 0) {
        return;
    }
    // A whole sound being decoded holds none of the others.
    const bool allRead = oldestPending(hold, true) == UINT64_MAX;
    if (!allRead && clock.getMicroseconds() - frameHoldSince < kFrameHoldDeadlineMicroseconds) {
        return;
    }
    if (frameHold.compare_exchange_strong(hold, 0)) {
        startsPending.erase(hold);
        applyDueChanges(gone);
    }
}

void CAudioMixer::finishStart(uint64_t start, CAudioBuffer* buffer, bool looping) {
    std::vector<std::unique_ptr<CAudioBuffer>> gone;
    {
        std::lock_guard<std::mutex> guard(lock);
        startsPending.erase(start);
        wholeStartsPending.erase(start);
        if (buffer != nullptr) {
            // Starts begin in the order they were asked for: one read early waits for the streamed ones
            // before it, not for a whole sound still being decoded.
            if (oldestPending(0, true) > start) {
                buffer->startPlaying(looping);
            } else {
                buffer->playWaits = true;
                SWaitingChange change;
                change.after = start - 1;
                change.buffer = buffer;
                change.looping = looping;
                change.streamedOnly = true;
                waitingChanges.push_back(std::move(change));
            }
        }
        applyDueChanges(gone);
    }
}

void CAudioMixer::release(std::unique_ptr<CAudioBuffer> buffer) {
    if (buffer == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (buffer->playing && !startsPending.empty()) {
            SWaitingChange change;
            change.after = startsPosted;
            change.buffer = buffer.get();
            change.released = std::move(buffer);
            waitingChanges.push_back(std::move(change));
            return;
        }
    }
    // Nothing it waits for: it goes now (its destructor takes it out of the mix).
    buffer.reset();
}

void CAudioMixer::playAfterStarts(CAudioBuffer& buffer, bool looping) {
    std::lock_guard<std::mutex> guard(lock);
    if (framing) {
        // A movie's sound: the frame's sounds wait to begin with it.
        frameHasMovie = true;
    }
    if (startsPending.empty()) {
        buffer.startPlaying(looping);
        return;
    }
    std::erase_if(waitingChanges,
                  [&buffer](const SWaitingChange& change) { return change.buffer == &buffer; });
    buffer.playWaits = true;
    SWaitingChange change;
    change.after = startsPosted;
    change.buffer = &buffer;
    change.looping = looping;
    waitingChanges.push_back(std::move(change));
}

void CAudioMixer::applyDueChanges(std::vector<std::unique_ptr<CAudioBuffer>>& gone) {
    // Due once every start up to its own has begun (or was dropped).
    const uint64_t oldestOfAll = oldestPending(0, false);
    const uint64_t oldestStreamed = oldestPending(0, true);
    for (auto it = waitingChanges.begin(); it != waitingChanges.end();) {
        if (it->after >= (it->streamedOnly ? oldestStreamed : oldestOfAll)) {
            ++it;
            continue;
        }
        if (it->released != nullptr) {
            it->buffer->playing = false;
            it->buffer->playWaits = false;
            gone.push_back(std::move(it->released));
        } else {
            it->buffer->startPlaying(it->looping);
        }
        it = waitingChanges.erase(it);
    }
}

void CAudioMixer::addStream(std::shared_ptr<IAudioStream> stream) {
    std::lock_guard<std::mutex> guard(streamLock);
    streams.push_back(std::move(stream));
}

void CAudioMixer::removeStream(IAudioStream* stream) {
    std::lock_guard<std::mutex> guard(streamLock);
    auto found =
        std::find_if(streams.begin(), streams.end(), [&](const auto& s) { return s.get() == stream; });
    if (found != streams.end()) {
        streams.erase(found);
    }
}

void CAudioMixer::wake() {
    {
        std::lock_guard<std::mutex> guard(streamLock);
        workerWoken = true;
    }
    workerWake.notify_one();
}

void CAudioMixer::start() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (started) {
            return;
        }
        started = true;
        silentStart = clock.getMicroseconds();
        silentMixed = 0;
    }
    // Opened outside the lock: the device's first pull may come before open returns.
    const bool opened = device && !device->open(kOutputRate, [this](int16_t* samples, uint32_t frames) {
        render(samples, frames);
    });
    {
        std::lock_guard<std::mutex> guard(lock);
        deviceOpen = opened;
    }
    if (workerMode == EWorker::Thread) {
        worker = std::thread(&CAudioMixer::runWorker, this);
    }
}

bool CAudioMixer::isSilent() const {
    std::lock_guard<std::mutex> guard(lock);
    return started && !deviceOpen;
}

size_t CAudioMixer::getBufferCount() const {
    std::lock_guard<std::mutex> guard(lock);
    return buffers.size();
}

void CAudioMixer::render(int16_t* samples, uint32_t frames) {
    bool work = false;
    // Released buffers whose wait ends here go once the lock is let go.
    std::vector<std::unique_ptr<CAudioBuffer>> gone;
    {
        std::lock_guard<std::mutex> guard(lock);
        letFrameStartsBegin(gone);
        mix.assign(size_t{frames} * 2, 0.0f);
        for (CAudioBuffer* buffer : buffers) {
            work = buffer->mixInto(mix.data(), frames) || work;
        }
        for (size_t i = 0; i < mix.size(); ++i) {
            samples[i] = static_cast<int16_t>(std::clamp(std::nearbyint(mix[i]), -32768.0f, 32767.0f));
        }
    }
    // The worker sleeps until a stream has something to do, rather than looking every few milliseconds.
    if (work && workerMode == EWorker::Thread) {
        wake();
    }
}

void CAudioMixer::service() {
    std::vector<std::shared_ptr<IAudioStream>> pass;
    {
        std::lock_guard<std::mutex> guard(streamLock);
        pass = streams;
    }
    for (const auto& stream : pass) {
        stream->refill();
    }
    pass.clear();
    bool silent;
    {
        std::lock_guard<std::mutex> guard(lock);
        silent = started && !deviceOpen;
    }
    if (!silent) {
        return;
    }
    // Nothing to hear: the time still passes for every buffer.
    const uint64_t due = (clock.getMicroseconds() - silentStart) * kOutputRate / 1000000u;
    if (due <= silentMixed) {
        return;
    }
    const uint64_t frames = std::min(due - silentMixed, kMostSilentFrames);
    silentMixed = std::max(silentMixed + frames, due - std::min(due, kMostSilentFrames));
    silentOut.resize(static_cast<size_t>(frames) * 2);
    render(silentOut.data(), static_cast<uint32_t>(frames));
}

void CAudioMixer::update() {
    if (workerMode == EWorker::Manual) {
        service();
    }
}

void CAudioMixer::runWorker() {
    bool silent;
    {
        std::lock_guard<std::mutex> guard(lock);
        silent = !deviceOpen;
    }
    const auto period = silent ? kWorkerPeriod : kWorkerFallbackPeriod;
    std::unique_lock<std::mutex> guard(streamLock);
    while (!workerStopping) {
        workerWake.wait_for(guard, period, [this] { return workerStopping || workerWoken; });
        workerWoken = false;
        if (workerStopping) {
            break;
        }
        guard.unlock();
        service();
        guard.lock();
    }
}

}  // namespace velmora
