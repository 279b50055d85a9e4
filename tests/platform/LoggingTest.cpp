/*
 * Checks the counters that thin out repeated reports: next() returns the running count when it is
 * due for a report and 0 otherwise.
 */
#include "Logging.h"

#include <gtest/gtest.h>
#include <vector>

TEST(RepeatCounterTest, ReportsTheFirstTimeThenAtEachPowerOfTen)
{
    RepeatCounter counter;
    std::vector<quint64> reported;
    for (int i = 0; i < 12345; ++i) {
        if (const quint64 n = counter.next())
            reported.push_back(n);
    }
    EXPECT_EQ(reported, (std::vector<quint64>{1, 10, 100, 1000, 10000}));
    EXPECT_EQ(counter.count(), 12345u);
}

TEST(RepeatCounterTest, KeepsEachCauseApart)
{
    KeyedRepeatCounter<int> counter;
    EXPECT_EQ(counter.next(1), 1u);
    EXPECT_EQ(counter.next(2), 1u);
    // The second time for key 1, and 2 is no power of ten.
    EXPECT_EQ(counter.next(1), 0u);
}
