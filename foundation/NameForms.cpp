#include "foundation/NameForms.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

// The characters code page 932 maps to other code points than JIS and the input methods do, in UTF-8:
// the other form, then the form code page 932 gives.
struct SForm {
    std::string_view other;
    std::string_view cp932;
};
constexpr SForm kForms[] = {
    {"\xE3\x80\x9C", "\xEF\xBD\x9E"},  // 〜 ～
    {"\xE2\x80\x96", "\xE2\x88\xA5"},  // ‖ ∥
    {"\xE2\x88\x92", "\xEF\xBC\x8D"},  // − －
    {"\xC2\xA2", "\xEF\xBF\xA0"},      // ¢ ￠
    {"\xC2\xA3", "\xEF\xBF\xA1"},      // £ ￡
    {"\xC2\xAC", "\xEF\xBF\xA2"},      // ¬ ￢
    {"\xE2\x80\x94", "\xE2\x80\x95"},  // — ―
};

// Runs of code page 932 codes that repeat other codes: first to last stand for the run that starts at
// target, code for code (in the order of the codes, trail bytes 0x40-0x7E and 0x80-0xFC). The target is the
// code code page 932 writes for the character.
struct SDuplicates {
    uint16_t first;
    uint16_t last;
    uint16_t target;
};
constexpr SDuplicates kDuplicates[] = {
    // NEC row 13 repeating row 2: ≒ ≡ ∫ √ ⊥ ∠ ∵ ∩ ∪.
    {0x8790, 0x8790, 0x81E0},
    {0x8791, 0x8791, 0x81DF},
    {0x8792, 0x8792, 0x81E7},
    {0x8795, 0x8795, 0x81E3},
    {0x8796, 0x8796, 0x81DB},
    {0x8797, 0x8797, 0x81DA},
    {0x879A, 0x879A, 0x81E6},
    {0x879B, 0x879B, 0x81BF},
    {0x879C, 0x879C, 0x81BE},
    // NEC-selected IBM extensions: ￢.
    {0xEEF9, 0xEEF9, 0x81CA},
    // IBM extensions: ⅰ-ⅹ, Ⅰ-Ⅹ, ￢, ￤ ＇ ＂, ㈱, №, ℡, ∵, then the kanji the NEC-selected rows repeat.
    {0xFA40, 0xFA49, 0xEEEF},
    {0xFA4A, 0xFA53, 0x8754},
    {0xFA54, 0xFA54, 0x81CA},
    {0xFA55, 0xFA57, 0xEEFA},
    {0xFA58, 0xFA58, 0x878A},
    {0xFA59, 0xFA59, 0x8782},
    {0xFA5A, 0xFA5A, 0x8784},
    {0xFA5B, 0xFA5B, 0x81E6},
    {0xFA5C, 0xFC4B, 0xED40},
};

// Trail bytes 0x7F and 0xFD-0xFF make no character: such a code has no place among the others.
bool hasValidTrail(unsigned code) {
    const unsigned trail = code & 0xFF;
    return trail >= 0x40 && trail <= 0xFC && trail != 0x7F;
}

// The place of a double-byte code with a valid trail byte among all of them.
int ordinalOf(unsigned code) {
    const unsigned lead = code >> 8;
    const unsigned trail = code & 0xFF;
    const unsigned row = lead <= 0x9F ? lead - 0x81 : lead - 0xC1;
    return static_cast<int>(row * 188 + trail - 0x40 - (trail > 0x7F ? 1 : 0));
}

unsigned codeAt(int ordinal) {
    const unsigned row = static_cast<unsigned>(ordinal) / 188;
    const unsigned column = static_cast<unsigned>(ordinal) % 188;
    const unsigned lead = row < 31 ? row + 0x81 : row + 0xC1;
    return lead << 8 | (column + 0x40 + (column >= 0x3F ? 1 : 0));
}

unsigned canonicalCode(unsigned code) {
    if (!hasValidTrail(code)) {
        return code;  // its ordinal would be a neighbour's: it folds onto nothing but itself
    }
    for (const SDuplicates& run : kDuplicates) {
        if (code >= run.first && code <= run.last) {
            return codeAt(ordinalOf(run.target) + ordinalOf(code) - ordinalOf(run.first));
        }
    }
    return code;
}

bool foldShiftJis(std::string_view name, std::string& out) {
    std::string folded;
    bool changed = false;
    for (size_t at = 0; at < name.size();) {
        const size_t n = getCharacterLength(name.data(), at, name.size(), kEncodingShiftJis);
        const auto lead = static_cast<unsigned char>(name[at]);
        if (n == 2 && (lead == 0x87 || lead == 0xEE || lead >= 0xFA)) {
            const unsigned code = lead << 8 | static_cast<unsigned char>(name[at + 1]);
            const unsigned canonical = canonicalCode(code);
            if (canonical != code) {
                if (!changed) {
                    folded.assign(name.substr(0, at));
                    changed = true;
                }
                folded.push_back(static_cast<char>(canonical >> 8));
                folded.push_back(static_cast<char>(canonical & 0xFF));
                at += n;
                continue;
            }
        }
        if (changed) {
            folded.append(name.substr(at, n));
        }
        at += n;
    }
    if (changed) {
        out = std::move(folded);
    }
    return changed;
}

bool foldUtf8(std::string_view name, std::string& out) {
    std::string folded;
    bool changed = false;
    for (size_t at = 0; at < name.size();) {
        const size_t n = getCharacterLength(name.data(), at, name.size(), kEncodingUtf8);
        const std::string_view character = name.substr(at, n);
        std::string_view replacement = character;
        if (n > 1) {
            for (const SForm& form : kForms) {
                if (character == form.other) {
                    replacement = form.cp932;
                    break;
                }
            }
        }
        if (replacement.data() != character.data() && !changed) {
            folded.assign(name.substr(0, at));
            changed = true;
        }
        if (changed) {
            folded.append(replacement);
        }
        at += n;
    }
    if (changed) {
        out = std::move(folded);
    }
    return changed;
}

}  // namespace

bool foldNameForms(std::string_view name, int encoding, std::string& out) {
    // Most names hold none of the bytes these characters begin with: one look at each byte tells.
    const auto holds = [name](std::initializer_list<unsigned char> bytes) {
        return std::any_of(name.begin(), name.end(), [bytes](char c) {
            return std::find(bytes.begin(), bytes.end(), static_cast<unsigned char>(c)) != bytes.end();
        });
    };
    switch (encoding) {
        case kEncodingShiftJis:
            return holds({0x87, 0xEE, 0xFA, 0xFB, 0xFC}) && foldShiftJis(name, out);
        case kEncodingUtf8:
            return holds({0xC2, 0xE2, 0xE3}) && foldUtf8(name, out);
        default:
            return false;
    }
}

std::string foldedNameForms(std::string_view name, int encoding) {
    std::string out;
    return foldNameForms(name, encoding, out) ? out : std::string(name);
}

std::string foldedPathKey(std::string_view path) {
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return foldedNameForms(lower, kEncodingUtf8);
}

}  // namespace velmora
