// A generator whose output cannot be written (a file-size limit, a full file
// system) fails with its output-failure message and exit status 1, prints
// nothing on standard output, and leaves the output path as it was: an
// older file unchanged, or no file.
#include "generators/generator_runs.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

// limit 300, start 21, alphabet 50: 196 records, about 19.5 kB.
const char* const work_limit = "300";
const char* const work_start = "21";
const char* const work_alphabet = "50";

// The bytes of an unconstrained run, and of an older, smaller file that
// stands for the previous content of the output.
std::string complete_file(const Generator& g, const std::string& limit) {
    ScratchDir dir;
    const ProcessResult r =
        run_process(generator_argv(g, limit, work_start, work_alphabet, dir / "out.bin"));
    EXPECT_EQ(r.status, 0) << r.err;
    return read_bytes(dir / "out.bin");
}

enum class Before { nothing, older_file };

// The file-size limit is share * (size of the complete file) + offset bytes.
struct LimitCase {
    const char* name;
    double share;
    long long offset;
    Before before;
};

const LimitCase limit_cases[] = {
    {"no_byte", 0.0, 0, Before::older_file},
    {"inside_the_header", 0.0, 10, Before::older_file},
    {"header_only", 0.0, 24, Before::nothing},
    {"half_the_file", 0.5, 0, Before::older_file},
    {"all_but_the_last_byte", 1.0, -1, Before::older_file},
    {"all_but_the_last_byte_no_older_file", 1.0, -1, Before::nothing},
};

class FileSizeLimit : public testing::TestWithParam<std::tuple<Generator, LimitCase>> {};

TEST_P(FileSizeLimit, FailsAndLeavesTheOutputAsItWas) {
    const auto& [g, c] = GetParam();
    const std::string complete = complete_file(g, work_limit);
    const std::string older = complete_file(g, "150");
    ASSERT_LT(older.size(), complete.size());
    const auto limit =
        static_cast<long long>(c.share * static_cast<double>(complete.size())) + c.offset;

    ScratchDir dir;
    const std::string output = dir / "out.bin";
    if (c.before == Before::older_file)
        write_bytes(output, older);
    const ProcessResult r =
        run_with_file_limit(generator_argv(g, work_limit, work_start, work_alphabet, output),
                            static_cast<unsigned long long>(limit));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "ERROR: " + g.output_failure + "\n");
    EXPECT_EQ(r.out, "");
    bool exists = false;
    const std::string now = read_bytes(output, &exists);
    if (c.before == Before::older_file)
        EXPECT_EQ(now, older) << "the older output was changed";
    else
        EXPECT_FALSE(exists) << "an output of " << now.size() << " bytes appeared";
    // The temporary output stays, cut at the limit.
    EXPECT_LE(read_bytes(output + ".tmp").size(), static_cast<std::size_t>(limit));
}

INSTANTIATE_TEST_SUITE_P(Table, FileSizeLimit,
                         testing::Combine(testing::ValuesIn(generators()),
                                          testing::ValuesIn(limit_cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// The limit itself is no obstacle to a file that fits it exactly: the
// failures above come from the bytes refused, not from the limit's presence.
TEST(FileSizeLimitControl, AFileThatFitsIsPublished) {
    for (const Generator& g : generators()) {
        const std::string complete = complete_file(g, work_limit);
        ScratchDir dir;
        const std::string output = dir / "out.bin";
        const ProcessResult r = run_with_file_limit(
            generator_argv(g, work_limit, work_start, work_alphabet, output), complete.size());
        EXPECT_EQ(r.status, 0) << g.name << ": " << r.err;
        EXPECT_EQ(read_bytes(output), complete) << g.name;
    }
}

// A small tmpfs mounted for one test and unmounted however the test ends.
// Mounting needs privileges; without them the test is skipped.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& at) : at_(at) {
        std::filesystem::create_directory(at_);
        if (mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0700") != 0)
            error_ = std::strerror(errno);
        else
            mounted_ = true;
    }
    ~SmallFileSystem() {
        if (mounted_ && umount(at_.c_str()) != 0)
            umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

  private:
    std::string at_;
    bool mounted_ = false;
    std::string error_;
};

// Fills the file system holding path with a file of zeros until a write
// fails with ENOSPC, then gives back keep_free bytes.
void fill(const std::string& path, long keep_free) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string zeros(4096, '\0');
    off_t size = 0;
    for (;;) {
        const ssize_t got = write(fd, zeros.data(), zeros.size());
        if (got <= 0)
            break;
        size += got;
    }
    ASSERT_EQ(errno, ENOSPC);
    ASSERT_EQ(ftruncate(fd, std::max<off_t>(0, size - keep_free)), 0);
    close(fd);
}

struct FullCase {
    const char* name;
    long free_bytes; // left free after the filler
};

const FullCase full_cases[] = {{"full", 0}, {"eight_kib_free", 8192}};

class FullFileSystem : public testing::TestWithParam<std::tuple<Generator, FullCase>> {};

TEST_P(FullFileSystem, FailsAndLeavesTheOutputAsItWas) {
    const auto& [g, c] = GetParam();
    const std::string complete = complete_file(g, work_limit);
    const std::string older = complete_file(g, "150");
    // Free space is counted in 4 KiB pages: the file must exceed it by more.
    ASSERT_GT(complete.size(), 8192u + 2 * 4096u) << "the workload must not fit";

    ScratchDir dir;
    SmallFileSystem fs(dir / "small");
    if (!fs.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.error()
                     << "); the file-size limit cases cover the write failure";
    const std::string output = dir / "small/out.bin";
    write_bytes(output, older);
    fill(dir / "small/filler", c.free_bytes);
    const ProcessResult r =
        run_process(generator_argv(g, work_limit, work_start, work_alphabet, output));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "ERROR: " + g.output_failure + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(output), older) << "the older output was changed";
}

INSTANTIATE_TEST_SUITE_P(Table, FullFileSystem,
                         testing::Combine(testing::ValuesIn(generators()),
                                          testing::ValuesIn(full_cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

} // namespace
