#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// A script value held as text or as a 32-bit integer, converted on demand and cached. Text that begins
// "0x" or "0X" reads as hexadecimal.
class CVariant {
public:
    CVariant() = default;
    explicit CVariant(int32_t value) : number(value) {}
    explicit CVariant(std::string value) : isText(true), text(std::move(value)) {}

    // Decimal text of an integer (cached); the text itself otherwise.
    const std::string& getText() const;
    std::string getString() const { return getText(); }
    // The integer; text converts with the unsigned rules (so "-5" is -5 and "4294967295" is -1).
    int32_t getInt() const;
    void setString(std::string value);
    void setInt(int32_t value);
    bool isString() const { return isText; }
    // An integer, or text that is "0x" with hex digits only, or an optional "-" with decimal digits only
    // (no digits at all included). Blanks make it non-numeric.
    bool isNumeric() const;
    bool equalsInt(int32_t value);

private:
    bool isText = false;
    // The other form, once asked for, is kept beside the value: reading a value never changes it.
    mutable bool converted = false;
    mutable std::string text;
    mutable int32_t number = 0;
};

// Reads text the way a variable does: base 16 after "0x", else base 10, unsigned, taken as signed.
int32_t textToInt(const char* text);

}  // namespace velmora
