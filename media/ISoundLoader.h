#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velmora {

class CFile;
class ISound;

// Makes sources of one kind from opened files.
class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;

    // The file name extensions the loader claims, in order (the vector is filled in place).
    virtual void getExtensions(std::vector<std::string>& extensions) = 0;
    // A new source over the open file. True on failure, and out is then empty.
    virtual bool load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) = 0;
    // Why the last load failed when the file is of this loader's kind but cannot be played (a WAVE file
    // of a format the engine does not read, say), for the log; empty after a success, or when the file is
    // of another kind.
    virtual std::string getRefusal() const = 0;
};

// The loader of one kind of source, claiming one extension in lower and upper case; TSound opens itself
// from a file (true on failure) and tells why it did not (getRefusal).
template <class TSound>
class TSoundLoader : public ISoundLoader {
public:
    TSoundLoader(std::string lower, std::string upper) : lower(std::move(lower)), upper(std::move(upper)) {}

    void getExtensions(std::vector<std::string>& extensions) override { extensions = {lower, upper}; }
    bool load(std::shared_ptr<ISound>& out, std::shared_ptr<CFile> file) override {
        auto sound = std::make_shared<TSound>();
        if (sound->open(std::move(file))) {
            refusal = sound->getRefusal();
            out.reset();
            return true;
        }
        refusal.clear();
        out = std::move(sound);
        return false;
    }
    std::string getRefusal() const override { return refusal; }

private:
    std::string lower;
    std::string upper;
    std::string refusal;
};

}  // namespace velmora
