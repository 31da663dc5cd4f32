/*
 * Evaluates infix expressions over variables, integer literals and quoted strings, and returns the
 * result as text. evaluateLevel scans one parenthesis level into the shared token vector from a
 * base index. It recurses for parentheses and for computed parts of names, then reduce folds that
 * level's tokens by precedence passes. apply puts each operator's result in a pooled temporary.
 * evaluate resets the tokens and the temporary count after every call, so temporary pointers are
 * valid only within one evaluation.
 */
#include "script/CCompute.h"

#include "foundation/Numbers.h"
#include "foundation/TextEncoding.h"

namespace velmora {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Temporaries beyond this many are released after an evaluation; the rest are reused.
constexpr size_t kKeptTemporaries = 256;

}  // namespace

// The text encoding is taken from the global once, at construction; charLength uses it to step
// over multibyte characters.
CCompute::CCompute() : encoding(g_textEncoding) {}

// The set and the 256-entry byte table are both updated so that they stay in step; clearQuoteChars
// resets both.
void CCompute::addQuoteChar(char c) {
    quoteChars.insert(c);
    quoteTable[static_cast<unsigned char>(c)] = true;
}

void CCompute::clearQuoteChars() {
    quoteChars.clear();
    for (bool& q : quoteTable) {
        q = false;
    }
}

size_t CCompute::charLength(const char* p) const {
    return getCharacterLengthAt(p, encoding);
}

// Two-character operators are tried first, and p[1] is read only when p[0] is not the terminator.
// Example: "<=" gives LessEq with length 2. A lone "&", "!" or "=" gives None, and so does a mixed
// pair such as "&|".
CCompute::EOperator CCompute::matchOperator(const char* p, size_t& length) {
    const char c = p[0];
    const char d = c != 0 ? p[1] : 0;
    length = 2;
    if (d == '=') {
        switch (c) {
            case '!': return NotEq;
            case '<': return LessEq;
            case '=': return Eq;
            case '>': return GreaterEq;
            default: return None;
        }
    }
    if (d == '&' || d == '|') {
        if (c == d) {
            return c == '&' ? And : Or;
        }
        return None;
    }
    length = 1;
    switch (c) {
        case '*': return Mul;
        case '/': return Div;
        case '%': return Mod;
        case '+': return Add;
        case '-': return Sub;
        case '<': return Less;
        case '>': return Greater;
        default: return None;
    }
}

// A lower number binds tighter; reduce folds levels 1 through 6 in order, and None's 0 is never
// folded.
int CCompute::precedence(EOperator op) {
    switch (op) {
        case Mul:
        case Div:
        case Mod: return 1;
        case Add:
        case Sub: return 2;
        case Less:
        case Greater:
        case LessEq:
        case GreaterEq: return 3;
        case Eq:
        case NotEq: return 4;
        case And: return 5;
        case Or: return 6;
        case None: break;
    }
    return 0;
}

// Hands out the next pooled variant, growing the pool only when every slot up to temporaryCount is
// in use.
CVariant* CCompute::makeTemporary() {
    if (temporaryCount == temporaries.size()) {
        temporaries.emplace_back();
    }
    return &temporaries[temporaryCount++];
}

// A null expression or any failed evaluation returns the empty string; refusal is reset so that it
// describes only this call.
std::string CCompute::evaluate(const char* expression) {
    if (expression == nullptr) {
        return std::string();
    }
    refusal = ERefusal::None;
    const char* p = expression;
    CVariant* result = nullptr;
    std::string out;
    if (evaluateLevel(p, 0, result) == EResult::Ok) {
        out = result->getText();
    }
    tokens.clear();
    temporaryCount = 0;
    // After each call the pool is trimmed to 256 slots, so one huge expression does not keep its
    // temporaries for good.
    if (temporaries.size() > kKeptTemporaries) {
        temporaries.resize(kKeptTemporaries);
    }
    return out;
}

// base marks where this level's tokens begin in the shared vector; nested levels push above it and
// truncate back to it.
CCompute::EResult CCompute::evaluateLevel(const char*& p, int depth, CVariant*& result) {
    if (depth > kMaxDepth) {
        refusal = ERefusal::TooDeep;
        return EResult::Abort;
    }
    const size_t base = tokens.size();
    for (;;) {
        const char c = *p;
        if (c == 0) {
            break;
        }
        if (isBlank(c)) {
            ++p;
            continue;
        }
        if (isDigit(c)) {
            const char* start = p;
            int radix = 10;
            if (c == '0' && (p[1] == 'x' || p[1] == 'X')) {
                radix = 16;
                p += 2;
                while (isHexDigit(*p)) {
                    ++p;
                }
            } else {
                while (isDigit(*p)) {
                    ++p;
                }
            }
            int32_t value = strtol32(start, nullptr, radix);
            // Two operands in a row, as in "3 4", abort. Examples of the sign rule: in "-5" the
            // leading Sub is folded into -5 and popped. In "3*-2" the Sub follows Mul, so it is a
            // sign. In "3-2" it follows the operand 3 and stays a binary minus. A leading "*5"
            // aborts.
            if (tokens.size() > base) {
                if (tokens.back().op == None) {
                    return EResult::Abort;
                }
                // An operator that starts the level or follows another operator is the number's sign.
                if (tokens.size() - base == 1 || tokens[tokens.size() - 2].op != None) {
                    if (tokens.back().op == Sub) {
                        value = wrappingSubtract(0, value);
                    } else if (tokens.back().op != Add) {
                        return EResult::Abort;
                    }
                    tokens.pop_back();
                }
            }
            CVariant* number = makeTemporary();
            number->setInt(value);
            tokens.push_back({number, None});
            continue;
        }
        if (isQuote(c)) {
            ++p;
            std::string literal;
            while (*p != 0 && !isQuote(*p)) {
                // A backslash makes the next character literal, including a quote character; a
                // backslash at the very end stops the scan.
                if (*p == '\\') {
                    ++p;
                    if (*p == 0) {
                        break;
                    }
                }
                size_t n = charLength(p);
                literal.append(p, n);
                p += n;
            }
            if (*p == 0) {
                break;  // an unclosed literal is dropped
            }
            ++p;
            if (!operandMayFollow(base)) {
                return EResult::Abort;
            }
            CVariant* text = makeTemporary();
            text->setString(std::move(literal));
            tokens.push_back({text, None});
            continue;
        }
        size_t length = 0;
        EOperator op = matchOperator(p, length);
        if (op != None) {
            tokens.push_back({nullptr, op});
            p += length;
            continue;
        }
        if (c == '(') {
            if (!operandMayFollow(base)) {
                return EResult::Abort;
            }
            ++p;
            CVariant* nested = nullptr;
            EResult r = evaluateLevel(p, depth + 1, nested);
            if (r == EResult::Abort) {
                return r;
            }
            // A nested level with no value pushes a null operand, which later makes reduce return
            // NoValue for this level too.
            tokens.push_back({r == EResult::Ok ? nested : nullptr, None});
            continue;
        }
        if (c == ')') {
            ++p;
            break;
        }
        // A name: it may splice computed parts written in parentheses.
        std::string name;
        bool levelEnds = false;
        for (;;) {
            const char n = *p;
            if (n == 0) {
                break;
            }
            if (isBlank(n)) {
                ++p;
                break;
            }
            size_t opLength = 0;
            if (matchOperator(p, opLength) != None) {
                break;
            }
            if (n == ')') {
                ++p;
                levelEnds = true;
                break;
            }
            if (n == '(') {
                ++p;
                CVariant* part = nullptr;
                if (evaluateLevel(p, depth + 1, part) != EResult::Ok) {
                    return EResult::Abort;
                }
                name += part->getText();
                continue;
            }
            if (isQuote(n)) {
                return EResult::Abort;
            }
            // Multibyte characters go whole, so a trailing byte never reads as an operator.
            size_t k = charLength(p);
            name.append(p, k);
            p += k;
        }
        if (!operandMayFollow(base)) {
            return EResult::Abort;
        }
        // An unknown name is created with the value 0 and looked up again, and the evaluation
        // aborts only if it is still absent.
        CVariant* variable = find(name);
        if (variable == nullptr) {
            setInt(name, 0);
            variable = find(name);
            if (variable == nullptr) {
                return EResult::Abort;
            }
        }
        tokens.push_back({variable, None});
        if (levelEnds) {
            break;
        }
    }
    EResult r = reduce(base, result);
    // The tokens are truncated back to base whatever the outcome, so the enclosing level resumes
    // on its own tokens.
    tokens.resize(base);
    return r;
}

// Each pass compacts the tokens in place, with w as the write index. An operator of the current
// level combines the operand just written with the next one, which makes the folding
// left-associative. Example: "8-3-2" folds 8-3 to 5, then 5-2 to 3. For "2+3*4", level 1 turns the
// tokens into 2 + 12 and level 2 into 14.
CCompute::EResult CCompute::reduce(size_t base, CVariant*& result) {
    size_t end = tokens.size();
    if (end == base) {
        return EResult::NoValue;
    }
    for (size_t i = base; i < end; ++i) {
        if (tokens[i].op == None && tokens[i].value == nullptr) {
            return EResult::NoValue;
        }
    }
    for (int level = 1; level <= 6; ++level) {
        size_t w = base;
        for (size_t r = base; r < end;) {
            const SToken t = tokens[r];
            // A Sub or Add at the very start of level 2 is copied through rather than folded; the
            // leading-operator check after the passes then rejects it, so "-x" gives no value.
            if (t.op == None || precedence(t.op) != level || (level == 2 && w == base)) {
                tokens[w++] = t;
                ++r;
                continue;
            }
            // Two operators in a row, or an operator with no operand on one side, give no value.
            if (w == base || tokens[w - 1].op != None || r + 1 >= end || tokens[r + 1].op != None) {
                return EResult::NoValue;
            }
            CVariant* value = nullptr;
            if (!apply(t.op, tokens[w - 1].value, tokens[r + 1].value, value)) {
                return EResult::NoValue;
            }
            tokens[w - 1].value = value;
            r += 2;
        }
        end = w;
    }
    if (tokens[base].op != None) {
        return EResult::NoValue;
    }
    result = tokens[base].value;
    return EResult::Ok;
}

// The result always goes into a fresh temporary, even when false is returned, and neither operand
// is modified.
bool CCompute::apply(EOperator op, CVariant* left, CVariant* right, CVariant*& result) {
    CVariant* out = makeTemporary();
    result = out;
    switch (op) {
        case Mul: out->setInt(wrappingMultiply(left->getInt(), right->getInt())); return true;
        case Div:
        case Mod: {
            int32_t a = left->getInt();
            int32_t b = right->getInt();
            // Division or remainder by zero fails the whole level with NoValue rather than
            // producing a number.
            if (b == 0) {
                return false;
            }
            out->setInt(op == Div ? wrappingDivide(a, b) : wrappingRemainder(a, b));
            return true;
        }
        case Add:
            // Integer addition only when both sides are numeric; otherwise the two texts are
            // joined, and a join over kMaxTextBytes sets refusal to TooLong.
            if (left->isNumeric() && right->isNumeric()) {
                out->setInt(wrappingAdd(left->getInt(), right->getInt()));
            } else {
                const std::string& head = left->getText();
                const std::string& tail = right->getText();
                if (head.size() + tail.size() > kMaxTextBytes) {
                    refusal = ERefusal::TooLong;
                    return false;
                }
                std::string joined;
                joined.reserve(head.size() + tail.size());
                joined += head;
                joined += tail;
                out->setString(std::move(joined));
            }
            return true;
        case Sub: out->setInt(wrappingSubtract(left->getInt(), right->getInt())); return true;
        case Less: out->setInt(left->getInt() < right->getInt() ? 1 : 0); return true;
        case Greater: out->setInt(left->getInt() > right->getInt() ? 1 : 0); return true;
        case LessEq: out->setInt(left->getInt() <= right->getInt() ? 1 : 0); return true;
        case GreaterEq: out->setInt(left->getInt() >= right->getInt() ? 1 : 0); return true;
        case Eq:
        case NotEq: {
            // Compared as integers unless either side is a string, in which case their texts are
            // compared.
            bool equal = !left->isString() && !right->isString() ? left->getInt() == right->getInt()
                                                                 : left->getText() == right->getText();
            out->setInt(equal == (op == Eq) ? 1 : 0);
            return true;
        }
        // Both operands are already evaluated before apply runs, so And and Or never skip their
        // right side.
        case And: out->setInt(left->getInt() != 0 && right->getInt() != 0 ? 1 : 0); return true;
        case Or: out->setInt(left->getInt() != 0 || right->getInt() != 0 ? 1 : 0); return true;
        case None: break;
    }
    return false;
}

}  // namespace velmora
