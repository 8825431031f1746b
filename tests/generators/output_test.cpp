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
#include <unistd.h>

#include <algorithm>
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

// What stands in the way of the run.
enum class Obstacle {
    missing_directory,     // the output's directory does not exist
    directory_at_temporary, // an empty directory under OUTPUT.tmp
    link_to_file,          // a symbolic link at OUTPUT.tmp to another file of the directory
    dangling_link,         // a symbolic link at OUTPUT.tmp to a path that does not exist
    locked_by_other,       // OUTPUT.tmp a regular file that another process holds locked
};

struct ObstacleCase {
    const char* name;
    Obstacle obstacle;
    bool with_older;
    RunFor run_for;
};

class BlockedTemporary : public testing::TestWithParam<std::tuple<Generator, ObstacleCase>> {};

// The generator refuses the temporary output with its message (stagetally at
// once, plaintally when it closes the file) and every file stays as it was:
// the output untouched or still absent, the obstacle and what it points at
// unchanged, nothing created.
TEST_P(BlockedTemporary, FailsAndLeavesEveryFileAsItWas) {
    const auto& [g, c] = GetParam();
    ScratchDir dir;
    const std::string output = c.obstacle == Obstacle::missing_directory
                                   ? dir / "missing/counts.bin"
                                   : dir / "counts.bin";
    const std::string temporary = output + ".tmp";
    const std::string target = dir / "victim.txt";
    const std::string foreign = "another user's file, not to be overwritten\n";
    const std::string older = "an older count file";
    if (c.with_older)
        write_bytes(output, older);

    int lock_fd = -1;
    switch (c.obstacle) {
    case Obstacle::missing_directory:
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
    case Obstacle::locked_by_other:
        // The writer at work: its partial file, locked as a generator locks it.
        write_bytes(temporary, foreign);
        lock_fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lock_fd, 0);
        ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
        break;
    }

    const ProcessResult r = run_process(generator_argv(g, "60", "21", "5", output));
    if (lock_fd >= 0)
        close(lock_fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + g.refusal + "\n");
    EXPECT_EQ(r.out, "");
    bool exists = false;
    const std::string now = read_bytes(output, &exists);
    EXPECT_EQ(exists, c.with_older);
    if (c.with_older) {
        EXPECT_EQ(now, older);
    }
    std::vector<std::string> expected_entries;
    switch (c.obstacle) {
    case Obstacle::missing_directory:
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
    case Obstacle::locked_by_other:
        EXPECT_EQ(read_bytes(temporary), foreign);
        expected_entries.push_back("counts.bin.tmp");
        break;
    }
    if (c.with_older)
        expected_entries.push_back("counts.bin");
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(dir.path()))
        entries.push_back(entry.path().filename().string());
    std::sort(entries.begin(), entries.end());
    std::sort(expected_entries.begin(), expected_entries.end());
    EXPECT_EQ(entries, expected_entries) << "a file was created or removed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlockedTemporary,
    testing::ValuesIn(generator_cases(std::vector<ObstacleCase>{
        {"missing_directory", Obstacle::missing_directory, false, RunFor::both},
        {"directory_at_temporary_older", Obstacle::directory_at_temporary, true, RunFor::both},
        {"link", Obstacle::link_to_file, false, RunFor::both},
        {"link_older", Obstacle::link_to_file, true, RunFor::both},
        {"dangling", Obstacle::dangling_link, false, RunFor::both},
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

// Everything the sync shim logged, one entry per line.
std::vector<std::string> logged(const std::string& log) {
    return lines_of(read_bytes(log));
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
// before the rename, and the directory, opened as one, after it.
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
        r = run_process(generator_argv(g, "27", "21", "2", output), sync_shim_env(log),
                        dir.path());
    } else {
        directory = dir.path();
        output = dir / "a.bin";
        r = run_process(generator_argv(g, "27", "21", "2", output), sync_shim_env(log));
    }
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(logged(log), (std::vector<std::string>{
                               "open " + output + ".tmp O_WRONLY|O_CREAT|O_NOFOLLOW",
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
