#pragma once

class QQuickWindow;

namespace tesmo {

// The first frame the window shows prints the time since the epoch and the
// peak resident memory, then ends the program.
class FirstFrameProbe
{
public:
    static void attach(QQuickWindow &window);
};

} // namespace tesmo
