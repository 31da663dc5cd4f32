#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora {

// The entries of a global or system file that a bound left out: how many, and the name of the first (at most
// kNameBytes of it).
struct SLeftOut {
    static constexpr size_t kNameBytes = 256;
    size_t count = 0;
    std::string first;
    void note(std::string_view name) {
        if (count++ == 0) {
            first.assign(name.substr(0, kNameBytes));
        }
    }
    void add(const SLeftOut& other) {
        if (count == 0) {
            first = other.first;
        }
        count += other.count;
    }
    bool operator==(const SLeftOut&) const = default;
};

// Keeps the variables of one global or system file within its bounds (CVelmoraVariables::kMaxSavedVariables
// of them, kMaxSavedVariableBytes of their names and values), whether they are read or written: each
// variable that does not fit is left out alone, so that one long value costs nothing but itself, and the
// ones left out are told by the bound they passed, the first of them by name.
class CSavedVariableBounds {
public:
    struct SReport {
        SLeftOut byCount;
        SLeftOut byBytes;
        // The list broke off before its end (a damaged file): the entries before the break were read.
        bool cutShort = false;
        size_t readBeforeCut = 0;
        bool any() const { return byCount.count != 0 || byBytes.count != 0; }
        void add(const SReport& other) {
            byCount.add(other.byCount);
            byBytes.add(other.byBytes);
            cutShort = cutShort || other.cutShort;
            readBeforeCut += other.readBeforeCut;
        }
        bool operator==(const SReport&) const = default;
    };
    // Whether a variable of this name and value size fits beside those admitted so far; it is then counted,
    // and otherwise told as left out.
    bool admit(std::string_view name, size_t valueBytes);
    // Which of n variables, in name order, a file keeps: all of them when they fit; past a bound those the
    // game set in this run (fresh (i)) first, then the others in name order, each as far as it fits. entry
    // (i) gives the name and the size of the value of the i-th.
    template <typename TEntry, typename TFresh>
    std::vector<bool> choose(size_t n, const TEntry& entry, const TFresh& fresh);
    const SReport& getReport() const { return report; }

private:
    // Starts again with nothing admitted or left out.
    void restart() {
        count = 0;
        bytes = 0;
        report = SReport();
    }

    size_t count = 0;
    size_t bytes = 0;
    SReport report;
};

template <typename TEntry, typename TFresh>
std::vector<bool> CSavedVariableBounds::choose(size_t n, const TEntry& entry, const TFresh& fresh) {
    std::vector<bool> kept(n);
    restart();
    bool all = true;
    for (size_t i = 0; i < n; ++i) {
        const auto [name, valueBytes] = entry(i);
        kept[i] = admit(name, valueBytes);
        all = all && kept[i];
    }
    if (all) {
        return kept;
    }
    // The name order must not decide against the game's newest entries.
    restart();
    for (const bool pass : {true, false}) {
        for (size_t i = 0; i < n; ++i) {
            if (static_cast<bool>(fresh(i)) == pass) {
                const auto [name, valueBytes] = entry(i);
                kept[i] = admit(name, valueBytes);
            }
        }
    }
    return kept;
}

}  // namespace velmora
