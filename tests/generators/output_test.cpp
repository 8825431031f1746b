// How both generators publish their count file: write OUTPUT.tmp, sync it,
// rename it over OUTPUT, sync the directory; and what they leave when a
// step of that cannot be done (a missing directory, something else at the
// temporary name or at the output name, a failed fsync). One table of cases
// over the two programs, each with its own messages.
#include "generators/generator_runs.hpp"
#include "support/count_reader.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The bytes of an undisturbed run of g on limit, 21, alphabet.
std::string clean_file(const Generator& g, const std::string& limit, const std::string& alphabet) {
    ScratchDir dir;
    const ProcessResult r = run_process(generator_argv(g, limit, "21", alphabet, dir / "out.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_bytes(dir / "out.bin");
}

// What stands in the way of the run, or only seems to: every kind of file
// that can sit under OUTPUT.tmp, and a missing directory.
enum class Obstacle {
    missing_directory,      // the output's directory does not exist
    stale_file,             // a regular OUTPUT.tmp, longer than the count file, that nobody holds
    directory_at_temporary, // an empty directory under OUTPUT.tmp
    link_to_file,           // a symbolic link at OUTPUT.tmp to another file of the directory
    dangling_link,          // a symbolic link at OUTPUT.tmp to a path that does not exist
    hard_link,              // OUTPUT.tmp a second name of another file of the directory
    fifo,                   // a FIFO at OUTPUT.tmp that nobody reads
    fifo_with_reader,       // a FIFO at OUTPUT.tmp that the test holds open for reading
    socket,                 // a listening unix socket bound at OUTPUT.tmp
    locked_by_other,        // OUTPUT.tmp a regular file that another process holds locked
};

struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
    bool with_older;
    RunFor run_for;
};

class AtTheTemporaryName : public testing::TestWithParam<std::tuple<Generator, ObstacleCase>> {};

// Only a stale regular file is the run's to replace: the count file is then
// published, byte-identical to an undisturbed run's, and the stale file is
// gone. Everything else is refused with the generator's message (stagetally
// at once, plaintally when it closes the file), promptly (a FIFO must not
// hold the open), and every file stays as it was: the output untouched or
// still absent, the obstacle and what it points at or shares an inode with
// unchanged, nothing created.
TEST_P(AtTheTemporaryName, IsReplacedOnlyWhenAStaleFileAndNothingElseChanges) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    const std::string output =
        c.obstacle == Obstacle::missing_directory ? dir / "missing/counts.bin" : dir / "counts.bin";
    const std::string temporary = output + ".tmp";
    const std::string target = dir / "victim.txt";
    const std::string foreign = "another user's file, not to be overwritten\n";
    const std::string older = "an older count file";
    if (c.with_older)
        write_bytes(output, older);

    int held_fd = -1; // the lock of the other writer, the FIFO's reader, the socket
    switch (c.obstacle) {
    case Obstacle::missing_directory:
        break;
    case Obstacle::stale_file:
        write_bytes(temporary, std::string(5000, 'x'));
        break;
    case Obstacle::directory_at_temporary:
        ASSERT_TRUE(fs::create_directory(temporary));
        break;
    case Obstacle::link_to_file:
        write_bytes(target, foreign);
        ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
        break;
    case Obstacle::dangling_link:
        ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
        break;
    case Obstacle::hard_link:
        write_bytes(target, foreign);
        ASSERT_EQ(link(target.c_str(), temporary.c_str()), 0);
        break;
    case Obstacle::fifo:
        ASSERT_EQ(mkfifo(temporary.c_str(), 0666), 0);
        break;
    case Obstacle::fifo_with_reader:
        ASSERT_EQ(mkfifo(temporary.c_str(), 0666), 0);
        held_fd = open(temporary.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(held_fd, 0);
        break;
    case Obstacle::socket: {
        held_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(held_fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(temporary.size(), sizeof address.sun_path);
        temporary.copy(address.sun_path, temporary.size());
        ASSERT_EQ(bind(held_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(held_fd, 1), 0);
        break;
    }
    case Obstacle::locked_by_other:
        // The writer at work: its partial file, locked as a generator locks it.
        write_bytes(temporary, foreign);
        held_fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held_fd, 0);
        ASSERT_EQ(flock(held_fd, LOCK_EX | LOCK_NB), 0);
        break;
    }

    // A run of well under a second; a minute is a hang.
    const ProcessResult r = run_process_within(60, generator_argv(g, "60", "21", "5", output));
    std::string read_from_fifo;
    if (c.obstacle == Obstacle::fifo_with_reader) {
        char buffer[256];
        const ssize_t got = read(held_fd, buffer, sizeof buffer);
        if (got > 0)
            read_from_fifo.assign(buffer, static_cast<std::size_t>(got));
    }
    if (held_fd >= 0)
        close(held_fd);
    EXPECT_FALSE(r.timed_out) << "the run hung at the temporary output";
    std::vector<std::string> expected_entries;
    if (c.obstacle == Obstacle::stale_file) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_bytes(output), clean_file(g, "60", "5"));
    } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "ERROR: " + g.refusal + "\n");
        EXPECT_EQ(r.out, "");
        bool exists = false;
        const std::string now = read_bytes(output, &exists);
        EXPECT_EQ(exists, c.with_older);
        if (c.with_older) {
            EXPECT_EQ(now, older);
        }
    }
    struct stat st {};
    switch (c.obstacle) {
    case Obstacle::missing_directory:
    case Obstacle::stale_file:
        break;
    case Obstacle::directory_at_temporary:
        EXPECT_TRUE(fs::is_directory(temporary));
        EXPECT_TRUE(fs::is_empty(temporary));
        expected_entries.push_back("counts.bin.tmp");
        break;
    case Obstacle::link_to_file:
        EXPECT_EQ(read_bytes(target), foreign);
        EXPECT_TRUE(fs::is_symlink(temporary));
        expected_entries = {"counts.bin.tmp", "victim.txt"};
        break;
    case Obstacle::dangling_link:
        EXPECT_FALSE(path_exists(target)) << "the link's target was created";
        EXPECT_TRUE(fs::is_symlink(temporary));
        expected_entries.push_back("counts.bin.tmp");
        break;
    case Obstacle::hard_link:
        EXPECT_EQ(read_bytes(target), foreign);
        EXPECT_TRUE(fs::equivalent(target, temporary)) << "the second name was replaced";
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 2u);
        expected_entries = {"counts.bin.tmp", "victim.txt"};
        break;
    case Obstacle::fifo:
        EXPECT_TRUE(fs::is_fifo(temporary));
        expected_entries.push_back("counts.bin.tmp");
        break;
    case Obstacle::fifo_with_reader:
        EXPECT_TRUE(fs::is_fifo(temporary));
        EXPECT_EQ(read_from_fifo, "") << "written into the FIFO";
        expected_entries.push_back("counts.bin.tmp");
        break;
    case Obstacle::socket:
        EXPECT_TRUE(fs::is_socket(temporary));
        expected_entries.push_back("counts.bin.tmp");
        break;
    case Obstacle::locked_by_other:
        EXPECT_EQ(read_bytes(temporary), foreign);
        expected_entries.push_back("counts.bin.tmp");
        break;
    }
    if (c.with_older || c.obstacle == Obstacle::stale_file)
        expected_entries.push_back("counts.bin");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries, expected_entries) << "a file was created or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, AtTheTemporaryName,
    testing::ValuesIn(generator_cases(std::vector<ObstacleCase>{
        {"missing_directory", Obstacle::missing_directory, false, RunFor::both},
        {"stale_file", Obstacle::stale_file, false, RunFor::both},
        {"stale_file_older", Obstacle::stale_file, true, RunFor::both},
        {"directory_at_temporary_older", Obstacle::directory_at_temporary, true, RunFor::both},
        {"link", Obstacle::link_to_file, false, RunFor::both},
        {"link_older", Obstacle::link_to_file, true, RunFor::both},
        {"dangling", Obstacle::dangling_link, false, RunFor::both},
        {"hard_link", Obstacle::hard_link, false, RunFor::both},
        {"hard_link_older", Obstacle::hard_link, true, RunFor::both},
        {"fifo", Obstacle::fifo, false, RunFor::both},
        {"fifo_older", Obstacle::fifo, true, RunFor::both},
        {"fifo_with_reader", Obstacle::fifo_with_reader, false, RunFor::both},
        {"socket", Obstacle::socket, false, RunFor::both},
        {"locked_older", Obstacle::locked_by_other, true, RunFor::both}})),
    GeneratorCaseName());

struct RenameCase {
    const char* name;
    bool directory_holds_a_file; // an empty directory and a full one both refuse the rename
    RunFor run_for;
};

class DirectoryAtOutput : public testing::TestWithParam<std::tuple<Generator, RenameCase>> {};

// The rename fails; the complete temporary output stays for the caller,
// byte-identical to an undisturbed run's file, and the directory stays.
TEST_P(DirectoryAtOutput, RenameFailsAndKeepsTheCompleteTemporary) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    ASSERT_TRUE(fs::create_directory(dir / "out.bin"));
    if (c.directory_holds_a_file)
        write_bytes(dir / "out.bin/inside", "x");
    const ProcessResult r = run_process(generator_argv(g, "28", "21", "2", dir / "out.bin"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + g.rename_failure + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::is_directory(dir / "out.bin"));
    EXPECT_EQ(read_bytes(dir / "out.bin.tmp"), clean_file(g, "28", "2"));
    // Worked value: the last record, n = 28 of alphabet 2.
    const ParsedCountFile f = parse_count_file(dir / "out.bin.tmp");
    ASSERT_EQ(f.records.size(), 8u);
    EXPECT_EQ(f.records.back().second, 820);
}

INSTANTIATE_TEST_SUITE_P(Table, DirectoryAtOutput,
                         testing::ValuesIn(generator_cases(std::vector<RenameCase>{
                             {"empty_directory", false, RunFor::both},
                             {"directory_with_a_file", true, RunFor::both}})),
                         GeneratorCaseName());

struct ReplaceCase {
    const char* name;
    bool stale_temporary; // a longer OUTPUT.tmp left by a killed run
    RunFor run_for;
};

class ExistingFiles : public testing::TestWithParam<std::tuple<Generator, ReplaceCase>> {};

TEST_P(ExistingFiles, AreReplacedByTheCompleteFile) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    write_bytes(dir / "out.bin", "previous contents that are longer than a header");
    if (c.stale_temporary)
        write_bytes(dir / "out.bin.tmp", std::string(5000, 'x'));
    const ProcessResult r = run_process(generator_argv(g, "27", "21", "2", dir / "out.bin"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir / "out.bin"), clean_file(g, "27", "2"));
    EXPECT_EQ(read_bytes(dir / "out.bin").size(), 91u); // the worked 91-byte file
    EXPECT_FALSE(path_exists(dir / "out.bin.tmp"));
}

INSTANTIATE_TEST_SUITE_P(Table, ExistingFiles,
                         testing::ValuesIn(generator_cases(std::vector<ReplaceCase>{
                             {"older_output", false, RunFor::both},
                             {"older_output_and_stale_temporary", true, RunFor::both}})),
                         GeneratorCaseName());

class LockThroughRename : public testing::TestWithParam<Generator> {};

// A writer keeps its lock until its temporary output is under the output
// name: a second run on the same output, started while the first sits
// between its last write and its rename (held there by the sync shim), is
// refused and leaves the first's complete temporary alone; the first then
// publishes it. A lock let go before the rename would let the second run
// truncate and rewrite the first's file.
TEST_P(LockThroughRename, ASecondRunAtTheFirstsRenameIsRefused) {
    const Generator& g = GetParam();
    ScratchDir dir;
    const std::string output = dir / "a.bin";
    const std::string hold = dir / "hold";
    const int first = start_process(generator_argv(g, "27", "21", "2", output), dir / "first.out",
                                    dir / "first.err", hold_rename_env(hold));
    // Release Build: milliseconds; the limit only keeps a broken run from
    // hanging the test.
    for (int waited = 0; waited < 6000 && !path_exists(hold + ".held"); ++waited)
        usleep(10000);
    if (!path_exists(hold + ".held")) {
        kill(first, SIGKILL);
        wait_status(first);
        FAIL() << "the first run never reached its rename: " << read_bytes(dir / "first.err");
    }
    const std::string complete = clean_file(g, "27", "2");
    EXPECT_EQ(read_bytes(output + ".tmp"), complete);

    const ProcessResult second = run_process_within(60, generator_argv(g, "27", "21", "3", output));
    EXPECT_FALSE(second.timed_out);
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err, "ERROR: " + g.refusal + "\n");
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(read_bytes(output + ".tmp"), complete) << "the second run wrote the first's file";
    EXPECT_FALSE(path_exists(output)) << "published while the first run was held";

    write_bytes(hold + ".go", "");
    EXPECT_EQ(wait_status(first), 0) << read_bytes(dir / "first.err");
    EXPECT_EQ(read_bytes(output), complete);
    EXPECT_FALSE(path_exists(output + ".tmp"));
}

INSTANTIATE_TEST_SUITE_P(Table, LockThroughRename, testing::ValuesIn(generators()),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything the sync shim logged, one entry per line.
std::vector<std::string> logged(const std::string& log) {
    return lines_of(read_bytes(log));
}

// The calls the shim logged on the files of directory: the writes to other
// files (standard output) left out, and a run of writes to one file shown
// once, since how many there are is the stream buffer's business.
std::vector<std::string> calls_in(const std::string& log, const std::string& directory) {
    std::vector<std::string> calls;
    for (const std::string& line : logged(log)) {
        if (line.rfind("write ", 0) == 0 && line.rfind("write " + directory + "/", 0) != 0)
            continue;
        if (calls.empty() || line.rfind("write ", 0) != 0 || calls.back() != line)
            calls.push_back(line);
    }
    return calls;
}

struct SyncCase {
    const char* name;
    bool bare_name; // the output named without a directory, in the working directory
    RunFor run_for;
};

class Durability : public testing::TestWithParam<std::tuple<Generator, SyncCase>> {};

// The published file must reach stable storage before its name does: the
// descriptor that wrote the temporary output (opened without following a
// link and without truncating, since it may be another writer's) is synced
// after its last write and before the rename, and the directory, opened as
// one, after it.
TEST_P(Durability, SyncFileRenameSyncDirectory) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    const std::string log = dir / "calls.log";
    const std::string real_dir = fs::canonical(dir.path()).string();
    ProcessResult r;
    std::string directory, output;
    if (c.bare_name) {
        directory = ".";
        output = "a.bin";
        r = run_process(generator_argv(g, "27", "21", "2", output), sync_shim_env(log), dir.path());
    } else {
        directory = dir.path();
        output = dir / "a.bin";
        r = run_process(generator_argv(g, "27", "21", "2", output), sync_shim_env(log));
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(calls_in(log, real_dir), (std::vector<std::string>{
                                           "open " + output + ".tmp O_WRONLY|O_CREAT|O_NOFOLLOW",
                                           "write " + real_dir + "/a.bin.tmp",
                                           "fsync " + real_dir + "/a.bin.tmp",
                                           "rename " + output + ".tmp " + output,
                                           "open " + directory + " O_RDONLY|O_DIRECTORY",
                                           "fsync " + real_dir,
                                       }));
    EXPECT_EQ(read_bytes(dir / "a.bin"), clean_file(g, "27", "2"));
}

INSTANTIATE_TEST_SUITE_P(Table, Durability,
                         testing::ValuesIn(generator_cases(std::vector<SyncCase>{
                             {"path_with_directory", false, RunFor::both},
                             {"bare_name", true, RunFor::both}})),
                         GeneratorCaseName());

struct FailedSyncCase {
    const char* name;
    const char* fail; // what the shim fails: "file" or "dir"
    bool with_older;
    RunFor run_for;
};

class FailedSync : public testing::TestWithParam<std::tuple<Generator, FailedSyncCase>> {};

// A failed fsync is an output failure. The file's is before the rename:
// nothing is published, the complete temporary output stays. The
// directory's is after it: the complete file is under the output name but
// its name may not have reached the disk, and the run still fails.
TEST_P(FailedSync, IsAnOutputFailure) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    const std::string older = "previous";
    if (c.with_older)
        write_bytes(dir / "a.bin", older);
    const ProcessResult r = run_process(generator_argv(g, "27", "21", "2", dir / "a.bin"),
                                        sync_shim_env(dir / "calls.log", c.fail));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + g.output_failure + "\n");
    EXPECT_EQ(r.out, "");
    const std::string complete = clean_file(g, "27", "2");
    bool exists = false;
    const std::string now = read_bytes(dir / "a.bin", &exists);
    if (std::string(c.fail) == "file") {
        EXPECT_EQ(exists, c.with_older) << "published after a failed fsync";
        if (c.with_older) {
            EXPECT_EQ(now, older);
        }
        EXPECT_EQ(read_bytes(dir / "a.bin.tmp"), complete);
    } else {
        EXPECT_EQ(now, complete);
        EXPECT_FALSE(path_exists(dir / "a.bin.tmp"));
    }
    // The failure is the injected one: the shim saw the fsync it failed.
    const std::vector<std::string> calls = logged(dir / "calls.log");
    const std::string failed = "fsync " + fs::canonical(dir.path()).string() +
                               (std::string(c.fail) == "file" ? "/a.bin.tmp" : "");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), failed), 1) << read_bytes(dir / "calls.log");
}

INSTANTIATE_TEST_SUITE_P(Table, FailedSync,
                         testing::ValuesIn(generator_cases(std::vector<FailedSyncCase>{
                             {"file", "file", false, RunFor::both},
                             {"file_older", "file", true, RunFor::both},
                             {"directory", "dir", false, RunFor::both},
                             {"directory_older", "dir", true, RunFor::both}})),
                         GeneratorCaseName());

} // namespace
