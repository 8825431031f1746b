#pragma once
// When to kill a run of a generator, and how many rounds it takes, whatever
// the machine's speed does meanwhile.
//
// A kill moment is a fraction of the run's expected length. That length is
// not fixed: the machine's load can change between the timed runs and the
// kills (another test ending, a build starting), so it is re-estimated as
// the rounds go. Every run that ends by itself is a sample of the current
// length: the uninterrupted timed runs at the start, a timed run every few
// rounds, and any run that finished before its moment. The estimate is the
// median of the latest samples, so a single odd run does not move it, and a
// changed speed moves it within two samples. A faster machine makes runs
// finish before their moments, which are samples themselves; a slower one
// makes every kill land earlier in the run than drawn, which the periodic
// timed runs correct.
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

// Run lengths seen so far, oldest first.
struct RunLengths {
    std::vector<double> seconds;
};

// How many of the latest lengths the estimate is the median of.
constexpr std::size_t run_length_window = 3;

// The median of the latest run_length_window lengths; 0 when none is known.
double estimated_run_seconds(const RunLengths& lengths);

// One kill's moment, seconds after the start: half of the time anywhere in
// the estimated run, half of the time in its last fifth, where the last
// records are written and the file is closed, synced and renamed.
double draw_kill_moment(double run_seconds, std::mt19937_64& random);

// What one round did: a run killed at its moment, or a run that ended by
// itself after `seconds`.
struct RoundOutcome {
    bool killed = false;
    double seconds = 0;
};

// A round: run the program and kill it at `moment` seconds, or, without a
// moment, let it finish and time it. The caller checks the files it left.
using RunRound = std::function<RoundOutcome(std::optional<double> moment)>;

struct KillPlan {
    int kills_wanted = 0;
    int attempts_allowed = 0; // kill attempts, not counting timed runs
    int timed_run_every = 0;  // a timed run after this many kill attempts
    int calibration_runs = 3; // timed runs before the first kill
};

struct KillTally {
    int kills = 0;
    int finished_first = 0; // runs that ended before their moment
    int attempts = 0;
    int timed_runs = 0;
    double last_estimate = 0;
    std::vector<double> moments; // of the kills, in order
};

// Rounds until kills_wanted kills or attempts_allowed attempts; stop()
// returning true (a failed check) ends them early.
KillTally run_kill_rounds(const KillPlan& plan, std::uint64_t seed, const RunRound& round,
                          const std::function<bool()>& stop = [] { return false; });
