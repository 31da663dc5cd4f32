#include "text/CBackLog.h"

namespace velmora {

// Without stored pages there is nothing to scroll to, so any move runs past the end.
bool CBackLog::scrollPage(bool up, bool down) { return up || down; }

}  // namespace velmora
