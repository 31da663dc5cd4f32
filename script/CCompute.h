#pragma once

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "script/CVariables.h"

namespace velmora {

// A variable store that evaluates the script's expressions: 32-bit integer arithmetic, comparisons,
// logical and/or, text literals and concatenation, variables by name and names built from computed parts.
// Lookups go through the store's virtual operations, so a derived store decides where names live.
class CCompute : public CVariables {
public:
    CCompute();

    // The result as text (integers in decimal); "" when the expression is empty or fails. Nothing is
    // logged. Names that did not exist are created as the integer 0, even when the expression fails.
    std::string evaluate(const char* expression);
    // Why the last evaluation failed when a limit below refused it; the caller reports it.
    enum class ERefusal { None, TooDeep, TooLong };
    ERefusal getRefusal() const { return refusal; }

    void addQuoteChar(char c);
    void clearQuoteChars();
    const std::set<char>& getQuoteChars() const { return quoteChars; }
    int getEncoding() const { return encoding; }
    void setEncoding(int value) { encoding = value; }

    // Deeper nesting of parentheses than this fails the expression instead of exhausting the stack (a
    // level takes about 0.7 KiB of it in the sanitizer build).
    static constexpr int kMaxDepth = 256;
    // The longest text a joining "+" may make: a script that doubles a text in a loop would otherwise
    // take all memory within one frame. Far beyond any real game's values.
    static constexpr size_t kMaxTextBytes = 16u << 20;

private:
    enum EOperator : uint8_t { None, Mul, Div, Mod, Add, Sub, Less, Greater, LessEq, GreaterEq, Eq, NotEq, And, Or };
    enum class EResult { Ok, NoValue, Abort };
    struct SToken {
        CVariant* value;  // operands only; null for a nested evaluation that failed
        EOperator op;     // None for operands
    };

    EResult evaluateLevel(const char*& p, int depth, CVariant*& result);
    EResult reduce(size_t base, CVariant*& result);
    bool apply(EOperator op, CVariant* left, CVariant* right, CVariant*& result);
    static EOperator matchOperator(const char* p, size_t& length);
    static int precedence(EOperator op);
    bool isQuote(char c) const { return quoteTable[static_cast<unsigned char>(c)]; }
    size_t charLength(const char* p) const;
    // The last token of the level must be an operator before an operand may follow.
    bool operandMayFollow(size_t base) const { return tokens.size() == base || tokens.back().op != None; }
    CVariant* makeTemporary();

    std::set<char> quoteChars;
    bool quoteTable[256] = {};
    std::deque<CVariant> temporaries;
    size_t temporaryCount = 0;
    std::vector<SToken> tokens;
    int encoding;
    ERefusal refusal = ERefusal::None;
};

}  // namespace velmora
