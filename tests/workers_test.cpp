/*
 * Runs numbered parts of a task across a pool and counts the runs of each part, so a skipped or
 * repeated part shows as a count other than 1. The counters live in the test and are captured by
 * reference, so a task must be over when run returns. Further tests cover exceptions thrown by
 * parts and the set of cores a single thread may use.
 */
#include <sched.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "workers.h"

namespace {

TEST(Workers, RunEveryPartOnceInEveryTask) {
    for (int helpers : {0, 1, 3}) {
        pnWorkers workers(helpers);
        // With 0 parts both vectors are empty, so that case checks only that run returns.
        for (int parts : {0, 1, 7, 200}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, " << parts << " parts");
            for (int task = 0; task < 3; ++task) {
                std::vector<int> runs(static_cast<std::size_t>(parts), 0);
                // Each part writes its own element, so the counters need no lock.
                workers.run(parts, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
                EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(parts), 1));
            }
        }
    }
}

// Tasks that follow each other at once, of every size: a thread still
// coming from the last task must take no part of the next.
TEST(Workers, RunEveryPartOnceInTasksThatFollowClosely) {
    for (int helpers : {1, 3}) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        pnWorkers workers(helpers);
        std::vector<int> runs;
        for (int task = 0; task < 20000; ++task) {
            // Sizes cycle from 1 to 20: task 0 has 1 part, task 19 has 20, task 20 has 1 again.
            const int parts = 1 + task % 20;
            runs.assign(static_cast<std::size_t>(parts), 0);
            workers.run(parts, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
            ASSERT_EQ(runs, std::vector<int>(static_cast<std::size_t>(parts), 1)) << "task " << task;
        }
    }
}

TEST(Workers, RunThrowsWhatTheLowestPartThrewOnceEveryPartRan) {
    for (int helpers : {0, 3}) {
        SCOPED_TRACE(testing::Message() << helpers << " helpers");
        pnWorkers workers(helpers);
        std::vector<int> runs(64, 0);
        try {
            workers.run(64, [&](int part) {
                ++runs[static_cast<std::size_t>(part)];
                // Parts 7, 27 and 47 throw, after counting themselves, so their counts must be 1
                // too.
                if (part % 20 == 7) throw std::runtime_error(std::to_string(part));
            });
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "7");
        }
        EXPECT_EQ(runs, std::vector<int>(64, 1));
        // The next task starts clean.
        EXPECT_NO_THROW(workers.run(5, [](int) {}));
    }
}

TEST(Workers, ThreadKeepsOffItsCreatorsCoreWhenAsked) {
    cpu_set_t process;
    // Pid 0 means the calling thread, whose mask a new thread inherits on Linux.
    ASSERT_EQ(sched_getaffinity(0, sizeof process, &process), 0);
    for (pnThread::Core core : {pnThread::Core::Any, pnThread::Core::NotCreators}) {
        int usable = 0;
        bool ran = false;
        pnThread thread(
            [&] {
                cpu_set_t own;
                // If the call fails, usable stays 0, which never matches the expected count.
                if (sched_getaffinity(0, sizeof own, &own) == 0) usable = CPU_COUNT(&own);
                ran = true;
            },
            core);
        pnThread moved = std::move(thread);
        EXPECT_FALSE(thread.joinable());
        // The join must come before ran and usable are read, as both are plain variables written
        // by the thread.
        moved.join();
        EXPECT_TRUE(ran);
        // With four usable cores, Any expects 4 and NotCreators 3; with one, both expect 1, since
        // leaving it out would leave none.
        const int expected = core == pnThread::Core::Any || CPU_COUNT(&process) == 1 ? CPU_COUNT(&process)
                                                                                     : CPU_COUNT(&process) - 1;
        EXPECT_EQ(usable, expected);
    }
}

}  // namespace
