// Killing a generator at any moment never publishes a partial count file.
// Each program writes a workload of about a second or two; it is started
// again and again and killed with SIGKILL at a random moment of its run,
// half of the time with an older complete file already under the output
// name. After every kill the output path must be absent (none was there),
// hold the older file unchanged (one was there), or hold the complete file
// byte-identical to an uninterrupted run: never anything else. The moments
// come from a fixed seed, printed, so that a failure can be replayed
// (TALLY_KILL_SEED overrides it); the number of kills scales with
// TALLY_TEST_SCALE.
#include "generators/generator_runs.hpp"
#include "support/scratch.hpp"
#include "support/test_scale.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// A workload of about half a second to a second in a Release build on the
// development machine; plaintally is the slower program and gets the
// smaller one.
struct KillCase {
    Generator generator;
    const char* limit;
    const char* alphabet;
    const char* older_limit; // the older file: the same alphabet, a smaller limit
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.generator.name;
}

const char* const work_start = "21";

// Runs that finish before their moment are not kills; four attempts per
// kill leave room for them.
constexpr int kills_at_scale_1 = 50;
constexpr int attempts_per_kill = 4;

std::uint64_t kill_seed() {
    if (const char* s = std::getenv("TALLY_KILL_SEED"))
        return std::strtoull(s, nullptr, 10);
    return 20240917;
}

// A finished run's output and its wall time, started the way the runs to
// be killed are.
struct Finished {
    std::string bytes;
    double seconds;
};

Finished finished_run(const KillCase& c, const std::string& limit, const std::string& output) {
    std::remove(output.c_str());
    const auto began = Clock::now();
    const pid_t pid =
        start_process(generator_argv(c.generator, limit, work_start, c.alphabet, output));
    int wstatus = 0;
    EXPECT_EQ(waitpid(pid, &wstatus, 0), pid);
    const double seconds = seconds_between(began, Clock::now());
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << c.generator.name;
    bool exists = false;
    std::string bytes = read_bytes(output, &exists);
    EXPECT_TRUE(exists);
    return {bytes, seconds};
}

class KilledGenerator : public testing::TestWithParam<KillCase> {};

TEST_P(KilledGenerator, LeavesNothingButTheOldOrTheCompleteFile) {
    const KillCase& c = GetParam();
    const Generator& g = c.generator;
    ScratchDir dir;
    const std::string output = dir / "counts.bin";

    // Three uninterrupted runs: the reference bytes (the same every time)
    // and the run time that the kill moments are scaled to, whatever the
    // build: the median of the three.
    std::vector<Finished> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(finished_run(c, c.limit, output));
    for (const Finished& run : runs)
        ASSERT_EQ(run.bytes, runs[0].bytes) << "runs of the same workload differ";
    ASSERT_FALSE(runs[0].bytes.empty());
    const std::string complete = runs[0].bytes;
    std::sort(runs.begin(), runs.end(),
              [](const Finished& a, const Finished& b) { return a.seconds < b.seconds; });
    const double run_seconds = runs[1].seconds;
    const std::string older = finished_run(c, c.older_limit, output).bytes;
    ASSERT_NE(older, complete);

    const std::uint64_t seed = kill_seed();
    std::mt19937_64 random(seed);
    // Half of the moments anywhere in the run, half in its last fifth, where
    // the last records are written and the file is closed, synced and renamed.
    std::uniform_real_distribution<double> anywhere(0.0, run_seconds);
    std::uniform_real_distribution<double> near_end(0.8 * run_seconds, run_seconds);
    std::bernoulli_distribution coin(0.5);

    const int kills_wanted = scaled_rounds(kills_at_scale_1);
    const int attempts_allowed = attempts_per_kill * kills_wanted;
    int kills = 0, finished = 0, absent = 0, previous = 0, whole = 0; // outcomes of the kills
    for (int attempt = 0; kills < kills_wanted && attempt < attempts_allowed; ++attempt) {
        const bool with_older = attempt % 2 == 1;
        if (with_older)
            write_bytes(output, older);
        else
            std::remove(output.c_str());
        // A temporary output left by an earlier kill stays, as it would.
        const double moment = coin(random) ? anywhere(random) : near_end(random);
        const std::string context = std::string(g.name) + " seed " + std::to_string(seed) +
                                    " attempt " + std::to_string(attempt) + " kill at " +
                                    std::to_string(moment) + " s of " +
                                    std::to_string(run_seconds) + " s";

        const auto began = Clock::now();
        const pid_t pid = start_process(generator_argv(g, c.limit, work_start, c.alphabet, output));
        std::this_thread::sleep_until(began + std::chrono::duration<double>(moment));
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) != pid) {
            ASSERT_EQ(kill(pid, SIGKILL), 0) << context;
            ASSERT_EQ(waitpid(pid, &wstatus, 0), pid) << context;
        }
        // It may have finished before its moment, or between the check and the kill.
        const bool killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
        if (killed) {
            ++kills;
        } else {
            ++finished;
            ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << context;
        }

        bool exists = false;
        const std::string now = read_bytes(output, &exists);
        if (!killed) {
            ASSERT_EQ(now, complete) << context << ": a finished run left another file";
        } else if (!exists) {
            ASSERT_FALSE(with_older) << context << ": the older file disappeared";
            ++absent;
        } else if (now == complete) {
            ++whole;
        } else {
            ASSERT_TRUE(with_older)
                << context << ": a file of " << now.size()
                << " bytes appeared that is not the complete one (" << complete.size() << " bytes)";
            ASSERT_EQ(now, older) << context << ": the older file was changed to " << now.size()
                                  << " bytes";
            ++previous;
        }
    }
    std::printf("%s: seed %llu, run %.3f s, %d kills (absent %d, older %d, complete %d), "
                "%d runs finished first\n",
                g.name, static_cast<unsigned long long>(seed), run_seconds, kills, absent, previous,
                whole, finished);
    EXPECT_GE(kills, kills_wanted) << "too many runs finished before their kill moment";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, KilledGenerator,
    testing::Values(
        KillCase{generator(Program::stagetally), "2000", "500", "1900"},
        KillCase{generator(Program::plaintally), "1800", "420", "1700"}),
    [](const auto& info) { return std::string(info.param.generator.name); });

} // namespace
