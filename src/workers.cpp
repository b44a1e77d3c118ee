/*
 * Runs work on POSIX threads beside the calling one, singly or as a lasting team. The team shares
 * out a task through one 64-bit ticket: run closes it, sets the task's fields, opens it under a
 * new generation and then takes parts as the helpers do. Between tasks the helpers wait for a
 * generation they have not seen. The fields hold one task, so calls of run must neither overlap
 * nor nest.
 */
#include "workers.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <system_error>
#include <utility>

#include <sched.h>

namespace {

// Tasks follow each other closely (in a solve, a factorisation apart):
// waiting threads watch for the next a while before they sleep, since
// waking a sleeping thread can take longer than a small task's parts.
template <class Ready>
bool watch(std::chrono::microseconds watchFor, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + watchFor;
    for (int round = 0;; ++round) {
        if (ready()) return true;
        // The clock is read once in 64 rounds, so ready is polled at least 64 times even when
        // watchFor is 0.
        if (round % 64 == 63 && std::chrono::steady_clock::now() > until) return false;
    }
}

}  // namespace

unsigned pnUsableCores() {
    cpu_set_t cores;
    if (sched_getaffinity(0, sizeof cores, &cores) == 0) return static_cast<unsigned>(CPU_COUNT(&cores));
    return std::max(1u, std::thread::hardware_concurrency());
}

namespace {

void* runBody(void* body) {
    const std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(body));
    (*owned)();
    return nullptr;
}

}  // namespace

pnThread::pnThread(std::function<void()> body, Core core) {
    auto owned = std::make_unique<std::function<void()>>(std::move(body));
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes)) throw std::system_error(error, std::generic_category());
    cpu_set_t cores;
    const int here = sched_getcpu();
    // The creator's core is taken out only if another remains: {0, 2, 3} with the creator on 2
    // becomes {0, 3}, while {2} is left alone and the thread inherits it.
    if (core == Core::NotCreators && here >= 0 && here < CPU_SETSIZE &&
        sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_ISSET(here, &cores) && CPU_COUNT(&cores) > 1) {
        CPU_CLR(here, &cores);
        pthread_attr_setaffinity_np(&attributes, sizeof cores, &cores);
    }
    const int error = pthread_create(&handle_, &attributes, runBody, owned.get());
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category());
    // From here the new thread owns the body and deletes it in runBody; keeping it would free it
    // twice. After a failed pthread_create, owned still frees it.
    owned.release();
    started_ = true;
}

pnThread::pnThread(pnThread&& other) noexcept : handle_(other.handle_), started_(other.started_) {
    other.started_ = false;
}

pnThread& pnThread::operator=(pnThread&& other) noexcept {
    if (this != &other) {
        join();
        handle_ = other.handle_;
        started_ = other.started_;
        other.started_ = false;
    }
    return *this;
}

pnThread::~pnThread() { join(); }

void pnThread::join() {
    if (!started_) return;
    pthread_join(handle_, nullptr);
    started_ = false;
}

void pnRunBeside(const std::function<void()>& work, const std::function<void()>& alongside, bool beside) {
    std::exception_ptr error;
    pnThread thread;
    if (beside) {
        try {
            thread = pnThread([&] {
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
        }
    }
    if (!thread.joinable()) {
        work();
        alongside();
        return;
    }
    try {
        alongside();
    } catch (...) {
        // The thread still uses work and error, which live in this call or its caller, so it must
        // end before the exception leaves. What work threw is then dropped.
        thread.join();
        throw;
    }
    thread.join();
    if (error) std::rethrow_exception(error);
}

pnWorkers::pnWorkers(int helpers, std::chrono::microseconds watchFor, pnThread::Core core) : watchFor_(watchFor) {
    try {
        for (int k = 0; k < helpers; ++k) threads_.emplace_back([this] { work(); }, core);
    } catch (const std::system_error&) {
        // No more threads to be had: the team works with those it has.
    }
}

pnWorkers::~pnWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    // Joined here because members are destroyed in reverse order of declaration: the mutex and
    // condition variables would go before threads_, while helpers still used them.
    for (pnThread& thread : threads_) thread.join();
}

void pnWorkers::run(int parts, const std::function<void(int)>& task) {
    if (parts <= 0) return;
    // The new generation is announced closed first: a thread that read the
    // last one's ticket can no longer take a part, and the task's fields
    // are then set while no part of any task runs.
    const std::uint32_t generation = this->generation() + 1;
    ticket_.store(std::uint64_t{generation} << 32 | closed, std::memory_order_relaxed);
    task_.store(&task, std::memory_order_relaxed);
    parts_.store(parts, std::memory_order_relaxed);
    finished_.store(0, std::memory_order_relaxed);
    error_ = nullptr;
    {
        // Storing under the mutex keeps a helper from testing the old ticket and then sleeping
        // through the notification. The release store publishes the fields set above.
        std::lock_guard<std::mutex> lock(mutex_);
        ticket_.store(std::uint64_t{generation} << 32, std::memory_order_release);
    }
    wake_.notify_all();
    takeParts(generation);
    auto finished = [&] { return finished_.load(std::memory_order_acquire) == parts; };
    if (!watch(watchFor_, finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void pnWorkers::takeParts(std::uint32_t generation) {
    std::uint64_t ticket = ticket_.load(std::memory_order_acquire);
    for (;;) {
        if (static_cast<std::uint32_t>(ticket >> 32) != generation) return;
        if (static_cast<std::uint32_t>(ticket) == closed) {
            ticket = ticket_.load(std::memory_order_acquire);  // opened in a moment
            continue;
        }
        const int part = static_cast<int>(static_cast<std::uint32_t>(ticket));
        const int parts = parts_.load(std::memory_order_relaxed);
        if (part >= parts) return;
        // With 3 parts, generation 5 runs from (5, 0) to (5, 3), where takers stop. The exchange
        // compares both halves, so a late helper holding (5, 3) fails once generation 6 has
        // replaced it, even if a larger parts_ makes 3 look free.
        if (!ticket_.compare_exchange_weak(ticket, ticket + 1, std::memory_order_acquire)) continue;
        try {
            (*task_.load(std::memory_order_relaxed))(part);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            // If part 5 throws first, part 2 replaces it and part 7 does not. errorPart_ can be
            // left from an earlier task, so error_ is tested first.
            if (!error_ || part < errorPart_) {
                error_ = std::current_exception();
                errorPart_ = part;
            }
        }
        // Counted only after an error is stored, so a caller that sees the full count also sees
        // error_.
        if (finished_.fetch_add(1, std::memory_order_acq_rel) + 1 == parts) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
        ticket = ticket_.load(std::memory_order_acquire);
    }
}

void pnWorkers::work() {
    std::uint32_t seen = 0;
    for (;;) {
        // A team that ends does not keep its threads watching to the end.
        auto given = [&] { return quit_.load(std::memory_order_acquire) || generation() != seen; };
        if (!watch(watchFor_, given)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, given);
        }
        if (quit_.load(std::memory_order_acquire)) return;
        // A helper that slept from generation 3 to 5 goes straight to 5, since run returned from 4
        // only when its parts were done.
        seen = generation();
        takeParts(seen);
    }
}
