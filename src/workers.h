#ifndef KALVEX_WORKERS_H
#define KALVEX_WORKERS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <vector>

// Threads that work beside the one that runs the solvers: a team that
// shares out the parts of one task, work run beside on a thread of its own,
// and how many cores the process may use.

// The cores this process may run on (its affinity), at least 1.
unsigned pnUsableCores();

// A thread that runs `body` (which must not throw), joined by join() or at
// the latest by its destructor. A thread that works as long as the one that
// starts it can be kept off that one's core: some kernels queue a new
// thread behind the thread that made it, and the two then share one core
// for milliseconds while others stand idle.
class pnThread {
public:
    enum class Core { Any, NotCreators };
    pnThread() = default;
    // Throws std::system_error when no thread is to be had.
    explicit pnThread(std::function<void()> body, Core core = Core::Any);
    pnThread(pnThread&& other) noexcept;
    pnThread& operator=(pnThread&& other) noexcept;
    ~pnThread();

    bool joinable() const { return started_; }
    void join();

private:
    pthread_t handle_{};
    bool started_ = false;
};

// Runs work and then alongside, or, when beside is true and a thread is to
// be had, work on that thread and meanwhile alongside on this one; returns
// when both are done, throwing what either threw (alongside's first).
void pnRunBeside(const std::function<void()>& work, const std::function<void()>& alongside, bool beside);

// A team of helper threads that share out the parts of one task at a time
// with the thread that hands it over: run(parts, task) calls task(part) once
// for every part in [0, parts), on whichever thread of the team is free, and
// returns when every part is done, throwing then what the lowest-numbered
// part that threw threw (the other parts run all the same).
class pnWorkers {
public:
    // Starts up to `helpers` threads (on cores as pnThread places them);
    // fewer, or none, when the system gives no more. Between tasks, and
    // while the caller waits for a task's last parts, threads watch for
    // `watchFor` before they sleep.
    explicit pnWorkers(int helpers, std::chrono::microseconds watchFor = std::chrono::microseconds(50),
                       pnThread::Core core = pnThread::Core::Any);
    ~pnWorkers();
    pnWorkers(const pnWorkers&) = delete;
    pnWorkers& operator=(const pnWorkers&) = delete;

    // Threads that work on a task: the helpers and the caller of run.
    int size() const { return static_cast<int>(threads_.size()) + 1; }
    void run(int parts, const std::function<void(int)>& task);

private:
    void work();
    void takeParts(std::uint32_t generation);
    std::uint32_t generation() const { return static_cast<std::uint32_t>(ticket_.load(std::memory_order_acquire) >> 32); }

    std::chrono::microseconds watchFor_;
    std::vector<pnThread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The task under way, its generation (the high half) and its next part
    // (the low half): a thread takes a part only of the generation it saw,
    // so the caller waits for the parts taken, not for every helper to come
    // by. The task and its parts stay as they are while a part runs.
    static constexpr std::uint32_t closed = ~std::uint32_t{0};  // as the next part: not handed out yet
    std::atomic<std::uint64_t> ticket_{0};
    std::atomic<const std::function<void(int)>*> task_{nullptr};
    std::atomic<int> parts_{0};
    std::atomic<int> finished_{0};    // parts done
    std::atomic<bool> quit_{false};  // watched for as tasks are
    std::exception_ptr error_;       // guarded by mutex_: of the task under way, with the part that threw it
    int errorPart_ = 0;
};

#endif
