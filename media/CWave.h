#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "media/ISound.h"
#include "media/ISoundLoader.h"

namespace velmora {

// A RIFF WAVE file of plain PCM (one or two channels), read straight from its data chunk.
class CWave : public ISound {
public:
    CWave() = default;
    CWave(const CWave&) = delete;
    CWave& operator=(const CWave&) = delete;

    bool open(std::shared_ptr<CFile> file) override;
    void preload() override {}
    int read(uint8_t* buffer, int count) override;
    void rewind() override;
    int getSampleRate() const override { return static_cast<int>(sampleRate); }
    int16_t getBitsPerSample() const override { return static_cast<int16_t>(bitsPerSample); }
    int16_t getChannels() const override { return static_cast<int16_t>(channels); }
    // The data chunk's size as its header declares it, even when the file ends sooner (kept inside the
    // range of the result).
    int getSize() const override { return static_cast<int>(std::min<uint32_t>(dataSize, INT32_MAX)); }
    int getLoopSize() const override { return loopPart ? loopPart->getSize() : 0; }
    // Why the last open failed, when the file is a RIFF WAVE file; empty otherwise.
    const std::string& getRefusal() const { return refusal; }

private:
    // Walks the chunks behind the RIFF header; true on failure, with the refusal set when the file is a
    // WAVE file.
    bool readHeader();

    std::shared_ptr<CFile> file;
    bool isOpen = false;
    uint32_t sampleRate = 0;
    uint16_t bitsPerSample = 0;
    uint16_t channels = 0;
    uint32_t dataSize = 0;
    int32_t dataStart = 0;
    uint32_t position = 0;
    std::shared_ptr<CWave> loopPart;
    bool inLoopPart = false;
    std::string refusal;
};

class CWaveLoader : public TSoundLoader<CWave> {
public:
    CWaveLoader() : TSoundLoader("wav", "WAV") {}
};

}  // namespace velmora
