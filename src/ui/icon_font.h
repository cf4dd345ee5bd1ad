#pragma once

namespace tesmo {

// Makes the embedded icon fonts (the families Theme.iconFont and
// Theme.outlinedIconFont name) known to the program; later calls do nothing.
// Each new font makes every existing window lay all its text out again at its
// next frame, so the program calls this before it makes its first window.
void registerIconFont();

} // namespace tesmo
