#pragma once

// A few threads that draw the independent parts of a frame beside the thread that asks, which draws parts
// too. Each painter stack owns a pool: its threads are started when a band first is large enough for them
// to pay, take parts from a shared counter, sleep between frames, and end with the pool. Nothing but the
// asking thread waits for them: it returns once every part is drawn. A child process made by fork never
// uses them (they do not exist there) and never waits for them.

#include <QtGlobal>

#include <memory>
#include <type_traits>

namespace vardel {

class FramePartPool {
public:
    FramePartPool();
    ~FramePartPool();
    FramePartPool(const FramePartPool&) = delete;
    FramePartPool& operator=(const FramePartPool&) = delete;

    // Threads drawing one frame at most, the asking thread's included.
    static constexpr int kMaxThreads = 4;

    // How many threads (the asking one's included) draw `parts` parts of `pixels` device pixels in all:
    // 1 when waking others would cost more than it saves, or when there is one part.
    static int threadsFor(qint64 pixels, int parts);
    // Fixes that number whatever the band's size (1: the asking thread alone), up to kMaxThreads, for every
    // pool; 0 gives the choice back. For tests and benchmarks.
    static void setThreads(int count);
    // The number of threads chosen for a large band on this processor (its usable cores, at most
    // kMaxThreads).
    static int automaticThreads();

    // Calls draw(part, thread) for every part in [0, parts), on at most `threads` threads: the caller's as
    // thread 0, the pool's as 1 .. threads - 1. Returns when every part is drawn. Parts must not touch what
    // another part touches, and draw must not throw.
    template <typename Draw>
    void run(int parts, int threads, Draw&& draw)
    {
        using D = std::remove_reference_t<Draw>;
        _run(
            parts, threads, [](void* d, int part, int thread) { (*static_cast<D*>(d))(part, thread); },
            const_cast<void*>(static_cast<const void*>(&draw)));
    }

private:
    class Workers;

    void _run(int parts, int threads, void (*call)(void*, int, int), void* context);

    std::unique_ptr<Workers> _workers;
};

} // namespace vardel
