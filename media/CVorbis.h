#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/ISound.h"
#include "media/ISoundLoader.h"

struct OggVorbis_File;

namespace velmora {

// An Ogg Vorbis file decoded through vorbisfile, which reads through our file layer (or, after preload,
// from the file's bytes in memory) by the callbacks below. Always 16-bit samples.
class CVorbis : public ISound {
public:
    CVorbis();
    ~CVorbis() override;
    CVorbis(const CVorbis&) = delete;
    CVorbis& operator=(const CVorbis&) = delete;

    bool open(std::shared_ptr<CFile> file) override;
    void preload() override;
    int read(uint8_t* buffer, int count) override;
    void rewind() override;
    int getSampleRate() const override { return sampleRate; }
    int16_t getBitsPerSample() const override { return 16; }
    int16_t getChannels() const override { return static_cast<int16_t>(channels); }
    int getSize() const override { return size; }
    int getLoopSize() const override { return loopPart ? loopPart->getSize() : 0; }
    // Why the last open failed, when the file is an Ogg file; empty otherwise.
    const std::string& getRefusal() const { return refusal; }

    // vorbisfile's view of the source; the data source is the CVorbis itself.
    static size_t readCallback(void* destination, size_t elementSize, size_t count, void* self);
    static int seekCallback(void* self, int64_t offset, int origin);
    static long tellCallback(void* self);

private:
    // Opens the decoder on the current file or memory source: vorbisfile's answer, 0 or a negative error.
    int openDecoder();
    void clearDecoder();

    std::shared_ptr<CFile> file;
    std::shared_ptr<std::vector<uint8_t>> memory;
    uint32_t memoryPosition = 0;
    uint32_t memorySize = 0;
    int32_t sampleRate = 0;
    uint16_t channels = 0;
    int32_t size = 0;
    std::unique_ptr<OggVorbis_File> decoder;
    bool decoderOpen = false;
    std::shared_ptr<CVorbis> loopPart;
    bool inLoopPart = false;
    std::string refusal;
};

class CVorbisLoader : public TSoundLoader<CVorbis> {
public:
    CVorbisLoader() : TSoundLoader("ogg", "OGG") {}
};

}  // namespace velmora
