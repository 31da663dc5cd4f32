#pragma once

namespace velmora {

class IWindowSystem;

// Which drawn control receives typed text and the input method's composition: the newest one that asked
// and has not let go. The window system's text input runs while any control holds the focus.
void takeTextInputFocus(const void* owner, IWindowSystem& system);
void releaseTextInputFocus(const void* owner, IWindowSystem& system);
bool hasTextInputFocus(const void* owner);

}  // namespace velmora
