#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace velmora {

class CFile;

// A sound source: one sound file turned into interleaved little-endian PCM bytes, read in order. A source
// whose file is an intro ("title_a.ogg") chains the loop part beside it ("title_b.ogg"): reading runs from
// the end of the intro straight into the loop part, and once there a rewind restarts only the loop part.
class ISound {
public:
    virtual ~ISound() = default;

    // Takes a file that is already open. True on failure.
    virtual bool open(std::shared_ptr<CFile> file) = 0;
    // Trades memory for file access where the source can (the whole file is read now).
    virtual void preload() = 0;
    // Writes up to count bytes; the bytes written, 0 at the end of the data, -1 when the source has no data
    // source at all.
    virtual int read(uint8_t* buffer, int count) = 0;
    virtual void rewind() = 0;
    virtual int getSampleRate() const = 0;
    virtual int16_t getBitsPerSample() const = 0;
    virtual int16_t getChannels() const = 0;
    // PCM bytes of this part.
    virtual int getSize() const = 0;
    // PCM bytes of the chained loop part; 0 without one.
    virtual int getLoopSize() const = 0;
};

// The name of the loop part that pairs with an intro's path: a base name (the path without its extension)
// ending in "_a" pairs with the same base ending in "_b" and the same extension. Empty when the path is no
// intro.
std::string loopPartName(const std::string& path);

// The loop part's file, opened the way the intro's file was (so a file inside a pack archive finds its
// partner in the same archive); null when the intro has no loop part or it cannot be opened.
std::shared_ptr<CFile> openLoopPartFile(const CFile& intro);

}  // namespace velmora
