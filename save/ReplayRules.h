#pragma once

#include <string>

namespace velmora {

// The tags whose handlers record their own blocks in the replay histories, and so the only tags a
// restored slot may run: text, layer, layer-event, movie and sound tags. A save file can never name a
// Lua, plug-in, shell, file or HTTP tag to be run.
bool isReplayableTag(const std::string& name);

}  // namespace velmora
