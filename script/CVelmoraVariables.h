#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "foundation/CMemory.h"
#include "foundation/ISerializable.h"
#include "script/CCompute.h"
#include "script/CSavedVariableBounds.h"

namespace velmora {

// The engine's variable store. The first two bytes of a name choose where the variable lives: "g." global
// (the global save file), "s." system (the system save file), "t." temporary (never saved), any other
// name game state (save slots). Each call level may have a local scope whose names hide the store's; only
// the innermost scope is consulted.
class CVelmoraVariables : public CCompute, public ISerializable {
public:
    CVelmoraVariables() = default;

    // The getters of the base read through this, so they see the innermost scope too.
    CVariant* find(const std::string& name) override;
    // Setters work on the store, never on a scope; an unchanged value changes nothing, a changed "g."
    // value marks the globals dirty.
    void setInt(const std::string& name, int32_t value) override;
    void setString(const std::string& name, const std::string& value) override;
    // The empty name removes every store entry but the "s." ones; scopes are not touched.
    void remove(const std::string& name) override;
    // Removes every store entry that is neither "g." nor "s." (temporaries go too).
    virtual void clearGameVariables();

    // The innermost local scope, or null outside calls.
    CVelmoraVariables* getLocalScope() { return scopes.empty() ? nullptr : scopes.back().get(); }
    // A call adds an empty scope; its return removes it.
    CVelmoraVariables& pushScope();
    void popScope();
    size_t getScopeCount() const { return scopes.size(); }

    // What a list of saved variables left out for the bounds of its file.
    using SCut = CSavedVariableBounds::SReport;

    // The save-slot form: quote characters (tag 1), game variables as text (tag 2; not "g.", "s." or "t."),
    // then the scopes from the outermost (tag 3), each a nested object. Every game variable is written.
    void save(CSerializer& serializer) const;
    // Replaces the game variables and the scopes with what was saved; "g.", "s." and "t." entries stay. A
    // read that charges the restore (CSerializer::setChargesRestore) pays for each variable kept with its
    // texts and kVariableBytes, and keeps no more than its budget holds.
    void load(CSerializer& serializer);
    // Takes what a load read into another store (which the game has not seen yet): its game variables, its
    // quote characters and its scopes replace this store's, whose "g." and "s." entries stay. loaded is left
    // without them.
    void takeLoaded(CVelmoraVariables& loaded);
    // The quote characters of other in place of this store's.
    void copyQuoteChars(const CVelmoraVariables& other);
    void serialize(CSerializer& serializer) const override { save(serializer); }
    void deserialize(CSerializer& serializer) override { load(serializer); }
    // Name to text of every store entry that begins with prefix, as one map under tag (the global and
    // system save files).
    void savePrefixed(CSerializer& serializer, int tag, const std::string& prefix) const;
    // Sets every entry of such a map as text, without touching the dirty flag, within kMaxSavedVariables of
    // them and kMaxSavedVariableBytes: an entry that does not fit is left out alone (and told in what it
    // returns), and those after it are read. The entries of ownFile (the file they are written back to) are
    // no change of this run; those of another file are, as if the game had set them.
    SCut loadPrefixed(CSerializer& serializer, int tag, bool ownFile = true);
    // A name and its value where they lie (in the store, or in a file's bytes).
    using TEntryView = std::pair<std::string_view, std::string_view>;
    // The one reading of such a map that the start and every merge of the files share, so that they agree on
    // what a file holds: the entries within the bounds, in name order, one per name (the last the file
    // lists, as setting them in turn leaves it). What the bounds left out is told in what it returns, and so
    // is a list that breaks off before its end (its entries before the break are read). The views point into
    // the serializer's payload.
    static SCut readSavedList(CSerializer& serializer, int tag, std::vector<TEntryView>& out);
    // Sets entries read so as text, as loadPrefixed does.
    void loadEntries(const std::vector<TEntryView>& entries, bool ownFile);
    // The "g." or "s." (prefix) variables set or removed since the last call, in name order: the value of
    // each, none for one removed. A commit of the global files writes them over what another copy of the
    // game wrote into the file since.
    using TChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
    TChanges takeChanges(const std::string& prefix);
    // The entries savePrefixed writes, for a writer on another thread, in name order within the bounds a
    // load keeps (cut, when given, tells what was left out). Past a bound the entries the game set since it
    // started are kept first, and the rest in name order, each as far as it fits.
    std::vector<std::pair<std::string, std::string>> collectPrefixed(const std::string& prefix,
                                                                     SCut* cut = nullptr) const;
    // The same entries as the body of savePrefixed's map (each name and value a string of the serializer)
    // and their number: one block, made in one piece, rather than two texts per variable.
    struct SEncodedMap {
        int32_t count = 0;
        std::shared_ptr<CMemory> body;
    };
    SEncodedMap encodePrefixed(const std::string& prefix, SCut* cut = nullptr) const;
    // Such entries as that block.
    static SEncodedMap encode(const std::vector<TEntryView>& entries);

    // A global or system file brings at most this many variables: a game keeps settings and flags there,
    // some hundreds to a few thousand. Each variable costs a few hundred bytes in the store and in the
    // copies the writer makes. No build of the engine kept more, so every file one wrote is read whole.
    static constexpr size_t kMaxSavedVariables = 1048576;
    // And at most this many bytes of names and values, some kilobytes in a game (again the most any build
    // kept).
    static constexpr size_t kMaxSavedVariableBytes = size_t{16} << 20;
    // What a variable takes in the store besides its texts: its node in the table, with the name's and the
    // value's own parts, and its bucket.
    static constexpr size_t kVariableBytes = sizeof(Map::value_type) + 4 * sizeof(void*);

    // Local scopes never hold scopes of their own; saved data deeper than this is not read.
    static constexpr int kMaxSavedScopeDepth = 4;
    // A scope per call, so no more than calls may nest (CVelmora::kMaxCallDepth): a load keeps the
    // outermost ones and reads past the rest.
    static constexpr size_t kMaxScopes = 10000;
    // How many saved scopes the last load read past for that limit.
    size_t getDroppedScopes() const { return droppedScopes; }

    bool isGlobalsDirty() const { return globalsDirty; }
    void setGlobalsDirty(bool dirty) { globalsDirty = dirty; }

    // A name that a slot holds: neither a global, a system nor a temporary variable.
    static bool isSlotVariable(const std::string& name) {
        return !hasPrefix(name, "g.") && !hasPrefix(name, "s.") && !hasPrefix(name, "t.");
    }

private:
    void load(CSerializer& serializer, int depth);

    static bool hasPrefix(const std::string& name, const char* prefix) {
        return name.size() >= 2 && name[0] == prefix[0] && name[1] == prefix[1];
    }
    // Every entry made goes through noteParents, every entry removed through noteRemoval.
    void noteParents(const std::string& name);
    void noteRemoval(const std::string& name);
    // A value of name is about to change.
    void noteChange(const std::string& name);
    // The names and values (as text) that collectPrefixed collects, in name order, as they lie in the store.
    std::vector<TEntryView> selectPrefixed(const std::string& prefix, SCut* cut) const;

    std::deque<std::unique_ptr<CVelmoraVariables>> scopes;
    std::vector<std::unique_ptr<CVelmoraVariables>> spareScopes;
    bool globalsDirty = false;
    size_t droppedScopes = 0;
    // The "g." and "s." names set since the start (some may be gone since): the files keep them first.
    std::set<std::string, std::less<>> freshNames;
    // The "g." and "s." names set or removed since the last takeChanges.
    std::set<std::string> changedNames;
    // The names above the store's "g." and "s." entries ("g.a" and "g.a.b" above "g.a.b.c"), some of which
    // may have lost their entries since: a removal of a name that is none of them and no entry either finds
    // nothing to remove without a walk over the store.
    std::unordered_set<std::string> parentNames;
};

}  // namespace velmora
