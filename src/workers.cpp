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
    if (core == Core::NotCreators && here >= 0 && here < CPU_SETSIZE &&
        sched_getaffinity(0, sizeof cores, &cores) == 0 && CPU_ISSET(here, &cores) && CPU_COUNT(&cores) > 1) {
        CPU_CLR(here, &cores);
        pthread_attr_setaffinity_np(&attributes, sizeof cores, &cores);
    }
    const int error = pthread_create(&handle_, &attributes, runBody, owned.get());
    pthread_attr_destroy(&attributes);
    if (error) throw std::system_error(error, std::generic_category());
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
        thread.join();
        throw;
    }
    thread.join();
    if (error) std::rethrow_exception(error);
}

pnWorkers::pnWorkers(int helpers, std::chrono::microseconds watchFor) : watchFor_(watchFor) {
    try {
        for (int k = 0; k < helpers; ++k) threads_.emplace_back([this] { work(); });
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
    for (pnThread& thread : threads_) thread.join();
}

void pnWorkers::run(int parts, const std::function<void(int)>& task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = &task;
        parts_ = parts;
        next_ = 0;
        busy_ = static_cast<int>(threads_.size());
        error_ = nullptr;
        ++generation_;
    }
    wake_.notify_all();
    takeParts();
    auto finished = [this] { return busy_.load(std::memory_order_acquire) == 0; };
    if (!watch(watchFor_, finished)) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, finished);
    }
    if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
}

void pnWorkers::takeParts() {
    for (int part; (part = next_++) < parts_;) {
        try {
            (*task_)(part);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_ || part < errorPart_) {
                error_ = std::current_exception();
                errorPart_ = part;
            }
        }
    }
}

void pnWorkers::work() {
    unsigned seen = 0;
    for (;;) {
        auto given = [&] { return generation_.load(std::memory_order_acquire) != seen; };
        if (!watch(watchFor_, given)) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || given(); });
            if (quit_) return;
        }
        seen = generation_.load(std::memory_order_acquire);
        takeParts();
        if (busy_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }
}
