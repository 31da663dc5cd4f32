/*
 * Plays pulled audio nowhere. open stores the pull callback under the mutex and, when a clock was
 * given, starts a thread running run; close stops and joins that thread before clearing the state,
 * so a pull never runs after close returns. play fills a zeroed buffer through the callback and
 * counts its frames. While capture is on, it also keeps the samples until takePlayed swaps them
 * out.
 */
#include "platform/null/CNullAudioDevice.h"

#include <algorithm>
#include <chrono>

#include "platform/IClock.h"

namespace velmora {

namespace {

// The clocked device pulls this often, as a real one pulls a buffer at a time.
constexpr auto kPullPeriod = std::chrono::milliseconds(5);

}  // namespace

CNullAudioDevice::~CNullAudioDevice() {
    close();
}

bool CNullAudioDevice::open(int sampleRate, TPull newPull) {
    close();
    // As elsewhere in this backend, true means failure: a bad rate, a missing callback or a
    // requested failure leaves the device closed.
    if (openFails || sampleRate <= 0 || !newPull) {
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        opened = true;
        stopping = false;
        rate = sampleRate;
        pull = std::move(newPull);
    }
    if (clock != nullptr) {
        clockStart = clock->getMicroseconds();
        thread = std::thread(&CNullAudioDevice::run, this);
    }
    return false;
}

void CNullAudioDevice::close() {
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(mutex);
    opened = false;
    rate = 0;
    pull = nullptr;
}

bool CNullAudioDevice::isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

int CNullAudioDevice::getSampleRate() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened ? rate : 0;
}

uint32_t CNullAudioDevice::play(uint32_t frames) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!opened || frames == 0) {
        return 0;
    }
    scratch.assign(size_t{frames} * kChannels, 0);
    pull(scratch.data(), frames);
    playedFrames += frames;
    if (capture) {
        playedSamples.insert(playedSamples.end(), scratch.begin(), scratch.end());
    }
    return frames;
}

void CNullAudioDevice::setCapture(bool on) {
    std::lock_guard<std::mutex> lock(mutex);
    capture = on;
}

std::vector<int16_t> CNullAudioDevice::takePlayed() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<int16_t> out;
    out.swap(playedSamples);
    return out;
}

uint64_t CNullAudioDevice::getPlayedFrames() const {
    std::lock_guard<std::mutex> lock(mutex);
    return playedFrames;
}

void CNullAudioDevice::run() {
    uint64_t pulled = 0;
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        wake.wait_for(lock, kPullPeriod, [this] { return stopping; });
        if (stopping) {
            break;
        }
        // Frames owed since open: at 48000 Hz, 10000 us after clockStart gives 10000 * 48000 /
        // 1000000 = 480.
        const uint64_t due = (clock->getMicroseconds() - clockStart) * static_cast<uint64_t>(rate) / 1000000u;
        // Never more than a second at once: a stalled process does not make up for all its lost time.
        const auto frames = static_cast<uint32_t>(std::min<uint64_t>(due - std::min(due, pulled), rate));
        // Jumping to due after a capped pull drops the lost time: 3 s late at 48000 Hz plays 48000
        // frames and sets pulled to 144000.
        pulled = std::max(pulled + frames, due);
        // play takes the mutex itself, and close needs it to set stopping.
        lock.unlock();
        play(frames);
        lock.lock();
    }
}

}  // namespace velmora
