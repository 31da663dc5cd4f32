#pragma once

#include <string>

namespace velmora {

// A path split into directory, file name and extension by the character rules of its encoding: a byte
// inside a multibyte character is never taken for a separator or a dot. Both "/" and "\" separate.
class CFileName {
public:
    explicit CFileName(const std::string& path);
    virtual ~CFileName() = default;

    const std::string& getPath() const { return path; }
    std::string getDirectory() const { return path.substr(0, nameStart); }
    std::string getFileName() const { return path.substr(nameStart); }
    // Without the dot; empty when the name holds no dot.
    std::string getExtension() const;
    std::string getPathWithoutExtension() const;

    // Drops "." segments and lets ".." remove the segment before it; other segments, empty ones included,
    // keep the separator that ended them.
    std::string normalize(const std::string& text) const;

protected:
    void scan();

    std::string path;
    bool backslashIsSeparator = true;
    int encoding;
    int nameStart = 0;
    int extensionStart = -1;
};

}  // namespace velmora
