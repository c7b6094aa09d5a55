#pragma once

// When a terminal view builds its next frame. The view asks at each tick of its frame timer while changes
// wait to be shown; the answer is "now" (0) or how many milliseconds to wait before asking again.
//
// - Never more often than the display refreshes: a frame comes at least a display frame after the last one.
// - While the thread is mostly idle (typing, a program redrawing now and then, an animation, output that
//   the network delivers slower than the engine parses it), every display frame may have a frame.
// - A flood: since the last frame, output (of every terminal that shares the view's output load: the engine
//   parsing it, and the host's own work on it, such as an SSH tab's transcript) took at least half of the
//   thread's time. Frames then take at most a twenty-fifth of the time (spaced by 25 times what the last
//   one cost, at most 100 ms apart), so that the engine keeps the rest, and parsing never waits for a
//   display frame's worth of painting.
// - The flood stopped (no output came since the last tick): the last state is shown at once, so it appears
//   within a display frame or two of the end; during the flood the timer ticks at least once per display
//   frame to notice that.
// Pure and cheap; the view supplies the clock readings.

#include <algorithm>
#include <cmath>

namespace vardel {

struct FramePacing {
    static constexpr double kDisplayFrameMs = 16;
    // Under a flood, frames take at most 1 / kFloodShare of the time.
    static constexpr double kFloodShare = 25;
    static constexpr double kLongestFloodGapMs = 100;

    double sinceFrameMs = 1e9;    // since the last frame was built (long ago for the first one)
    double outputMs = 0;          // spent on output since then
    double lastFrameCostMs = 0;   // building and drawing the last frame
    bool outputSinceTick = false; // output arrived since the last tick (or since the change that started it)

    bool flood() const { return outputMs * 2 >= sinceFrameMs && sinceFrameMs > 0; }

    // Milliseconds to wait before asking again; 0: build the frame now.
    int nextFrameDelay() const
    {
        if (sinceFrameMs < kDisplayFrameMs)
            return int(std::ceil(kDisplayFrameMs - sinceFrameMs));
        if (!flood() || !outputSinceTick)
            return 0;
        const double gap = std::clamp(lastFrameCostMs * kFloodShare, kDisplayFrameMs, kLongestFloodGapMs);
        if (sinceFrameMs >= gap)
            return 0;
        return int(std::ceil(std::min(gap - sinceFrameMs, kDisplayFrameMs)));
    }
};

} // namespace vardel
