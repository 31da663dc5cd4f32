#pragma once

#include <set>

#include "graphics/tween/ITween.h"

namespace velmora {

// The process-wide tween registry (main thread only). Every running tween lives here under an id; callers
// keep only ids. Ids count from 1 upward and are not reused; 0 and -1 never name a tween (-1 is "none").

// Takes ownership and returns the tween's id (-1 for a null tween). A tween registered while a pass runs
// gets its first update in the next pass.
int registerTween(ITween* tween);
// The tween of an id, also when it has finished but its pass has not removed it yet; null when none.
ITween* findTween(int id);
// finish() on the tween of an id; nothing when there is none. The next pass removes it.
void finishTween(int id);
// One pass, first thing in every frame: updates every tween and destroys those that report their end.
void updateTweens(unsigned now);
// Destroys every tween without running setters or finish functions; for the end of the process.
void clearTweenRegistries();
// Tests only: clearTweenRegistries, and ids count from nextId (1 unless a test needs the ids to wrap).
void resetTweenRegistries(int nextId = 1);

// stop() or finish() on the tweens of a set of ids (a layer's tweens), which is emptied. Finish functions
// may add new ids to the same set: those stay for next time.
void stopTweens(std::set<int>& ids);
void finishTweens(std::set<int>& ids);
// Adds a tween's id to such a set. Now and then the ids of tweens that have gone are dropped, so a layer
// given tween after tween keeps about as many ids as it has tweens alive.
void keepTweenId(std::set<int>& ids, int id);

}  // namespace velmora
