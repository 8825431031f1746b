// The kill rounds' schedule against simulated runs whose length changes
// part-way, as when a load present during the timed runs goes away or one
// starts after them. A simulated run of length L killed at moment m is
// killed exactly when m < L, so every outcome follows from the lengths.
#include "kill_schedule.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

TEST(KillSchedule, EstimateIsTheMedianOfTheLatestLengths) {
    // Hand-worked: the window holds the last three lengths.
    struct Case {
        std::vector<double> seconds;
        double estimate;
    } cases[] = {
        {{}, 0}, {{2.0}, 2.0}, {{2.0, 1.0}, 2.0}, {{3.0, 1.0, 2.0}, 2.0},
        {{9.0, 9.0, 1.0, 1.2, 1.1}, 1.1}, {{1.0, 1.0, 1.0, 5.0, 6.0}, 5.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(estimated_run_seconds(RunLengths{c.seconds}), c.estimate)
            << c.seconds.size() << " lengths";
}

TEST(KillSchedule, MomentsFallInsideTheRunHalfOfThemInItsLastFifth) {
    std::mt19937_64 random(7);
    int near_end = 0;
    const int draws = 4000;
    for (int i = 0; i < draws; ++i) {
        const double m = draw_kill_moment(2.0, random);
        ASSERT_GE(m, 0.0);
        ASSERT_LT(m, 2.0);
        near_end += m >= 1.6;
    }
    // Half drawn in the last fifth, plus a fifth of the other half: 0.6.
    EXPECT_NEAR(near_end / double(draws), 0.6, 0.04);
}

// A simulated machine: the run's length is `before` for the first
// `switch_after` rounds (timed or killed) and `after` from then on.
struct SpeedChange {
    const char* name;
    double before, after;
    int switch_after;
};

void PrintTo(const SpeedChange& c, std::ostream* os) {
    *os << c.name;
}

struct Simulated {
    KillTally tally;
    int near_end_after_change = 0; // kills in the last fifth of the new length
};

Simulated simulate(const SpeedChange& c, const KillPlan& plan, std::uint64_t seed) {
    int rounds = 0;
    Simulated s;
    RunRound round = [&](std::optional<double> moment) {
        const double length = rounds++ < c.switch_after ? c.before : c.after;
        if (moment && *moment < length) {
            if (rounds > c.switch_after && *moment >= 0.8 * length)
                ++s.near_end_after_change;
            return RoundOutcome{true, *moment};
        }
        return RoundOutcome{false, length};
    };
    s.tally = run_kill_rounds(plan, seed, round);
    return s;
}

class SpeedChanges : public testing::TestWithParam<SpeedChange> {};

// The plan of the crash-consistency test at scale 1.
const KillPlan plan_at_scale_1{50, 200, 8, 3};

TEST_P(SpeedChanges, EveryKillIsMadeAndTheEstimateFollowsTheNewLength) {
    const SpeedChange& c = GetParam();
    for (std::uint64_t seed : {1u, 2u, 3u, 20240917u}) {
        const Simulated s = simulate(c, plan_at_scale_1, seed);
        const std::string where = std::string(c.name) + " seed " + std::to_string(seed);
        EXPECT_EQ(s.tally.kills, plan_at_scale_1.kills_wanted) << where;
        // A faster machine costs at most the two runs that show the new
        // length (a third may finish while the window turns over).
        EXPECT_LE(s.tally.finished_first, 3) << where;
        EXPECT_DOUBLE_EQ(s.tally.last_estimate, c.after) << where;
        // Once the estimate has followed, the end of the run is reached again.
        EXPECT_GE(s.near_end_after_change, 10) << where;
    }
}

// A load during the three timed runs that goes away makes the runs 2.5×
// faster; one that starts after them, 2.5× slower; the same a few rounds
// later; and a machine that never changes.
INSTANTIATE_TEST_SUITE_P(
    Machines, SpeedChanges,
    testing::Values(SpeedChange{"load_gone_after_calibration", 2.5, 1.0, 3},
                    SpeedChange{"load_starts_after_calibration", 1.0, 2.5, 3},
                    SpeedChange{"load_gone_later", 2.5, 1.0, 20},
                    SpeedChange{"load_starts_later", 1.0, 2.5, 20},
                    SpeedChange{"steady", 1.0, 1.0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KillSchedule, StopsAtTheAttemptLimitWhenNoRunCanBeKilled) {
    // Runs that end at once: every attempt finishes first.
    const RunRound instant = [](std::optional<double>) { return RoundOutcome{false, 0.0}; };
    const KillTally t = run_kill_rounds(KillPlan{5, 12, 4, 2}, 1, instant);
    EXPECT_EQ(t.kills, 0);
    EXPECT_EQ(t.attempts, 12);
    EXPECT_EQ(t.timed_runs, 2 + 2); // the calibration and one after every 4 attempts
}

TEST(KillSchedule, AFailedCheckEndsTheRounds) {
    int rounds = 0;
    const RunRound round = [&](std::optional<double> m) {
        ++rounds;
        return RoundOutcome{m.has_value(), 1.0};
    };
    run_kill_rounds(KillPlan{50, 200, 8, 3}, 1, round, [&] { return rounds >= 5; });
    EXPECT_EQ(rounds, 5);
}

} // namespace
