// "httpget" and "httppost": the script waits in the HTTP wait while the request runs; the frame update
// polls it, and its end sets the tag's variables and follows the tag's event parameters.
#include "net/CVelmoraHttp.h"
#include "script/CVelmora.h"
#include "script/CVelmoraVariables.h"

namespace velmora {

namespace {

// A second request while one runs is ignored, the running one keeping its tag; the log says so.
const char kPreviousRequestRunning[] = "前の %s がまだ終わっていません。";

}  // namespace

void CVelmora::registerHttpTags() {
    addTag("httpget", &CVelmora::tagHttpget);
    addTag("httppost", &CVelmora::tagHttpget);
}

void CVelmora::tagHttpget(CScriptBlock& block, bool replaying) {
    // A debug skip passes over requests: nothing goes out and no result variable is written.
    if (replaying || debugSkipTarget != 0) {
        return;
    }
    // While a slot restore replays (Dead) the status stays what it is. A save made while the request runs
    // keeps the script on its tag, so that the loaded game asks again.
    beginWait(HttpWait, nullptr, &block);
    variables->setInt("s.http.cancel", 0);
    if (http->execute(block)) {
        logBlock(LogWarning, &block, kPreviousRequestRunning, block.name.c_str());
    }
}

}  // namespace velmora
