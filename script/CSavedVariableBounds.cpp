/*
 * Admits variables one at a time against both save bounds, keeping running totals until choose
 * calls restart.
 */
#include "script/CSavedVariableBounds.h"

#include "script/CVelmoraVariables.h"

namespace velmora {

bool CSavedVariableBounds::admit(std::string_view name, size_t valueBytes) {
    if (count >= CVelmoraVariables::kMaxSavedVariables) {
        report.byCount.note(name);
        return false;
    }
    const size_t size = name.size() + valueBytes;
    // Comparing against the limit minus bytes cannot wrap, because bytes never goes past the
    // limit.
    if (size > CVelmoraVariables::kMaxSavedVariableBytes - bytes) {
        report.byBytes.note(name);
        return false;
    }
    ++count;
    bytes += size;
    return true;
}

}  // namespace velmora
