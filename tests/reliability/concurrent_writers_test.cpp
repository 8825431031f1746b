// Two writers on one output path.
//
// Two runs of one generator are started on the same output path, the
// second at a random moment of the first's run, with the same alphabet or
// with two different ones, half of the time over an older complete file;
// in two runs out of three one of them is killed at a random moment. After
// every round the output path must be absent (none was there), hold the
// older file, or hold a file byte-identical to an uninterrupted run of one
// of the two: never a mixture. A run that does not finish exits 0 or with
// the generator's message for an output it cannot open, and one that exits
// 0 has its file (or the other's, published later) under the output name.
// The moments come from a fixed, printed seed (TALLY_RACE_SEED overrides
// it); the number of rounds scales with TALLY_TEST_SCALE. A link or a
// foreign lock at the temporary name, without a race, is a case of the
// generators' output tests.
#include "generators/generator_runs.hpp"
#include "support/scratch.hpp"
#include "support/test_scale.hpp"
#include "kill_schedule.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>


namespace {

using Clock = std::chrono::steady_clock;

// Workloads of about a tenth of a second in a Release build, so that many
// rounds fit in a few seconds; the older file is alphabet A up to a smaller
// limit.
struct RaceCase {
    Generator generator;
    const char* limit;
    const char* alphabet_a;
    const char* alphabet_b;
    const char* older_limit;
};

void PrintTo(const RaceCase& c, std::ostream* os) {
    *os << c.generator.name;
}

const char* const race_start = "21";
constexpr int rounds_per_pairing_at_scale_1 = 40;

std::uint64_t race_seed() {
    if (const char* s = std::getenv("TALLY_RACE_SEED"))
        return std::strtoull(s, nullptr, 10);
    return 20241217;
}

std::string clean_run(const RaceCase& c, const std::string& limit, const std::string& alphabet,
                      const std::string& output, double* seconds = nullptr) {
    std::remove(output.c_str());
    const auto began = Clock::now();
    const ProcessResult r =
        run_process(generator_argv(c.generator, limit, race_start, alphabet, output));
    if (seconds)
        *seconds = seconds_between(began, Clock::now());
    EXPECT_EQ(r.status, 0) << r.err;
    bool exists = false;
    std::string bytes = read_bytes(output, &exists);
    EXPECT_TRUE(exists);
    std::remove(output.c_str());
    return bytes;
}

// How one writer of a round ended.
enum class Ending { finished, refused, killed };

class RacingWriters : public testing::TestWithParam<RaceCase> {};

TEST_P(RacingWriters, LeaveTheOlderFileOrOneCompleteFile) {
    const RaceCase& c = GetParam();
    const Generator& g = c.generator;
    ScratchDir dir;
    const std::string output = dir / "counts.bin";

    // The moments are scaled to the run's length, whatever the build: the
    // median of the latest three clean runs, three now and one every eight
    // rounds, so that a change of the machine's load does not leave the
    // writers apart (kill_schedule.hpp).
    RunLengths lengths;
    lengths.seconds.resize(3);
    const std::string complete_a =
        clean_run(c, c.limit, c.alphabet_a, output, &lengths.seconds[0]);
    for (int i = 1; i < 3; ++i)
        ASSERT_EQ(clean_run(c, c.limit, c.alphabet_a, output, &lengths.seconds[i]), complete_a);
    double run_seconds = estimated_run_seconds(lengths);
    const std::string complete_b = clean_run(c, c.limit, c.alphabet_b, output);
    const std::string older = clean_run(c, c.older_limit, c.alphabet_a, output);
    ASSERT_NE(complete_a, complete_b);
    ASSERT_NE(complete_a, older);

    const std::uint64_t seed = race_seed();
    std::mt19937_64 random(seed);
    // The second writer starts anywhere in the first one's run; a kill
    // falls anywhere in the victim's run or a little after it.
    std::uniform_real_distribution<double> fraction(0.0, 1.0);
    std::uniform_int_distribution<int> victim_choice(0, 2); // 0: nobody killed

    const int rounds_per_pairing = scaled_rounds(rounds_per_pairing_at_scale_1);
    const std::string refusal = "ERROR: " + g.refusal + "\n";
    int rounds = 0, refusals = 0, kills = 0, both_finished = 0;
    int absent = 0, kept_older = 0, published_a = 0, published_b = 0;
    for (const bool same_alphabet : {true, false}) {
        const std::string alphabets[2] = {c.alphabet_a,
                                          same_alphabet ? c.alphabet_a : c.alphabet_b};
        for (int round = 0; round < rounds_per_pairing; ++round, ++rounds) {
            if (rounds > 0 && rounds % 8 == 0) {
                double seconds = 0;
                ASSERT_EQ(clean_run(c, c.limit, c.alphabet_a, output, &seconds), complete_a);
                lengths.seconds.push_back(seconds);
                run_seconds = estimated_run_seconds(lengths);
            }
            const bool with_older = round % 2 == 1;
            if (with_older)
                write_bytes(output, older);
            else
                std::remove(output.c_str());
            // A temporary output left by an earlier kill stays, as it would.
            const double second_after = fraction(random) * run_seconds;
            const int victim = victim_choice(random) - 1; // -1: none
            const double victim_moment = 1.2 * fraction(random) * run_seconds;
            const std::string context = std::string(g.name) + " seed " + std::to_string(seed) +
                                        " round " + std::to_string(rounds) +
                                        (same_alphabet ? " same alphabet" : " two alphabets") +
                                        ", second writer at " + std::to_string(second_after) +
                                        " s, victim " + std::to_string(victim) + " at " +
                                        std::to_string(victim_moment) + " s of " +
                                        std::to_string(run_seconds) + " s";

            pid_t pids[2];
            Clock::time_point started[2];
            std::string outs[2], errs[2];
            for (int w = 0; w < 2; ++w) {
                outs[w] = dir / ("writer" + std::to_string(w) + ".out");
                errs[w] = dir / ("writer" + std::to_string(w) + ".err");
            }
            started[0] = Clock::now();
            pids[0] = start_process(generator_argv(g, c.limit, race_start, alphabets[0], output),
                                   outs[0], errs[0]);
            std::this_thread::sleep_until(started[0] +
                                          std::chrono::duration<double>(second_after));
            started[1] = Clock::now();
            pids[1] = start_process(generator_argv(g, c.limit, race_start, alphabets[1], output),
                                   outs[1], errs[1]);
            int wstatus[2] = {0, 0};
            bool reaped[2] = {false, false};
            if (victim >= 0) {
                std::this_thread::sleep_until(started[victim] +
                                              std::chrono::duration<double>(victim_moment));
                if (waitpid(pids[victim], &wstatus[victim], WNOHANG) == pids[victim]) {
                    reaped[victim] = true;
                } else {
                    ASSERT_EQ(kill(pids[victim], SIGKILL), 0) << context;
                }
            }
            for (int w = 0; w < 2; ++w) {
                if (!reaped[w]) {
                    ASSERT_EQ(waitpid(pids[w], &wstatus[w], 0), pids[w]) << context;
                }
            }

            Ending ending[2];
            for (int w = 0; w < 2; ++w) {
                const std::string err = read_bytes(errs[w]);
                if (WIFSIGNALED(wstatus[w]) && WTERMSIG(wstatus[w]) == SIGKILL) {
                    ending[w] = Ending::killed;
                    ++kills;
                } else if (WIFEXITED(wstatus[w]) && WEXITSTATUS(wstatus[w]) == 0) {
                    ending[w] = Ending::finished;
                    ASSERT_EQ(err, "") << context << " writer " << w;
                } else {
                    ending[w] = Ending::refused;
                    ++refusals;
                    ASSERT_TRUE(WIFEXITED(wstatus[w]) && WEXITSTATUS(wstatus[w]) == 1)
                        << context << " writer " << w << ": " << err;
                    ASSERT_EQ(err, refusal) << context << " writer " << w;
                    ASSERT_EQ(read_bytes(outs[w]), "") << context << " writer " << w;
                }
            }
            if (ending[0] == Ending::finished && ending[1] == Ending::finished)
                ++both_finished;

            bool exists = false;
            const std::string now = read_bytes(output, &exists);
            const bool is_a = now == complete_a;
            const bool is_b = !same_alphabet && now == complete_b;
            // A writer's file can only be there if that writer got as far as
            // its rename, that is, was not refused.
            const bool a_possible = ending[0] != Ending::refused ||
                                    (same_alphabet && ending[1] != Ending::refused);
            const bool b_possible = !same_alphabet && ending[1] != Ending::refused;
            const bool someone_finished =
                ending[0] == Ending::finished || ending[1] == Ending::finished;
            if (!exists) {
                ASSERT_FALSE(with_older) << context << ": the older file disappeared";
                ASSERT_FALSE(someone_finished) << context << ": a finished run left no file";
                ++absent;
            } else if (is_a) {
                ASSERT_TRUE(a_possible) << context << ": alphabet A published by nobody";
                ++published_a;
            } else if (is_b) {
                ASSERT_TRUE(b_possible) << context << ": alphabet B published by nobody";
                ++published_b;
            } else {
                ASSERT_TRUE(with_older && now == older)
                    << context << ": a file of " << now.size()
                    << " bytes that is neither older nor complete (complete: " << complete_a.size()
                    << " and " << complete_b.size() << " bytes)";
                ASSERT_FALSE(someone_finished)
                    << context << ": a finished run left the older file";
                ++kept_older;
            }
        }
    }
    std::printf("%s: seed %llu, run %.3f s, %d rounds: %d refused, %d killed, %d with both "
                "finished; output absent %d, older %d, A %d, B %d\n",
                g.name, static_cast<unsigned long long>(seed), run_seconds, rounds, refusals,
                kills, both_finished, absent, kept_older, published_a, published_b);
    // Rounds in which the two never overlapped would prove nothing; about
    // half of them end in a refusal on an idle machine.
    EXPECT_GE(refusals, rounds / 8) << "the writers hardly ever met";
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RacingWriters,
    testing::Values(RaceCase{generator(Program::stagetally), "600", "150", "250", "500"},
                    RaceCase{generator(Program::plaintally), "600", "150", "250", "500"}),
    [](const auto& info) { return std::string(info.param.generator.name); });

} // namespace
