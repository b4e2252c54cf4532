// The window's fonts are Windows faces (Arial, Tahoma, Courier New, System). Where they are
// not installed, metric-compatible faces stand in so that the texts fit their places.
#pragma once

namespace ui {

// Registers stand-ins shipped outside the system's font folders (Wine's Tahoma and System)
// with the application; harmless when there are none. Call once after the QApplication.
void RegisterCompatibleFonts();

}  // namespace ui
