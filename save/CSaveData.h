#pragma once

#include <string>

namespace velmora {

class CSerializer;
class CVelmora;

// The save manager and the keeper of the replay histories. Save files are not built yet: nothing is
// written and every load reports failure.
class CSaveData {
public:
    explicit CSaveData(CVelmora* engine) : engine(engine) {}
    virtual ~CSaveData() = default;

    void save(bool full, bool forceGlobals, const std::string& fileName);
    // True when the file cannot be read or is not a valid save.
    bool load(const std::string& fileName, bool saveGlobalsFirst);
    void writeSlotRecord(CSerializer& serializer, bool full);
    void readSlotRecord(CSerializer& serializer);
    // Boot empties the replay histories.
    void clearHistories() {}

private:
    // The engine the service works for; its own subsystem puts it to use.
    [[maybe_unused]] CVelmora* engine;
};

}  // namespace velmora
