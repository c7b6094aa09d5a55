#include "FramePartPool.h"

#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <pthread.h>
#endif
#ifdef Q_OS_LINUX
#include <sched.h>
#endif

namespace vardel {

namespace {

// Below this many device pixels a band is drawn by the asking thread alone: waking the others and waiting
// for the last of them (10-20 us) costs about what they save. Drawing takes about 0.5 ns a pixel; bands of
// 100,000 pixels took 0.05 ms alone and 0.045-0.055 ms on two to four threads, of 150,000 pixels 0.073 ms
// and 0.05-0.065 ms.
constexpr qint64 kMinimumPixels = 160 * 1024;

std::atomic<int> forcedThreads{0};
// Set in a child process made by fork: the pool's threads were not copied into it.
std::atomic<bool> forkedChild{false};

// Waits until ready() holds: polls for about `micros` microseconds (a thread that was just busy is likely
// to be needed again soon, and waking a sleeping one takes longer than that), then sleeps in sleep().
template <typename Ready, typename Sleep>
void spinThenSleep(int micros, Ready&& ready, Sleep&& sleep)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(micros);
    for (int spin = 1; !ready(); ++spin) {
        if (spin % 64 != 0) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            continue;
        }
        if (std::chrono::steady_clock::now() >= until) {
            while (!ready())
                sleep();
            return;
        }
    }
}

// How long a pool thread polls for the next job after one, and the asking thread for the pool's last part.
constexpr int kWorkerSpinMicros = 50;
constexpr int kCallerSpinMicros = 200;

} // namespace

class FramePartPool::Workers {
public:
    Workers()
    {
#ifdef Q_OS_UNIX
        static std::once_flag registered;
        std::call_once(registered, [] {
            pthread_atfork(nullptr, nullptr, [] { forkedChild.store(true, std::memory_order_relaxed); });
        });
#endif
    }

    ~Workers()
    {
        if (forkedChild.load(std::memory_order_relaxed)) {
            // The threads' handles name nothing in this process: joining them would wait for ever.
            (void)_threads.release();
            return;
        }
        _stop.store(true);
        _generation.fetch_add(1);
        _generation.notify_all();
        for (std::thread& t : *_threads)
            t.join();
    }

    // False when another thread is drawing through the pool: the caller then draws alone.
    bool run(int parts, int threads, void (*call)(void*, int, int), void* context)
    {
        std::unique_lock dispatch(_dispatch, std::try_to_lock);
        if (!dispatch.owns_lock())
            return false;
        while (int(_threads->size()) < threads - 1) {
            const int index = int(_threads->size()) + 1;
            try {
                _threads->emplace_back([this, index] { _work(index); });
            } catch (const std::system_error&) {
                break; // no more threads to be had: those there are draw
            }
        }
        threads = std::min(threads, int(_threads->size()) + 1);
        if (threads <= 1)
            return false;
        Job job{call, context, parts, threads};
        _job.store(&job);
        _generation.fetch_add(1);
        _generation.notify_all();
        job.drain(0);
        // A thread that counts itself in after this finds no job; one counted in before it is waited for
        // (both sides are sequentially consistent).
        _job.store(nullptr);
        spinThenSleep(
            kCallerSpinMicros, [this] { return _active.load() == 0; },
            [this] {
                if (const int active = _active.load(); active != 0)
                    _active.wait(active);
            });
        return true;
    }

private:
    // Each thread draws a run of neighbouring parts of its own, the same from frame to frame while the band
    // stays the same, so what it draws is still in its caches and read in order; one that is done takes the
    // next parts of the others' runs.
    struct Job {
        struct alignas(64) Run {
            std::atomic<int> next{0};
            int end = 0;
        };

        Job(void (*call)(void*, int, int), void* context, int parts, int threads)
            : call(call)
            , context(context)
            , threads(threads)
        {
            for (int t = 0; t < threads; ++t) {
                runs[size_t(t)].next.store(t * parts / threads, std::memory_order_relaxed);
                runs[size_t(t)].end = (t + 1) * parts / threads;
            }
        }

        void drain(int thread)
        {
            for (int k = 0; k < threads; ++k) {
                Run& run = runs[size_t((thread + k) % threads)];
                for (int part = run.next.fetch_add(1, std::memory_order_relaxed); part < run.end;
                     part = run.next.fetch_add(1, std::memory_order_relaxed))
                    call(context, part, thread);
            }
        }

        void (*call)(void*, int, int);
        void* context;
        int threads;
        std::array<Run, FramePartPool::kMaxThreads> runs;
    };

    void _work(int index)
    {
        // A thread that starts late may first look at the generation after the pool was told to stop: it
        // would wait for a change that never comes, and the pool's end for it.
        std::uint32_t seen = _generation.load();
        for (;;) {
            spinThenSleep(
                kWorkerSpinMicros, [&] { return _generation.load() != seen || _stop.load(); },
                [&] { _generation.wait(seen); });
            seen = _generation.load();
            if (_stop.load())
                return;
            _active.fetch_add(1);
            if (Job* job = _job.load(); job && index < job->threads)
                job->drain(index);
            if (_active.fetch_sub(1) == 1)
                _active.notify_all();
        }
    }

    std::mutex _dispatch; // one frame through the pool at a time
    std::atomic<Job*> _job{nullptr};
    std::atomic<std::uint32_t> _generation{0}; // goes up with every job, and to stop
    std::atomic<int> _active{0};               // pool threads counted in to a job
    std::atomic<bool> _stop{false};
    std::unique_ptr<std::vector<std::thread>> _threads = std::make_unique<std::vector<std::thread>>();
};

namespace {

int usableCores()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    return QThread::idealThreadCount();
}

} // namespace

FramePartPool::FramePartPool()
    : _workers(std::make_unique<Workers>())
{}

FramePartPool::~FramePartPool() = default;

int FramePartPool::automaticThreads()
{
    static const int count = std::clamp(usableCores(), 1, kMaxThreads);
    return count;
}

void FramePartPool::setThreads(int count)
{
    forcedThreads.store(std::clamp(count, 0, kMaxThreads), std::memory_order_relaxed);
}

int FramePartPool::threadsFor(qint64 pixels, int parts)
{
    if (parts <= 1 || forkedChild.load(std::memory_order_relaxed))
        return 1;
    if (const int forced = forcedThreads.load(std::memory_order_relaxed); forced > 0)
        return std::min(forced, parts);
    if (pixels < kMinimumPixels)
        return 1;
    return std::min(automaticThreads(), parts);
}

void FramePartPool::_run(int parts, int threads, void (*call)(void*, int, int), void* context)
{
    threads = std::min(threads, parts);
    if (threads > 1 && !forkedChild.load(std::memory_order_relaxed) && _workers->run(parts, threads, call, context))
        return;
    for (int part = 0; part < parts; ++part)
        call(context, part, 0);
}

} // namespace vardel
