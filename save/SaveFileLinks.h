#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/CAtomicFile.h"

namespace velmora {

// A save file of the save folder may be a symbolic link that the player made to keep the save elsewhere (a
// synchronised folder). The save writer, and a save server's copy, write through such a link only to a file
// the engine wrote: a regular file that a load of the same kind reads. Anything else a link leads to (a
// device, a FIFO, a file of the player's, a save of another kind) is never written; the link is replaced
// instead.

// Whether the file at target (a system path) is a save file of the kind, by the load's own check: opened
// only when it is a regular file (never a FIFO or a device, never waited on), and read whole only when its
// header reads as one. bytes, when given, receives the whole file when it is one, for a caller that would
// otherwise read it again.
bool isSaveFileOfKind(const std::string& target, char kind, std::vector<uint8_t>* bytes = nullptr);

// The kind of save file the engine writes under a name of the save folder (UTF-8, relative to it):
// "saveg.dat" global, "system.dat" system, any other name a slot. The case of the name does not matter, as
// the writes find a file whatever its case.
char saveKindOfName(const std::string& name);

// What a link that a save replaced led to, for CSaveData::kLinkReplaced.
const char* describeReplacedLink(ELinkReplaced why);

}  // namespace velmora
