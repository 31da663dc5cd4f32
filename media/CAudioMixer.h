#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

struct SwrContext;

namespace velmora {

class CAudioMixer;
class IAudioDevice;
class IClock;

// The layout of PCM bytes: interleaved little-endian samples, unsigned 8-bit or signed 16-bit.
struct SPcmFormat {
    int sampleRate = 0;
    int channels = 0;
    int bitsPerSample = 0;

    int getBlockAlign() const { return channels * (bitsPerSample / 8); }
    int getBytesPerSecond() const { return getBlockAlign() * sampleRate; }
};

// Work that the mixer's worker thread does ahead of the device: refilling a sound's buffer from its
// source. refill runs on the worker (or, for a mixer without one, on whoever calls service).
class IAudioStream {
public:
    virtual ~IAudioStream() = default;
    virtual void refill() = 0;
};

// One sound's ring of PCM bytes that the mixer plays from a cursor: looping round the ring, or once up to
// its end; or, made with a pull function, an endless stream of 16-bit stereo at the output rate that the
// mixer asks for as it plays. Every operation takes the mixer's lock (volume and pan are atomic instead), so
// any thread may call them; a buffer is destroyed by its owner, or by the mixer once released to it. Volume
// and pan are attenuations in hundredths of a decibel (0 full, -10000 silent); a positive pan attenuates the
// left channel, a negative one the right.
class CAudioBuffer {
public:
    using TPull = std::function<void(int16_t* samples, uint32_t frames)>;

    ~CAudioBuffer();
    CAudioBuffer(const CAudioBuffer&) = delete;
    CAudioBuffer& operator=(const CAudioBuffer&) = delete;

    uint32_t getSize() const { return byteSize; }
    const SPcmFormat& getFormat() const { return format; }

    // Copies count bytes into the ring at offset (cut at the ring's end).
    void write(uint32_t offset, const uint8_t* data, uint32_t count);
    // The ring from offset on is silence again.
    void silenceFrom(uint32_t offset);
    // The ring goes round its first size bytes only (whole frames, at most the size it was made with): a
    // looping whole sound whose file holds less than its header claims loops over what it holds. What the
    // buffer counts against the limit stays.
    void setLength(uint32_t size);
    // Makes this a streamed ring, whose halves the worker writes anew before the mix comes to each again: a
    // half the mix has read, and that nothing has written since, plays as silence. What it held a round
    // before is never heard again, however late a busy machine lets the worker come.
    void requireRefills();
    // Starts at the cursor, from the next mix.
    void play(bool looping);
    // Keeps the cursor where it is; a play that waits is called off.
    void stop();
    // Also while a play waits for the starts before it (CAudioMixer::playAfterStarts).
    bool isPlaying() const;
    // The cursor in bytes: where the mixer reads next.
    uint32_t getPosition() const;
    // Moves the cursor; what the resampler held back is dropped.
    void setPosition(uint32_t byteOffset);
    void setVolume(int hundredthsOfDecibel);
    void setPan(int hundredthsOfDecibel);
    // Output frames mixed from this buffer since it was made.
    uint64_t getFramesMixed() const;
    // Output frames the mix has yet to play before what the cursor has passed is heard whole: a source at
    // another rate is converted ahead, and the resampler's filter holds frames back and rings on behind
    // them. 0 at the output rate.
    uint64_t getFramesInFlight() const;

private:
    friend class CAudioMixer;
    CAudioBuffer(std::shared_ptr<CAudioMixer> mixer, const SPcmFormat& format, uint32_t size, TPull pull);

    // With the mixer's lock held: plays from the cursor.
    void startPlaying(bool loop);
    // With the mixer's lock held: add the next frames of this buffer into stereo float frames at the
    // output rate, and move the cursor on. True when this mix gave its stream work: the cursor passed the
    // middle of the ring or went round it (a half to refill), or a single pass ended.
    bool mixInto(float* out, uint32_t frames);
    void mixFrames(float* out, uint32_t frames);
    // count frames of the ring from frame on: the stored bytes, or a copy in chunk where silence follows
    // them.
    const uint8_t* framesAt(uint32_t frame, uint32_t count);
    // For a streamed ring: the half that holds the frame, and whether it may be played.
    int halfOf(uint32_t frame) const { return frame < frameCount / 2 ? 0 : 1; }
    bool isHalfStale(uint32_t frame) const { return refillsRequired && !halfWritten[halfOf(frame)]; }
    // The ring's frames from the cursor on as floats at the source rate, into converted; false at the end
    // of a single pass.
    bool convertNext(uint32_t outputFrames);
    void readFrame(uint32_t frame, float& left, float& right) const;
    void resetResampler();
    void updateGains();

    std::shared_ptr<CAudioMixer> mixer;
    SPcmFormat format;
    int blockAlign;
    uint32_t frameCount;
    uint32_t byteSize;
    // The ring's bytes up to the last one written; silence lies behind them, which a sound that fills only
    // the start of a long ring (a header that claims more than its file holds) never has to store.
    std::vector<uint8_t> bytes;
    const uint8_t silenceByte;
    TPull pull;
    // Volume and pan are posted without the lock (a fade sets them every frame); the mix picks them up.
    std::atomic<int> volume{0};
    std::atomic<int> pan{0};
    std::atomic<bool> gainsChanged{false};
    // Guarded by the mixer's lock.
    uint32_t cursor = 0;
    bool playing = false;
    bool playWaits = false;
    // A streamed ring (requireRefills), and which of its halves were written since the mix last read them.
    bool refillsRequired = false;
    bool halfWritten[2] = {false, false};
    bool looping = false;
    bool drained = false;
    float leftGain = 1.0f;
    float rightGain = 1.0f;
    uint64_t framesMixed = 0;
    // Sources at another rate than the output go through a resampler into stereo frames at the output rate.
    SwrContext* resampler = nullptr;
    std::vector<float> converted;
    size_t convertedRead = 0;
    std::vector<float> input;
    std::vector<uint8_t> silence;
    std::vector<uint8_t> chunk;
    // Of the pass under way: source frames handed to the resampler, output frames kept from it, chunks of
    // silence that pushed its end out.
    uint64_t passFed = 0;
    uint64_t passMade = 0;
    uint32_t drainChunks = 0;
    std::vector<int16_t> pulled;
};

// The engine's sound output. The device pulls the mix from its own thread: every playing buffer is mixed
// there, under one lock that every buffer operation takes. A worker thread of the mixer runs the streams'
// refills (decoding ahead into their buffers), so the frame loop only posts commands and reads positions.
// The device is opened when the first buffer is made and plays (silence when nothing else) until the mixer
// goes. When it cannot be opened the worker plays the mix into nothing in step with the clock, so that
// sounds still advance and end.
class CAudioMixer : public std::enable_shared_from_this<CAudioMixer> {
public:
    static constexpr int kOutputRate = 44100;
    // The most bytes the buffers of all sounds hold together: four whole six-minute CD-quality sounds, or
    // hundreds of streaming ones, where a script or a restored slot asking for sound after sound held whole
    // (64 MiB each at most) would otherwise take gigabytes. A buffer past it is not made.
    static constexpr size_t kMaxBufferBytes = size_t{256} << 20;
    static constexpr const char* kTooMuchSoundMemory = "音のメモリーが多すぎます（%zu MiB まで）。";
    // The longest the sounds a frame has started wait for the others it started to be read (a whole long
    // sound is decoded before it begins; a busy machine keeps the worker waiting, longest for the first
    // sounds of a run, which open the output and start the worker).
    static constexpr uint64_t kFrameHoldDeadlineMicroseconds = 200000;

    // Worker: refills and the silent output run on a thread of the mixer. Manual: they run only when the
    // owner calls service (tests step them deterministically).
    enum class EWorker { Thread, Manual };

    CAudioMixer(std::shared_ptr<IAudioDevice> device, IClock& clock, EWorker worker = EWorker::Thread,
                size_t bufferBytesLimit = kMaxBufferBytes);
    ~CAudioMixer();
    CAudioMixer(const CAudioMixer&) = delete;
    CAudioMixer& operator=(const CAudioMixer&) = delete;

    // A new, stopped buffer of size bytes, silent; null (counted as refused) when the buffers would hold
    // more than the limit of bytes together (a buffer counts its whole size, however little it has stored).
    std::unique_ptr<CAudioBuffer> createBuffer(const SPcmFormat& format, uint32_t size);
    // The bytes the buffers hold together.
    size_t getBufferBytes() const;
    // How many buffers were refused for the limit so far.
    size_t countRefusedBuffers() const { return refusedBuffers.load(); }
    // A new, stopped buffer whose frames (16-bit stereo at the output rate) come from pull, which the mixer
    // calls on the device's thread with its lock held.
    std::unique_ptr<CAudioBuffer> createPulledBuffer(CAudioBuffer::TPull pull);

    // ---- What a frame starts and stops is heard together ----
    // A sound's start is read by the worker, off the frame; until then the mix goes on. So that a sound that
    // takes another's place follows it without a gap of silence, and sounds started in one frame begin in
    // one mix, what comes after a start waits for it: a start read early, a buffer released while it plays
    // (it sounds on), and a play asked for with playAfterStarts wait until every start asked for before them
    // has begun.
    //
    // The engine's frame, on its thread. A frame that asks for a start holds what it starts, from that start
    // on, until every start it has asked for so far has been read (a voice and its effect begin in one mix,
    // however late the worker reads the second): at least a mix, at most kFrameHoldDeadlineMicroseconds
    // from its first start, and never past its end. The sounds of a frame begin within a mix or two of their
    // tags, however long the frame still works (pictures that load, a long Lua call). A frame that starts a
    // full-window movie (holdFrameForMovie, or a playAfterStarts in it) holds them until it is over instead:
    // the worker may read a start while the movie decodes its first picture and sound, and that sound then
    // waits to begin with the movie's. A frame that starts nothing takes no lock.
    void beginFrame();
    void endFrame();
    // A full-window movie starts in this frame, before its first picture and sound are decoded.
    void holdFrameForMovie();
    // What a start reads before its sound can begin: the first half of a streamed ring, or a whole sound
    // decoded into its buffer (which may take seconds).
    enum class EStart { Streamed, Whole };
    // A start that the worker will read: its number. A whole sound's start holds no other: the sounds asked
    // for after it, in its frame or later, begin without waiting for its decode (it still waits for the
    // streamed sounds before it and in its frame, and begins with them when it is read in time).
    uint64_t postStart(EStart kind = EStart::Streamed);
    // Whether a streamed sound's start waits to be read: the worker reads it before it goes on with a whole
    // sound's decode.
    bool isStreamedStartWaiting() const;
    // The start's sound is in the buffer: it plays (looping or once) from the next mix, or with the last of
    // the starts before it, together with the changes that waited for it. Without a buffer the start was
    // dropped (stopped first, or its source gave nothing); what waited for it no longer does.
    void finishStart(uint64_t start, CAudioBuffer* buffer, bool looping);
    // A buffer that is no longer wanted: it goes at once (a play that waits is called off), or, while it
    // plays and starts asked for before are still being read, once the last of them has begun.
    void release(std::unique_ptr<CAudioBuffer> buffer);
    // Plays the buffer from the next mix, or from the mix where the last start asked for before has begun.
    void playAfterStarts(CAudioBuffer& buffer, bool looping);

    // Streams whose refill the worker runs, until removed.
    void addStream(std::shared_ptr<IAudioStream> stream);
    void removeStream(IAudioStream* stream);
    // Asks the worker for a pass soon (a play was posted).
    void wake();
    // One pass of the worker's work on the caller's thread: every stream's refill, then without a device
    // the mix of the time that has passed.
    void service();
    // The frame loop's call: a mixer without a worker thread does its pass here (an engine without a sound
    // output, in tests); one with a worker does nothing.
    void update();
    // Mixes frames into samples (kChannels per frame); the device's pull.
    void render(int16_t* samples, uint32_t frames);

    bool isSilent() const;
    size_t getBufferCount() const;

private:
    friend class CAudioBuffer;

    // A change that waits for the starts numbered up to after: a released buffer that goes, or a play. A
    // start's own play (streamedOnly) waits only for the streamed starts among them.
    struct SWaitingChange {
        uint64_t after = 0;
        CAudioBuffer* buffer = nullptr;
        std::unique_ptr<CAudioBuffer> released;
        bool looping = false;
        bool streamedOnly = false;
    };

    void start();
    void remove(CAudioBuffer* buffer);
    // With the lock held: applies the changes whose starts have all begun; the buffers released go to gone,
    // to be destroyed once the lock is let go.
    void applyDueChanges(std::vector<std::unique_ptr<CAudioBuffer>>& gone);
    // With the lock held: the oldest start not begun yet after the one numbered after (0: of all), of any
    // kind or streamed only; UINT64_MAX when there is none.
    uint64_t oldestPending(uint64_t after, bool streamedOnly) const;
    // With the lock held, as a mix begins: ends the frame's hold once it has lasted a mix and the frame's
    // starts have all been read or the deadline has passed, unless the frame starts a movie.
    void letFrameStartsBegin(std::vector<std::unique_ptr<CAudioBuffer>>& gone);
    void runWorker();

    std::shared_ptr<IAudioDevice> device;
    IClock& clock;
    EWorker workerMode;
    std::thread worker;

    // Guards the buffers and everything the mix uses.
    mutable std::mutex lock;
    bool started = false;
    bool deviceOpen = false;
    std::vector<CAudioBuffer*> buffers;
    const size_t bufferBytesLimit;
    size_t bufferBytes = 0;
    std::atomic<size_t> refusedBuffers{0};
    std::vector<float> mix;
    // The starts asked for so far, those not begun yet, and what waits for them.
    uint64_t startsPosted = 0;
    std::set<uint64_t> startsPending;
    // Those of startsPending that decode a whole sound.
    std::set<uint64_t> wholeStartsPending;
    std::vector<SWaitingChange> waitingChanges;
    // A frame runs, and the start that holds what it starts (0 while none does); set under the lock, read
    // without it when the frame ends. The clock's reading when the hold began and the mixes since (under the
    // lock), and whether the frame starts a movie.
    std::atomic<bool> framing{false};
    std::atomic<uint64_t> frameHold{0};
    uint64_t frameHoldSince = 0;
    unsigned frameHoldMixes = 0;
    std::atomic<bool> frameHasMovie{false};

    // Guards the streams and the worker's wake-up.
    std::mutex streamLock;
    std::condition_variable workerWake;
    bool workerStopping = false;
    bool workerWoken = false;
    std::vector<std::shared_ptr<IAudioStream>> streams;

    // Worker only: without a device, frames mixed into nothing and the clock reading at the start.
    uint64_t silentMixed = 0;
    uint64_t silentStart = 0;
    std::vector<int16_t> silentOut;
};

}  // namespace velmora
