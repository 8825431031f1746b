// How certmake publishes a certificate: synced, renamed and the directory
// synced; one writer at a time on a temporary locked before it is written;
// never through a link at the temporary name; and under two runs at once,
// one killed at a random moment, never a certificate that is not whole.
#include "certmake_runs.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"
#include "support/test_scale.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Count files for n up to 120 and the certificates of a clean run; and a
// second count directory in which the count of the last alphabet of every n
// (alphabet a at n = 2a + 5 and 2a + 6, a >= 2) is one larger, with its
// certificates: that raises the middle Euler coefficient, and with it Q_0,
// by one, so every certificate differs from the first directory's and is
// still valid. Two writers of one certificate name with different contents.
// Made once for the suite.
class CertmakePublish : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new ScratchDir;
        write_count_directory(STAGETALLY_BIN, *root / "counts", 120);
        fs::create_directory(*root / "other_counts");
        for (std::uint32_t a = 1; a <= reference::slot_count(120); ++a) {
            const ParsedCountFile parsed = parse_count_file(*root / "counts/" + count_file_name(a));
            std::string bytes = count_header(parsed.limit, parsed.start, parsed.alphabet);
            for (const auto& [n, count] : parsed.records)
                bytes += count_record(n, a >= 2 && n <= 2 * a + 6 ? mpz_class(count + 1) : count);
            write_bytes(*root / "other_counts/" + count_file_name(a), bytes);
        }
        for (const char* side : {"", "other_"}) {
            const std::string certs = *root / (std::string(side) + "clean");
            fs::create_directory(certs);
            const auto r = run_process(
                {CERTMAKE_BIN, *root / (std::string(side) + "counts"), certs, "21", "120"});
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() { delete root; }

    static std::string counts() { return *root / "counts"; }
    static std::string other_counts() { return *root / "other_counts"; }
    static std::string clean(std::uint32_t n) {
        return read_bytes(*root / ("clean/" + certificate_file(n)));
    }
    static std::string other_clean(std::uint32_t n) {
        return read_bytes(*root / ("other_clean/" + certificate_file(n)));
    }

    static ScratchDir* root;
};

ScratchDir* CertmakePublish::root = nullptr;

std::string cannot_write(const std::string& path) {
    return "ERROR: cannot write certificate: " + path + "\n";
}

} // namespace

// The certificate's data reaches stable storage before the rename publishes
// it, and the directory entry after it; every certificate in turn.
TEST_F(CertmakePublish, SyncFileRenameSyncDirectory) {
    ScratchDir dir;
    const std::string log = dir / "calls.log";
    fs::create_directory(dir / "certs");
    const auto r = run_process({CERTMAKE_BIN, counts(), dir / "certs", "21", "22"},
                               {"LD_PRELOAD=" SYNC_SHIM_LIB, "TALLY_SHIM_LOG=" + log,
                                "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string real = fs::canonical(dir / "certs").string();
    std::string expected;
    for (const char* name : {"q_0021.json.gz", "q_0022.json.gz"}) {
        const std::string path = dir / "certs/" + std::string(name);
        expected += "fsync " + real + "/" + name + ".tmp\n" + "rename " + path + ".tmp " + path +
                    "\n" + "fsync " + real + "\n";
    }
    EXPECT_EQ(read_bytes(log), expected);
}

// What stands at the temporary name before the run, and what must follow.
TEST_F(CertmakePublish, WhatStandsAtTheTemporaryName) {
    enum class Planted {
        link_to_file,
        dangling_link,
        locked_file,
        stale_file,
        published_before_lock
    };
    struct Case {
        const char* name;
        Planted planted;
        bool succeeds;
    };
    for (const Case c : {Case{"link to another file", Planted::link_to_file, false},
                         Case{"link to nothing", Planted::dangling_link, false},
                         Case{"file locked by another writer", Planted::locked_file, false},
                         Case{"file left by a killed run", Planted::stale_file, true},
                         Case{"file another writer publishes before the lock",
                              Planted::published_before_lock, false}}) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory(dir / "certs");
        const std::string target = dir / "certs/q_0021.json.gz";
        const std::string temporary = target + ".tmp";
        const std::string victim = dir / "victim";
        write_bytes(victim, "someone else's file\n");
        write_bytes(target, "older certificate\n");
        std::vector<std::string> env;
        int holder = -1;
        switch (c.planted) {
        case Planted::link_to_file:
            fs::create_symlink(victim, temporary);
            break;
        case Planted::dangling_link:
            fs::create_symlink(dir / "nowhere", temporary);
            break;
        case Planted::locked_file:
            write_bytes(temporary, "being written\n");
            holder = open(temporary.c_str(), O_RDONLY);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
            break;
        case Planted::stale_file:
            // Longer than the certificate: what is not overwritten must go.
            write_bytes(temporary, std::string(100000, 'x'));
            break;
        case Planted::published_before_lock:
            // The other writer's whole certificate, published by the shim's
            // rename at certmake's flock call.
            write_bytes(temporary, "the other writer's certificate\n");
            env = {"LD_PRELOAD=" PUBLISH_SHIM_LIB, "TALLY_SHIM_PUBLISH_BEFORE_LOCK=" + target,
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
            break;
        }
        const auto r = run_process({CERTMAKE_BIN, counts(), dir / "certs", "21", "21"}, env);
        if (holder >= 0)
            close(holder);
        EXPECT_EQ(read_bytes(victim), "someone else's file\n");
        if (c.succeeds) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_bytes(target), clean(21));
            EXPECT_FALSE(path_exists(temporary));
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cannot_write(target));
        if (c.planted == Planted::published_before_lock) {
            EXPECT_EQ(read_bytes(target), "the other writer's certificate\n");
        } else {
            EXPECT_EQ(read_bytes(target), "older certificate\n");
        }
        if (c.planted == Planted::locked_file) {
            EXPECT_EQ(read_bytes(temporary), "being written\n");
        }
        if (c.planted == Planted::link_to_file || c.planted == Planted::dangling_link) {
            EXPECT_TRUE(fs::is_symlink(temporary));
        }
        EXPECT_FALSE(path_exists(dir / "nowhere"));
    }
}

// 150 rounds (scaled by TALLY_TEST_SCALE) of two runs over n = 116 .. 120
// on one certificate directory, started together and writing slowly (the shim: 64 bytes at a time, 100
// microseconds apart), so that they meet on the same certificates; one of
// them is killed after a random delay within a run's time. On alternate
// rounds the directory starts empty or holds the previous round's
// certificates, and the two runs read the same counts or the two count
// directories (different certificates for every n). Every certificate is
// then absent or byte-identical to a clean run's; the run not killed
// succeeds or stops at a temporary the other one holds.
TEST_F(CertmakePublish, TwoRunsAtOnceOneKilledNeverLeaveAMixture) {
    ScratchDir dir;
    std::mt19937 rng(2026);
    const std::string certs = dir / "certs";
    const std::vector<std::string> env = {"LD_PRELOAD=" PUBLISH_SHIM_LIB,
                                          "TALLY_SHIM_SLOW_WRITE=100",
                                          "ASAN_OPTIONS=verify_asan_link_order=0"};
    const std::vector<std::string> argv = {CERTMAKE_BIN, counts(), certs, "116", "120"};
    const std::vector<std::string> other_argv = {CERTMAKE_BIN, other_counts(), certs, "116", "120"};
    fs::create_directories(certs);
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_status(start_process(argv, dir / "a.out", dir / "a.err", env)), 0)
        << read_bytes(dir / "a.err");
    const double run_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const int rounds = scaled_rounds(150);
    int collisions = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round % 2 == 0)
            fs::remove_all(certs);
        fs::create_directories(certs);
        const bool same_counts = round % 4 < 2;
        const pid_t a = start_process(argv, dir / "a.out", dir / "a.err", env);
        const pid_t b = start_process(same_counts ? argv : other_argv, dir / "b.out", dir / "b.err", env);
        const double delay = std::uniform_real_distribution<double>(0, 1.2)(rng) * run_seconds;
        std::this_thread::sleep_for(std::chrono::duration<double>(delay));
        const bool kill_a = rng() % 2 == 0;
        kill(kill_a ? a : b, SIGKILL);
        const int status_a = wait_status(a), status_b = wait_status(b);
        const int survivor = kill_a ? status_b : status_a;
        const std::string survivor_err = read_bytes(dir / (kill_a ? "b.err" : "a.err"));
        if (survivor != 0) {
            ++collisions;
            EXPECT_EQ(survivor, 1);
            EXPECT_EQ(survivor_err.rfind("ERROR: cannot write certificate: " + certs + "/q_", 0),
                      0u)
                << survivor_err;
        }
        for (std::uint32_t n = 116; n <= 120; ++n) {
            bool exists = false;
            const std::string bytes = read_bytes(certs + "/" + certificate_file(n), &exists);
            if (exists) {
                EXPECT_TRUE(bytes == clean(n) || (!same_counts && bytes == other_clean(n)))
                    << "n=" << n << ": " << bytes.size() << " bytes";
            }
        }
    }
    std::printf("%d of %d rounds had the run not killed stop at the other's temporary\n",
                collisions, rounds);
}
