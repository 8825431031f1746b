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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

// The certificate's data reaches stable storage after its last write and
// before the rename publishes it, and the directory entry after it; every
// certificate in turn.
TEST_F(CertmakePublish, SyncFileRenameSyncDirectory) {
    ScratchDir dir;
    const std::string log = dir / "calls.log";
    fs::create_directory(dir / "certs");
    const auto r = run_process({CERTMAKE_BIN, counts(), dir / "certs", "21", "22"},
                               {"LD_PRELOAD=" SYNC_SHIM_LIB, "TALLY_SHIM_LOG=" + log,
                                "TALLY_SHIM_LOG_WRITE=1", "ASAN_OPTIONS=verify_asan_link_order=0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string real = fs::canonical(dir / "certs").string();
    std::string expected;
    for (const char* name : {"q_0021.json.gz", "q_0022.json.gz"}) {
        const std::string path = dir / "certs/" + std::string(name);
        expected += "write " + real + "/" + name + ".tmp\n" + "fsync " + real + "/" + name +
                    ".tmp\n" + "rename " + path + ".tmp " + path + "\n" + "fsync " + real + "\n";
    }
    // The writes to the certificates, a run of them to one file once (how
    // many there are is zlib's business); not those to standard output.
    std::string calls;
    std::string last;
    for (const std::string& line : lines_of(read_bytes(log))) {
        const bool write = line.rfind("write ", 0) == 0;
        if ((write && line.rfind("write " + real + "/", 0) != 0) || (write && line == last))
            continue;
        calls += line + "\n";
        last = line;
    }
    EXPECT_EQ(calls, expected);
}

// What stands at the temporary name before the run, and what must follow:
// only a regular file that nobody holds is replaced; everything else is
// refused with certmake's one output message, promptly (a FIFO must not
// hold the open), and leaves every file as it was: the older certificate,
// what a link points at or shares its inode with, the obstacle itself.
TEST_F(CertmakePublish, WhatStandsAtTheTemporaryName) {
    enum class Planted {
        link_to_file,
        dangling_link,
        hard_link,
        fifo,
        fifo_with_reader,
        directory,
        socket,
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
                         Case{"second name of another file", Planted::hard_link, false},
                         Case{"FIFO nobody reads", Planted::fifo, false},
                         Case{"FIFO with a reader", Planted::fifo_with_reader, false},
                         Case{"directory", Planted::directory, false},
                         Case{"listening unix socket", Planted::socket, false},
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
        int holder = -1; // the other writer's lock, the FIFO's reader, the socket
        switch (c.planted) {
        case Planted::link_to_file:
            fs::create_symlink(victim, temporary);
            break;
        case Planted::dangling_link:
            fs::create_symlink(dir / "nowhere", temporary);
            break;
        case Planted::hard_link:
            fs::create_hard_link(victim, temporary);
            break;
        case Planted::fifo:
            ASSERT_EQ(mkfifo(temporary.c_str(), 0666), 0);
            break;
        case Planted::fifo_with_reader:
            ASSERT_EQ(mkfifo(temporary.c_str(), 0666), 0);
            holder = open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(holder, 0);
            break;
        case Planted::directory:
            fs::create_directory(temporary);
            break;
        case Planted::socket: {
            holder = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(holder, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(temporary.size(), sizeof address.sun_path);
            temporary.copy(address.sun_path, temporary.size());
            ASSERT_EQ(bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            ASSERT_EQ(listen(holder, 1), 0);
            break;
        }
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
        // A run of a fraction of a second; a minute is a hang.
        const auto r =
            run_process_within(60, {CERTMAKE_BIN, counts(), dir / "certs", "21", "21"}, env);
        std::string read_from_fifo;
        if (c.planted == Planted::fifo_with_reader) {
            char buffer[256];
            const ssize_t got = read(holder, buffer, sizeof buffer);
            if (got > 0)
                read_from_fifo.assign(buffer, static_cast<std::size_t>(got));
        }
        if (holder >= 0)
            close(holder);
        EXPECT_FALSE(r.timed_out) << "the run hung at the temporary";
        EXPECT_EQ(read_bytes(victim), "someone else's file\n");
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(dir / "certs"))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        if (c.succeeds) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(read_bytes(target), clean(21));
            EXPECT_EQ(entries, std::vector<std::string>{"q_0021.json.gz"});
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, cannot_write(target));
        EXPECT_EQ(r.out, "");
        if (c.planted == Planted::published_before_lock) {
            EXPECT_EQ(read_bytes(target), "the other writer's certificate\n");
            EXPECT_EQ(entries, std::vector<std::string>{"q_0021.json.gz"});
        } else {
            EXPECT_EQ(read_bytes(target), "older certificate\n");
            EXPECT_EQ(entries, (std::vector<std::string>{"q_0021.json.gz", "q_0021.json.gz.tmp"}));
        }
        switch (c.planted) {
        case Planted::link_to_file:
        case Planted::dangling_link:
            EXPECT_TRUE(fs::is_symlink(temporary));
            break;
        case Planted::hard_link:
            EXPECT_TRUE(fs::equivalent(victim, temporary));
            EXPECT_EQ(fs::hard_link_count(victim), 2u);
            break;
        case Planted::fifo:
            EXPECT_TRUE(fs::is_fifo(temporary));
            break;
        case Planted::fifo_with_reader:
            EXPECT_TRUE(fs::is_fifo(temporary));
            EXPECT_EQ(read_from_fifo, "") << "written into the FIFO";
            break;
        case Planted::directory:
            EXPECT_TRUE(fs::is_directory(temporary));
            EXPECT_TRUE(fs::is_empty(temporary));
            break;
        case Planted::socket:
            EXPECT_TRUE(fs::is_socket(temporary));
            break;
        case Planted::locked_file:
            EXPECT_EQ(read_bytes(temporary), "being written\n");
            break;
        case Planted::stale_file:
        case Planted::published_before_lock:
            break;
        }
        EXPECT_FALSE(path_exists(dir / "nowhere"));
    }
}

// Memory that zlib cannot get is exhausted memory, reported as everywhere
// else with std::bad_alloc; a write that fails (a full disk) is a write
// failure. Either way the older certificate stays and the run stops there.
TEST_F(CertmakePublish, ExhaustedMemoryInZlibIsNotAWriteFailure) {
    ScratchDir dir;
    fs::create_directory(dir / "certs");
    const std::string target = dir / "certs/q_0021.json.gz";
    const std::string mark = dir / "starved";
    struct Case {
        const char* name;
        std::string shim_setting;
        std::string error;
    };
    for (const Case& c :
         {Case{"gzdopen", "TALLY_SHIM_NO_MEMORY_IN=gzdopen", "ERROR: std::bad_alloc\n"},
          Case{"deflateInit2_", "TALLY_SHIM_NO_MEMORY_IN=deflateInit2_", "ERROR: std::bad_alloc\n"},
          Case{"full disk", "TALLY_SHIM_FULL_DISK=1", cannot_write(target)}}) {
        SCOPED_TRACE(c.name);
        write_bytes(target, "older certificate\n");
        fs::remove(mark);
        const auto r = run_process({CERTMAKE_BIN, counts(), dir / "certs", "21", "22"},
                                   {c.shim_setting, "LD_PRELOAD=" PUBLISH_SHIM_LIB,
                                    "TALLY_SHIM_NO_MEMORY_MARK=" + mark,
                                    "ASAN_OPTIONS=verify_asan_link_order=0"});
        // gzip's first write calls deflateInit2_ inside zlib: through the
        // dynamic linker in the zlib this was written on, not in every build.
        if (std::string(c.name) == "deflateInit2_" && !path_exists(mark))
            GTEST_SKIP() << "this zlib's call of deflateInit2_ is out of the shim's reach";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.error);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(read_bytes(target), "older certificate\n");
        EXPECT_FALSE(path_exists(dir / "certs/q_0022.json.gz"));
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
