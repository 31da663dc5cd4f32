#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/ISerializable.h"
#include "script/CParamMap.h"

namespace velmora {

// The most parameters a block takes, whether "tag" builds it from a text or a save brings it back: far
// beyond any real tag, and a bound on what a text of millions of commas, or a save that lists millions of
// keys, would otherwise make.
inline constexpr size_t kMaxBuiltParams = 1024;
inline constexpr char kTooManyParameters[] = "パラメータが多すぎます（%zu 個まで）。";

// One element of a scenario: a tag with its parameters, a piece of text (the tag "print" with the parameter
// "data"), a click wait "@", or an internal jump block. Blocks are values: carets, event registrations,
// queues and save data hold copies. A copy is cheap: the name is interned and the parameters are a view
// of storage shared until one copy changes them.
class CScriptBlock : public ISerializable {
public:
    // Parameters walk in ascending unsigned byte order in every text form and in save data.
    using Params = CParamMap;

    CScriptBlock() = default;
    explicit CScriptBlock(std::string_view name) : name(name) {}
    CScriptBlock(std::string_view name, int line) : name(name), line(line) {}
    CScriptBlock(std::string_view name, std::string_view key, std::string_view value, int line);
    CScriptBlock(CName name, Params params, int line) : name(name), params(std::move(params)), line(line) {}
    CScriptBlock(const CScriptBlock&) = default;
    CScriptBlock& operator=(const CScriptBlock&) = default;
    // A moved-from block keeps its line but nothing else, so stale copies never carry parameters.
    CScriptBlock(CScriptBlock&& other) noexcept;
    CScriptBlock& operator=(CScriptBlock&& other) noexcept;
    ~CScriptBlock() override = default;

    // Line (tag 2), name (tag 3) and parameters (tag 4); the file is not written. Reading leaves fields
    // whose tags are absent as they were, and turns a text block of older engines (tag 1 kind 0, the text
    // stored as the name) into a "print" block. A block read with more than kMaxBuiltParams parameters
    // becomes an empty one (no name, no parameters), and the serializer notes the cut; so does one whose
    // parameters the serializer's entry bound does not let it keep.
    void serialize(CSerializer& serializer) const override;
    void deserialize(CSerializer& serializer) override;
    // Reads past a saved block without interning its name or keys.
    void readPast(CSerializer& serializer) override;

    // '[name key="value" ...]' for log lines, its first limit bytes; values are written as they are, except
    // that secret ones are masked.
    std::string toText(size_t limit = SIZE_MAX) const;
    // Parameters whose values never reach a log: the save server's password "pass".
    static bool isSecretParam(std::string_view key) { return key == "pass"; }
    static constexpr const char* kMaskedValue = "****";
    // "name,key,value,..." with commas inside values escaped as "\,".
    std::string toCommaList(int encoding) const;
    // Same line, name and parameters; the file is not compared.
    bool equals(const CScriptBlock& other) const;

    // The engine's one way of reading a parameter. Keys are views, so that literals make no strings.
    // Parameter text, or "" when absent; it stays valid while this block's parameters are unchanged.
    CParamValue getParam(std::string_view key) const;
    bool hasParam(std::string_view key) const { return params.find(key) != params.end(); }
    // The leading decimal integer of the text (32-bit rules), 0 when absent.
    int32_t getIntParam(std::string_view key) const;
    // A switch: on when present with any value but "0"; whenAbsent when not present.
    bool isParamOn(std::string_view key, bool whenAbsent = false) const;

    CName name;
    Params params;
    // The source when it is not the script file being run (blocks made by Lua); empty for script blocks.
    std::string file;
    // > 0: line of the running script file; < 0: line -line of file; 0: no position.
    int line = 0;
    // A block without a position of its own that the engine made from another (an event's handler from
    // its registration) is told in log lines at that one's place: this line of file. Not saved, not
    // compared.
    int originLine = 0;
};

// Names only the parser gives the jumps it lays out. They begin with the byte 0x0B, which the parser refuses
// at the start of a tag or parameter name of the script's own, and which blocks made at run time from what a
// script or a save chose may not carry either.
inline const std::string kGotoTag = "\x0B" "goto";
inline const std::string kJumpIndexParam = "\x0B" "index";
inline bool isInternalName(std::string_view name) {
    return !name.empty() && name[0] == '\x0B';
}
// Whether the block's name or one of its parameter names is internal.
bool hasInternalName(const CScriptBlock& block);

}  // namespace velmora
