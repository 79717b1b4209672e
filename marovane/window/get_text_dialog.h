// The "Get Text" dialog: one line of text with OK, modal, centred on its
// parent. The log layer's GetTextDialogHook in window mode. GUI thread.
#pragma once

#include <string>

namespace marovane {

// 1 with the text when confirmed (OK or Enter), 0 when cancelled (Escape
// or the close button). parent is the frame's QWidget, or null.
int QtGetText(void* parent, std::string* text, const char* title, const char* initial_text);

}  // namespace marovane
