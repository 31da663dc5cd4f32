#pragma once

namespace velmora {

// How long a request to end may wait for the main loop once the game's own code runs: past it, the process
// ends without its orderly end.
constexpr int kQuitGraceMilliseconds = 1000;
// How long the orderly end (the autosave, the global files and the writes they wait for) may take once it
// has begun: far more than saving a large game takes; past it the process ends without the rest of it.
constexpr int kMaxOrderlyEndMilliseconds = 30000;

// The desktop's requests to end (SIGTERM, SIGINT, and SIGHUP when the session or its terminal goes),
// caught from the first moment of the process: a request that arrives while the engine itself is still
// starting is kept until a window can take it, instead of killing the process before it has saved anything.
// The window system installs the handlers once.
//
// A request is the main loop's to answer (autosave, global files, then the end). Once the game's own code
// runs (its boot, then its frames), a watchdog thread ends the process when a request is not taken within
// kQuitGraceMilliseconds, so that a step that runs on (a script or Lua loop, a stuck file) cannot keep it
// deaf. Once the orderly end has begun, further requests (Ctrl+C twice, a supervisor's repeat, the hang-up
// of a closing terminal) no longer cut it: the end as a whole is bounded by kMaxOrderlyEndMilliseconds
// instead. Either way the process then dies by the signal of the request, with its default action: its
// parent sees it ended by that signal, not by its orderly end. Files the engine writes are never left
// half-written by this: they are written to a temporary file and renamed.
void catchQuitSignals();
// The game's own code starts to run: from now on a request not taken in time ends the process. A request
// that came before is counted from now.
void watchQuitSignals();
// A request arrived since the last call. Called by the main loop.
bool takeQuitSignal();
// A request waits for the main loop (a modal box closes on it and leaves it there).
bool isQuitSignalPending();
// The orderly end has begun; requests that come from now on only say so on standard error.
void enterOrderlyEnd();
// The window system that watched is gone: the watch and the orderly end are over, so that a process that
// runs the engine again (a test) is not ended by the bound of an end that finished long ago.
void endQuitWatch();

}  // namespace velmora
