// Names of the tag table whose subsystems are not built yet. Each is a known tag (so it is never taken for
// a macro), and using one says plainly that it does not work yet.
#include <array>

#include "script/CVelmora.h"

namespace velmora {

namespace {

const char kNotAvailable[] = "このタグはまだ使えません。";

const std::array<const char*, 0> kPendingTags{};

}  // namespace

void CVelmora::registerPendingTags() {
    auto addPending = [this](const std::string& name) {
        if (tagTable.count(name) == 0) {
            addTag(name, &CVelmora::tagNotAvailable);
        }
    };
    for (const char* name : kPendingTags) {
        addPending(name);
    }
}

void CVelmora::tagNotAvailable(CScriptBlock& block, bool) { logBlock(LogError, &block, kNotAvailable); }

}  // namespace velmora
