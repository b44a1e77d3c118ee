#include <gtest/gtest.h>

#include <vector>

#include "workers.h"

namespace {

TEST(Workers, RunEveryPartOnceInEveryTask) {
    for (int helpers : {0, 1, 3}) {
        pnWorkers workers(helpers);
        for (int parts : {0, 1, 7, 200}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, " << parts << " parts");
            for (int task = 0; task < 3; ++task) {
                std::vector<int> runs(static_cast<std::size_t>(parts), 0);
                workers.run(parts, [&](int part) { ++runs[static_cast<std::size_t>(part)]; });
                EXPECT_EQ(runs, std::vector<int>(static_cast<std::size_t>(parts), 1));
            }
        }
    }
}

}  // namespace
