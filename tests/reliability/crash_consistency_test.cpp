// Killing a generator at any moment never publishes a partial count file.
// Each program writes a workload of about a second or two; it is started
// again and again and killed with SIGKILL at a random moment of its run,
// half of the time with an older complete file already under the output
// name. After every kill the output path must be absent (none was there),
// hold the older file unchanged (one was there), or hold the complete file
// byte-identical to an uninterrupted run: never anything else. The moments
// are fractions of the run's length, re-estimated as the rounds go
// (kill_schedule.hpp), so that a change of the machine's load does not put
// them outside the run. They come from a fixed seed, printed, so that a failure can be replayed
// (TALLY_KILL_SEED overrides it); the number of kills scales with
// TALLY_TEST_SCALE.
#include "generators/generator_runs.hpp"
#include "support/scratch.hpp"
#include "support/test_scale.hpp"
#include "kill_schedule.hpp"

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

constexpr int kills_at_scale_1 = 50;
// Runs that finish before their moment are not kills; four attempts per
// kill leave room for them. A timed run every eight attempts keeps the
// moments inside the run when the machine slows down.
constexpr int attempts_per_kill = 4;
constexpr int timed_run_every = 8;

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

// Busy processes, one per core, for as long as the object lives: the
// machine's load changing under the kill rounds.
class CpuLoad {
  public:
    void start() {
        const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i)
            spinners_.push_back(start_process({"/bin/sh", "-c", "while :; do :; done"}));
    }
    void stop() {
        for (int pid : spinners_) {
            kill(pid, SIGKILL);
            wait_status(pid);
        }
        spinners_.clear();
    }
    ~CpuLoad() { stop(); }

  private:
    std::vector<int> spinners_;
};

// When the machine's load changes: never, or right after the timed runs
// that the first moments are drawn from.
enum class LoadChange { none, gone_after_calibration, starts_after_calibration };

// Kills the generator again and again and checks the output path after
// every round; returns the tally. Every run that ends by itself must leave
// the complete file.
KillTally kill_rounds(const KillCase& c, int kills_wanted, LoadChange change) {
    const Generator& g = c.generator;
    ScratchDir dir;
    const std::string output = dir / "counts.bin";
    const std::string older = finished_run(c, c.older_limit, output).bytes;

    CpuLoad load;
    if (change == LoadChange::gone_after_calibration)
        load.start();
    const KillPlan plan{kills_wanted, attempts_per_kill * kills_wanted, timed_run_every, 3};
    const std::uint64_t seed = kill_seed();

    std::string complete; // the bytes of the first timed run; every run gives the same
    int timed_runs = 0, attempt = 0;
    int absent = 0, previous = 0, whole = 0; // what the kills left
    bool failed = false;
    const RunRound round = [&](std::optional<double> moment) -> RoundOutcome {
        if (!moment) {
            const Finished run = finished_run(c, c.limit, output);
            if (complete.empty())
                complete = run.bytes;
            EXPECT_FALSE(complete.empty());
            EXPECT_EQ(run.bytes, complete) << g.name << ": runs of the same workload differ";
            failed |= run.bytes != complete || complete.empty();
            if (++timed_runs == plan.calibration_runs) {
                if (change == LoadChange::gone_after_calibration)
                    load.stop();
                if (change == LoadChange::starts_after_calibration)
                    load.start();
            }
            return {false, run.seconds};
        }
        const bool with_older = attempt++ % 2 == 1;
        if (with_older)
            write_bytes(output, older);
        else
            std::remove(output.c_str());
        // A temporary output left by an earlier kill stays, as it would.
        const std::string context = std::string(g.name) + " seed " + std::to_string(seed) +
                                    " attempt " + std::to_string(attempt - 1) + " kill at " +
                                    std::to_string(*moment) + " s";

        const auto began = Clock::now();
        const pid_t pid = start_process(generator_argv(g, c.limit, work_start, c.alphabet, output));
        std::this_thread::sleep_until(began + std::chrono::duration<double>(*moment));
        int wstatus = 0;
        if (waitpid(pid, &wstatus, WNOHANG) != pid) {
            kill(pid, SIGKILL);
            waitpid(pid, &wstatus, 0);
        }
        const double seconds = seconds_between(began, Clock::now());
        // It may have finished before its moment, or between the check and the kill.
        const bool killed = WIFSIGNALED(wstatus) && WTERMSIG(wstatus) == SIGKILL;
        bool exists = false;
        const std::string now = read_bytes(output, &exists);
        if (!killed) {
            EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) << context;
            EXPECT_EQ(now, complete) << context << ": a finished run left another file";
            failed |= !(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0) || now != complete;
        } else if (!exists) {
            EXPECT_FALSE(with_older) << context << ": the older file disappeared";
            failed |= with_older;
            ++absent;
        } else if (now == complete) {
            ++whole;
        } else if (!with_older) {
            ADD_FAILURE() << context << ": a file of " << now.size()
                          << " bytes appeared that is not the complete one (" << complete.size()
                          << " bytes)";
            failed = true;
        } else {
            EXPECT_EQ(now, older) << context << ": the older file was changed to " << now.size()
                                  << " bytes";
            failed |= now != older;
            ++previous;
        }
        return {killed, seconds};
    };
    const KillTally tally = run_kill_rounds(plan, seed, round, [&] { return failed; });
    std::printf("%s: seed %llu, last estimate %.3f s, %d kills (absent %d, older %d, complete %d), "
                "%d runs finished first, %d timed runs\n",
                g.name, static_cast<unsigned long long>(seed), tally.last_estimate, tally.kills,
                absent, previous, whole, tally.finished_first, tally.timed_runs);
    return tally;
}

const std::vector<KillCase>& kill_cases() {
    static const std::vector<KillCase> cases{
        KillCase{generator(Program::stagetally), "2000", "500", "1900"},
        KillCase{generator(Program::plaintally), "1800", "420", "1700"}};
    return cases;
}

class KilledGenerator : public testing::TestWithParam<KillCase> {};

TEST_P(KilledGenerator, LeavesNothingButTheOldOrTheCompleteFile) {
    const int wanted = scaled_rounds(kills_at_scale_1);
    const KillTally tally = kill_rounds(GetParam(), wanted, LoadChange::none);
    EXPECT_GE(tally.kills, wanted) << "too many runs finished before their kill moment";
}

INSTANTIATE_TEST_SUITE_P(Programs, KilledGenerator, testing::ValuesIn(kill_cases()),
                         [](const auto& info) { return std::string(info.param.generator.name); });

// The moments follow the run's length when the machine's load changes
// after the timed runs: a load that goes away must not leave the kills
// too late to land, nor one that starts too early to reach the run's end.
// The schedule does not depend on the program; stagetally stands for both.
TEST(KilledGeneratorUnderChangingLoad, KillsLandWhenTheLoadChangesAfterCalibration) {
    const int wanted = scaled_rounds(12);
    for (LoadChange change :
         {LoadChange::gone_after_calibration, LoadChange::starts_after_calibration}) {
        const KillTally tally = kill_rounds(kill_cases()[0], wanted, change);
        EXPECT_GE(tally.kills, wanted) << "load change " << static_cast<int>(change);
    }
}

} // namespace
