/*
 * Alternates timed runs and kill attempts, feeding the length of each run that ends by itself back
 * into the estimate from which the next kill moment is drawn. One seeded generator supplies the
 * draws, so equal seeds and equal round outcomes repeat the same moments.
 */
#include "kill_schedule.hpp"

#include <algorithm>

double estimated_run_seconds(const RunLengths& lengths) {
    if (lengths.seconds.empty())
        return 0;
    const std::size_t count = std::min(run_length_window, lengths.seconds.size());
    // Sorting a copy keeps the history oldest first, which the next window depends on.
    std::vector<double> latest(lengths.seconds.end() - static_cast<std::ptrdiff_t>(count),
                               lengths.seconds.end());
    std::sort(latest.begin(), latest.end());
    // With two lengths this takes the larger: 1.0 and 2.0 give index 1, so 2.0.
    return latest[latest.size() / 2];
}

double draw_kill_moment(double run_seconds, std::mt19937_64& random) {
    std::bernoulli_distribution coin(0.5);
    const double from = coin(random) ? 0.0 : 0.8 * run_seconds;
    return std::uniform_real_distribution<double>(from, run_seconds)(random);
}

KillTally run_kill_rounds(const KillPlan& plan, std::uint64_t seed, const RunRound& round,
                          const std::function<bool()>& stop) {
    std::mt19937_64 random(seed);
    RunLengths lengths;
    KillTally tally;
    auto timed_run = [&] {
        ++tally.timed_runs;
        lengths.seconds.push_back(round(std::nullopt).seconds);
    };
    for (int i = 0; i < plan.calibration_runs && !stop(); ++i)
        timed_run();
    int since_timed = 0;
    while (tally.kills < plan.kills_wanted && tally.attempts < plan.attempts_allowed && !stop()) {
        // Finished attempts count here as well as kills. With 12 attempts allowed and a period of
        // 4, timed runs follow attempts 4 and 8; the loop ends before one could follow the 12th.
        if (plan.timed_run_every > 0 && since_timed == plan.timed_run_every) {
            timed_run();
            since_timed = 0;
            continue;
        }
        tally.last_estimate = estimated_run_seconds(lengths);
        const double moment = draw_kill_moment(tally.last_estimate, random);
        ++tally.attempts;
        ++since_timed;
        const RoundOutcome outcome = round(moment);
        // A killed run adds no length, since it shows only that the run would have lasted longer.
        if (outcome.killed) {
            ++tally.kills;
            tally.moments.push_back(moment);
        } else {
            // It ended before its moment: the machine is faster than the
            // estimate says, and this run shows by how much.
            ++tally.finished_first;
            lengths.seconds.push_back(outcome.seconds);
        }
    }
    return tally;
}
