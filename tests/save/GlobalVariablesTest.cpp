// The merge of a global file's variables without the lock, driven as the writer drives it: this copy writes a
// name several times, and then reads a file that another copy made from a look at one of those writes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "save/CGlobalVariables.h"

namespace velmora {
namespace {

using TFile = std::map<std::string, std::string>;

// One copy's variables of "saveg.dat", and the file each of its writes left.
class CCopy {
public:
    CCopy() { variables.setBase({}); }

    // This copy's change of name (none: removed), merged over its own last file and written without the lock.
    TFile write(const std::string& name, std::optional<std::string> value) {
        CVelmoraVariables::TChanges changes;
        changes.emplace_back(name, std::move(value));
        variables.take(std::move(changes));
        return commit(own(), false);
    }
    // A commit with nothing of this copy's own to write over a file that another copy wrote.
    TFile mergeOver(const TFile& theirs) { return commit(theirs, true); }

private:
    TFile own() const {
        std::vector<CGlobalVariables::TEntry> entries;
        variables.read(variables.getImage(), entries);
        return TFile(entries.begin(), entries.end());
    }
    TFile commit(const TFile& base, bool foreign) {
        const std::vector<CGlobalVariables::TEntry> entries(base.begin(), base.end());
        CVelmoraVariables::SCut leftOut;
        CGlobalVariables::SList result = variables.merge(entries, foreign, {}, leftOut, false);
        variables.written(std::move(result), false);
        return own();
    }

    CGlobalVariables variables{2};
};

// The other copy's file, made from a look at one of this copy's files, with a variable of its own: what it
// shows of this copy's name is what that look held, or a value it set itself.
TFile theirs(TFile looked, const std::optional<std::string>& shown) {
    looked.erase("g.a");
    if (shown.has_value()) {
        looked["g.a"] = *shown;
    }
    looked["g.theirs"] = "1";
    return looked;
}

// This copy set "g.a" to 1, 2 and 3 (or then removed it), one write each, and reads another copy's file. One
// that shows a value this copy wrote before, or what the file held before its first, was made from a look
// before its last change reached the file: that change is written again. One that shows another value was
// set by that copy since: it stays.
TEST(GlobalVariablesMerge, AFileShowingAnyValueThisCopyWroteBeforeGetsItsLastChangeAgain) {
    const struct {
        const char* what;
        bool removedLast;
        std::optional<std::string> shown;
        std::optional<std::string> after;
    } cases[] = {
        {"the first of three values", false, "1", "3"},
        {"the second of three values", false, "2", "3"},
        {"the value before them", false, std::nullopt, "3"},
        {"the last value", false, "3", "3"},
        {"a value of its own", false, "9", "9"},
        {"the first value, then removed", true, "1", std::nullopt},
        {"the second value, then removed", true, "2", std::nullopt},
        {"the third value, then removed", true, "3", std::nullopt},
        {"a value of its own, then removed", true, "9", "9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CCopy copy;
        std::vector<TFile> files;
        for (const char* value : {"1", "2", "3"}) {
            files.push_back(copy.write("g.a", value));
        }
        if (c.removedLast) {
            files.push_back(copy.write("g.a", std::nullopt));
        }
        const TFile merged = copy.mergeOver(theirs(files.front(), c.shown));
        EXPECT_EQ(merged.count("g.theirs"), 1u);
        const auto found = merged.find("g.a");
        const std::optional<std::string> after =
            found != merged.end() ? std::optional<std::string>(found->second) : std::nullopt;
        EXPECT_EQ(after, c.after);
    }
}

}  // namespace
}  // namespace velmora
