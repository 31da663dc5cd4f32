#pragma once

namespace velmora {

// How long a request to end may wait for the main loop once the loop listens: past it, the process ends
// without its orderly end.
constexpr int kQuitGraceMilliseconds = 1000;

// The desktop's requests to end (SIGTERM, SIGINT, and SIGHUP when the session or its terminal goes),
// caught from the first moment of the process: a request that arrives while the engine is still starting
// is kept until a window can take it, instead of killing the process before it has saved anything. The
// window system installs the handlers once.
//
// A request is the main loop's to answer (autosave, global files, then the end). Once the loop has asked
// for requests the first time, a watchdog thread ends the process when a request is not taken within
// kQuitGraceMilliseconds, so that a step that runs on (a script loop, a stuck file) cannot keep it deaf.
// The process then dies by the same signal, with its default action: its parent sees it ended by that
// signal, not by its orderly end. Files the engine writes are never left half-written by this: they are
// written to a temporary file and renamed.
void catchQuitSignals();
// A request arrived since the last call. Called by the main loop; the first call starts the watchdog's
// count.
bool takeQuitSignal();
// A request waits for the main loop (a modal box closes on it and leaves it there).
bool isQuitSignalPending();

}  // namespace velmora
