#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora {

class CFile;

// The bytes of one script file, zero-terminated, for the one pass that turns them into blocks. A large
// file lies in pages of its own, and the part that pass has read goes back to the system as it moves on:
// the file's bytes and the blocks made of them are never both held whole.
class CScriptText {
public:
    CScriptText() = default;
    ~CScriptText();
    CScriptText(const CScriptText&) = delete;
    CScriptText& operator=(const CScriptText&) = delete;

    // Reads the game file (loose or in the packs). True when it cannot be opened or read.
    bool read(const std::string& name);
    // Reads the rest of a file opened already, from its start. A request to end stops a large file's read
    // (true, nothing kept).
    bool read(CFile& file);
    // The bytes with a zero byte after them.
    const char* data() const { return pages != nullptr ? pages : small.c_str(); }
    size_t size() const { return length; }
    std::string_view view() const { return std::string_view(data(), length); }
    // Nothing before end is read again; those bytes may go (a small file keeps them).
    void releaseBefore(const char* end);
    // Frees everything; the text is empty afterwards.
    void clear();

private:
    std::string small;
    char* pages = nullptr;
    size_t pageBytes = 0;
    size_t length = 0;
    // Bytes from the start already given back.
    size_t released = 0;
};

}  // namespace velmora
