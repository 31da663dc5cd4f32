#pragma once

namespace velmora {

// The desktop's requests to end (SIGTERM, SIGINT, and SIGHUP when the session or its terminal goes),
// caught from the first moment of the process: a request that arrives while the engine is still starting
// is kept until a window can take it, instead of killing the process before it has saved anything. The
// window system installs the handlers once.
void catchQuitSignals();
// A request arrived since the last call.
bool takeQuitSignal();

}  // namespace velmora
