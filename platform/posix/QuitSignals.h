#pragma once

namespace velmora {

// How long a request to end may wait for the main loop once the game's code runs: past it the process ends
// without its orderly end, whatever the main thread is doing, unless it writes the player's files. This and
// the bounds below count the time the process runs: a stall of the whole process (a machine too busy to run
// it, one suspended) counts as a moment.
constexpr int kQuitGraceMilliseconds = 1000;
// How long the orderly end may take once it has begun, its writes of the player's files left out (they are
// waited for however slow the disk): past it the process ends without the rest of it.
constexpr int kMaxOrderlyEndMilliseconds = 30000;
// How long the rest of the end (the engine's teardown, the window, the display connection) may take once the
// orderly end has written the player's files: past it the process ends with the orderly end's exit code, as
// nothing of the player's is left to lose. A display that no longer answers would otherwise hold it.
constexpr int kMaxTeardownMilliseconds = 1000;
// What an orderly end that waits for the player (a box that tells what it could not write) leaves of its
// bound for the rest of it: the wait ends this long before the bound.
constexpr int kOrderlyEndMarginMilliseconds = 1000;

// The desktop's requests to end (SIGTERM, SIGINT, and SIGHUP when the session or its terminal goes),
// caught from the first moment of the process: a request that arrives while the engine itself is still
// starting is kept until a window can take it, instead of killing the process before it has saved anything;
// a start-up that has not let the game run within the orderly end's bound (a display that hangs as the window
// is made) is ended by the signal then, with nothing of the player's changed. The window system installs the
// handlers once.
//
// A request is the main loop's to answer (autosave, global files, then the end). The engine's loops that
// wait or walk input look for it (isQuitUnanswered) and stop where they are: the game's Lua code (its count
// hook), a network exchange, a script parse, a restore's replay; the frame then goes on to its end and the
// main loop takes the request. Once the game's own code runs (its boot, then its frames), a watchdog thread
// ends the process when the request has waited kQuitGraceMilliseconds, so that nothing the main thread waits
// in can keep the process deaf: an X or GL call that hangs, a plug-in, a program the game waits for, Lua
// inside a library call. Only a write of the player's files (a save, a commit of the globals, waiting for the
// writer to finish them) is waited for, as long as it takes (markPlayerFilesWrite tells it): the data bounds
// bound it, and cutting it would lose the player's data. Once the orderly end has begun, further requests
// (Ctrl+C twice, a supervisor's repeat, the hang-up of a closing terminal) no longer cut it: the end as a
// whole is bounded by kMaxOrderlyEndMilliseconds instead, besides its writes of the player's files. Either
// way the process then dies by the signal of the request, with its default action: its parent sees it ended
// by that signal, not by its orderly end; an orderly end cut once it has written the player's files ends with
// its own exit code instead. Files the engine writes are never left half-written by this: they are written to
// a temporary file and renamed.
void catchQuitSignals();
// The game's own code starts to run: from now on a request that the main loop has not taken within
// kQuitGraceMilliseconds ends the process. A request that came before is counted from now. Called by the main
// thread: while it runs, the grace counts the processor time it gets, so that a machine too busy to give it
// a processor does not cut the end it is on its way to.
void watchQuitSignals();
// A request arrived since the last call. Called by the main loop.
bool takeQuitSignal();
// A request waits for the main loop (a modal box closes on it and leaves it there).
bool isQuitSignalPending();
// A request to end came by a signal, taken or not, since the process started.
bool hasQuitSignalCome();
// The orderly end has begun and has run to within kOrderlyEndMarginMilliseconds of its bound (its writes of
// the player's files left out): what waits for the player stops waiting, so that the end finishes in time.
bool isOrderlyEndRunningOut();
// A request waits and the orderly end has not begun: the engine's loops and the game's own code should stop,
// so that the main loop takes it.
bool isQuitUnanswered();
// The main thread writes the player's files (true), which the watchdog waits for, or is done with them
// (false). Returns what it did before, so that nested calls restore it.
bool markPlayerFilesWrite(bool writing);
// The orderly end has begun; requests that come from now on only say so on standard error.
void enterOrderlyEnd();
// The orderly end has written the player's files: what is left of it is cut after kMaxTeardownMilliseconds,
// the process then ending with exitCode (that of the orderly end: whether it wrote them all).
void enterTeardown(int exitCode);
// The player's files are written and the rest of the end runs (safe from any thread and signal handler).
bool isTearingDown();
// The bound of the orderly end, kMaxOrderlyEndMilliseconds unless a test chose a shorter one.
void setOrderlyEndBound(int milliseconds);
// The window system that watched is gone: the watch and the orderly end are over, so that a process that
// runs the engine again (a test) is not ended by the bound of an end that finished long ago.
void endQuitWatch();

}  // namespace velmora
