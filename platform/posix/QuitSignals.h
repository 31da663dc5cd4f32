#pragma once

namespace velmora {

// How long the game's own code that may never return (a Lua call into a library, a plug-in, a program the
// game waits for) may keep a request to end from the main loop: past it, the process ends without its orderly
// end. The engine's own work does not count: it returns, however slow the machine, and the end then follows.
constexpr int kQuitGraceMilliseconds = 1000;
// How long the orderly end (the autosave, the global files and the writes they wait for) may take once it
// has begun: far more than saving a large game takes; past it the process ends without the rest of it.
constexpr int kMaxOrderlyEndMilliseconds = 30000;

// The desktop's requests to end (SIGTERM, SIGINT, and SIGHUP when the session or its terminal goes),
// caught from the first moment of the process: a request that arrives while the engine itself is still
// starting is kept until a window can take it, instead of killing the process before it has saved anything.
// The window system installs the handlers once.
//
// A request is the main loop's to answer (autosave, global files, then the end). The engine's own steps
// (committing global variables, building a save, a restore, a boot on a loaded machine) return, however long
// they take; the game's Lua code is stopped by its count hook as soon as a request waits (isQuitUnanswered),
// as if it had failed, and the frame goes on to its end. What neither can stop is code of the game that may
// never return: Lua waiting inside a library call, a plug-in, a program it waits for (markGameCode tells it).
// Once the game's own code runs (its boot, then its frames), a watchdog thread ends the process when such
// code has held a request for kQuitGraceMilliseconds, so that it cannot keep the process deaf. Once the
// orderly end has begun, further requests (Ctrl+C twice, a supervisor's repeat, the hang-up of a closing
// terminal) no longer cut it: the end as a whole is bounded by kMaxOrderlyEndMilliseconds instead. Either way
// the process then dies by the signal of the request, with its default action: its parent sees it ended by
// that signal, not by its orderly end. Files the engine writes are never left half-written by this: they are
// written to a temporary file and renamed.
void catchQuitSignals();
// The game's own code starts to run: from now on a request that code of the game which may never return
// holds for kQuitGraceMilliseconds ends the process. A request that came before is counted from now.
void watchQuitSignals();
// A request arrived since the last call. Called by the main loop.
bool takeQuitSignal();
// A request waits for the main loop (a modal box closes on it and leaves it there).
bool isQuitSignalPending();
// A request waits and the orderly end has not begun: the game's own code should stop, so that the main loop
// takes it.
bool isQuitUnanswered();
// The main thread runs the game's own code that may never return (true), or the engine's own work again
// (false). Returns what it ran before, so that nested calls restore it.
bool markGameCode(bool running);
// The orderly end has begun; requests that come from now on only say so on standard error.
void enterOrderlyEnd();
// The window system that watched is gone: the watch and the orderly end are over, so that a process that
// runs the engine again (a test) is not ended by the bound of an end that finished long ago.
void endQuitWatch();

}  // namespace velmora
