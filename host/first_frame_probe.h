#pragma once

class QQuickWindow;

namespace tesmo {

// Start-up benchmark hook: with TESMO_BENCH_EXIT_AFTER_FIRST_FRAME set, the
// first frame the window shows after start-up prints the time since the
// process started and the peak resident memory, then ends the program.
class FirstFrameProbe
{
public:
    static void attachIfRequested(QQuickWindow &window);
};

} // namespace tesmo
