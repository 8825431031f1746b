// The certaudit program end to end: count files written by stagetally for
// alphabets 1 .. K(60) with start 21 and limit 60, certificates made by the
// test fixture from those files, and the program's lines, messages and exit
// statuses. Every line is also parsed with jq.
#include "certaudit/count_index.hpp"
#include "certaudit/driver.hpp"
#include "certaudit/euler_block.hpp"

#include "certificate_fixture.hpp"
#include "reference/alphabets.hpp"
#include "support/count_directory.hpp"
#include "support/count_reader.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <streambuf>

namespace fs = std::filesystem;

namespace {

const std::string usage =
    "usage: certaudit count_directory certificate_directory first_n last_n block_size\n";

// The lines with the four timing values replaced by a placeholder.
std::vector<std::string> without_timings(const std::string& text) {
    std::vector<std::string> lines = lines_of(text);
    for (auto& line : lines)
        for (const char* key : {"\"index_seconds\":", "\"index_cpu_seconds\":", "\"work_seconds\":",
                                "\"cpu_seconds\":"}) {
            const std::size_t at = line.find(key);
            if (at == std::string::npos)
                continue;
            const std::size_t value = at + std::string(key).size();
            const std::size_t end = line.find_first_of(",}", value);
            line.erase(value, end - value);
            line.insert(value, 1, 'T');
        }
    return lines;
}

// jq run on every line separately (-R: raw lines, fromjson per line); the
// program's output, one line per input line. Fails the test if jq fails.
std::vector<std::string> jq_lines(const std::string& output, const std::string& filter) {
    ScratchDir dir;
    write_bytes(dir / "out.jsonl", output);
    const ProcessResult r = run_process({"/usr/bin/jq", "-R", "-r", filter, dir / "out.jsonl"});
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
}

class EndToEnd : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new ScratchDir;
        counts = *root / "counts";
        certificates = *root / "certificates";
        write_count_directory(STAGETALLY_BIN, counts, 60);
        fs::create_directory(certificates);
        write_certificates(counts, certificates, 21, 60);
        euler = euler_from_count_files(counts, 21, 60);
    }
    static void TearDownTestSuite() { delete root; }

    static ProcessResult audit(const std::string& count_dir, const std::string& certificate_dir,
                               const std::string& first, const std::string& last,
                               const std::string& block) {
        return run_process({CERTAUDIT_BIN, count_dir, certificate_dir, first, last, block});
    }
    static ProcessResult audit(const std::string& first, const std::string& last,
                               const std::string& block) {
        return audit(counts, certificates, first, last, block);
    }

    // A copy of the certificate directory that a test may change.
    static std::string copied_certificates(const ScratchDir& dir) {
        const std::string copy = dir / "certificates";
        fs::copy(certificates, copy);
        return copy;
    }

    static ScratchDir* root;
    static std::string counts, certificates;
    static std::vector<std::vector<mpz_class>> euler; // binomial sums, n = 21 .. 60
};

ScratchDir* EndToEnd::root = nullptr;
std::string EndToEnd::counts, EndToEnd::certificates;
std::vector<std::vector<mpz_class>> EndToEnd::euler;

TEST_F(EndToEnd, EveryNFrom21To60Passes) {
    const ProcessResult r = audit("21", "60", "7");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(lines_of(r.out).size(), 41u);

    // Keys in their fixed order, line by line.
    const auto keys = jq_lines(r.out, "fromjson | keys_unsorted | join(\",\")");
    ASSERT_EQ(keys.size(), 41u);
    EXPECT_EQ(keys[0], "event,located_counts,index_bytes,index_seconds,index_cpu_seconds");
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_EQ(keys[i], "n,degree,order_counts,coefficient_subtractions,"
                           "exact_half_coefficients_compared,literal_Q_inverse_match,h_sha256,"
                           "work_seconds,cpu_seconds");

    // Values: the located counts summed by hand; per n the counts of the
    // definitions, and the digest of the fixture's own Euler coefficients.
    const auto values =
        jq_lines(r.out, "fromjson | [.[] | if type == \"number\" and (. | floor) != . then \"t\" "
                        "else tostring end] | join(\" \")");
    std::uint64_t located = 0;
    for (std::uint32_t n = 21; n <= 60; ++n)
        located += reference::slot_count(n);
    EXPECT_EQ(values[0], "index_ready " + std::to_string(located) + " " +
                             std::to_string(16 * located) + " " + "t t")
        << "(integral timing values print as integers)" << values[0];
    for (std::uint32_t n = 21; n <= 60; ++n) {
        const std::uint32_t K = reference::slot_count(n);
        const std::string expected = std::to_string(n) + " " + std::to_string(n - 7) + " " +
                                     std::to_string(K) + " " + std::to_string((n + 1) * (K - 1)) +
                                     " " + std::to_string(K) + " true " +
                                     sha256_hex(numerator_text(euler[n - 21], n - 7));
        EXPECT_EQ(values[n - 20].substr(0, expected.size()), expected);
    }
    // The timing values are non-negative numbers.
    const auto timings = jq_lines(r.out, "fromjson | [.index_seconds, .index_cpu_seconds, "
                                         ".work_seconds, .cpu_seconds] | map(select(. != null)) "
                                         "| all(type == \"number\" and . >= 0)");
    for (const auto& t : timings)
        EXPECT_EQ(t, "true");
}

TEST_F(EndToEnd, BlockSizesGiveTheSameLines) {
    const ProcessResult one = audit("21", "60", "1");
    const ProcessResult seven = audit("21", "60", "7");
    const ProcessResult all = audit("21", "60", "200");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(seven.status, 0) << seven.err;
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(without_timings(one.out), without_timings(seven.out));
    EXPECT_EQ(without_timings(one.out), without_timings(all.out));
    EXPECT_EQ(without_timings(one.out).size(), 41u);
}

TEST_F(EndToEnd, EulerVectorOf21BeginsWith1And174) {
    const certaudit::CountIndex index = certaudit::build_count_index(counts, 21, 21);
    auto block = certaudit::read_euler_block(counts, index, 21, 21, 21);
    ASSERT_EQ(block.size(), 1u);
    certaudit::EulerVector& v = block[0];
    ASSERT_EQ(v.size(), 8u);
    certaudit::difference_passes(v, 22);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 174);
    for (const auto& x : v)
        EXPECT_GT(x, 0);
    EXPECT_EQ(v, euler[0]); // the binomial sums agree entry by entry
}

TEST_F(EndToEnd, IndexLineCountsTheLocations) {
    // 21 .. 24: K = 8 + 8 + 9 + 9 = 34 entries of 16 bytes.
    const ProcessResult r = audit("21", "24", "200");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        jq_lines(r.out, "fromjson | select(.event) | \"\\(.located_counts) \\(.index_bytes)\""),
        std::vector<std::string>{"34 544"});
    // A single n: the index line and one n line.
    const ProcessResult single = audit("21", "21", "1");
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_EQ(jq_lines(single.out, "fromjson | .located_counts // .n"),
              (std::vector<std::string>{"8", "21"}));
}

TEST_F(EndToEnd, PlainCertificateIsAccepted) {
    ScratchDir dir;
    const std::string certs = copied_certificates(dir);
    write_bytes(certs + "/q_0021.json.gz",
                certificate_row_text(21, q_from_half(euler[0], 14)) + "\n");
    const ProcessResult r = audit(counts, certs, "21", "22", "7");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 3u);
}

enum class Damage { bump_q0, bump_q1, remove, wrong_identity };

struct CertificateFailure {
    const char* name;
    std::uint32_t n;
    Damage damage;
    std::string message;
};

void PrintTo(const CertificateFailure& c, std::ostream* os) {
    *os << c.name;
}

// One certificate damaged; every earlier n is still reported.
const CertificateFailure certificate_failures[] = {
    {"q0_plus_one", 30, Damage::bump_q0, "literal Euler/Q coefficient mismatch at n=30"},
    {"q1_plus_one", 45, Damage::bump_q1, "literal Euler/Q coefficient mismatch at n=45"},
    {"first_n_damaged", 21, Damage::bump_q1, "literal Euler/Q coefficient mismatch at n=21"},
    {"missing", 40, Damage::remove, "cannot open Q coefficient file"},
    {"row_of_another_n", 33, Damage::wrong_identity, "Q row identity"},
};

class EndToEndCertificate
    : public EndToEnd,
      public testing::WithParamInterface<std::tuple<CertificateFailure, const char*>> {};

TEST_P(EndToEndCertificate, FailsAfterTheLinesOfEarlierN) {
    const auto& [c, block] = GetParam();
    ScratchDir dir;
    const std::string certs = copied_certificates(dir);
    char name[32];
    std::snprintf(name, sizeof name, "/q_%04u.json.gz", c.n);
    std::vector<mpz_class> q = q_from_half(euler[c.n - 21], c.n - 7);
    switch (c.damage) {
    case Damage::bump_q0:
        q[0] += 1;
        break;
    case Damage::bump_q1:
        q[1] += 1;
        break;
    default:
        break;
    }
    if (c.damage == Damage::remove)
        fs::remove(certs + name);
    else
        write_gzip_file(certs + name, certificate_row_text(
                                          c.damage == Damage::wrong_identity ? c.n + 1 : c.n, q));

    const ProcessResult r = audit(counts, certs, "21", "60", block);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + c.message + "\n");
    std::vector<std::string> expected = {"index_ready"};
    for (std::uint32_t n = 21; n < c.n; ++n)
        expected.push_back(std::to_string(n));
    EXPECT_EQ(jq_lines(r.out, "fromjson | .event // .n"), expected);
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndCertificate,
                         testing::Combine(testing::ValuesIn(certificate_failures),
                                          testing::Values("1", "7", "200")),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_block_" +
                                    std::get<1>(info.param);
                         });

// Runs argv with its standard output on a pipe whose reading end is closed
// before the program starts, so that its first write finds no reader;
// standard error into err. SIGPIPE is set to its default action in the
// child, whatever the test inherited; the exit status, or 128 + signal.
int run_into_closed_pipe(const std::vector<std::string>& argv, const std::string& err) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    close(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc != 0)
        throw std::runtime_error("posix_spawn failed for " + argv[0]);
    return wait_status(pid);
}

// A report that does not reach its file is a failure, never status 0.
TEST_F(EndToEnd, ReportThatCannotBeWrittenIsAFailure) {
    ScratchDir dir;
    const std::vector<std::string> argv = {CERTAUDIT_BIN, counts, certificates, "21", "60", "7"};

    // A device that refuses every write with ENOSPC, as a full disk does.
    const int full = wait_status(start_process(argv, "/dev/full", dir / "full.err"));
    EXPECT_EQ(full, 1);
    EXPECT_EQ(read_bytes(dir / "full.err"), "ERROR: report write failure\n");

    // A reader gone before the first line: SIGPIPE's default action ends the
    // run (128 + 13); with SIGPIPE ignored the write fails with EPIPE.
    EXPECT_EQ(run_into_closed_pipe(argv, dir / "pipe.err"), 128 + SIGPIPE);
    std::vector<std::string> ignoring = {"/bin/sh", "-c", "trap '' PIPE; exec \"$0\" \"$@\""};
    ignoring.insert(ignoring.end(), argv.begin(), argv.end());
    EXPECT_EQ(run_into_closed_pipe(ignoring, dir / "ignored.err"), 1);
    EXPECT_EQ(read_bytes(dir / "ignored.err"), "ERROR: report write failure\n");
}

// Takes the first `room` bytes written to it and refuses the rest, as a file
// that reaches its size limit does; unbuffered, so every write comes here.
class FullAfter : public std::streambuf {
  public:
    explicit FullAfter(std::size_t room) : room_(room) {}
    const std::string& kept() const { return kept_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        if (kept_.size() == room_)
            return traits_type::eof();
        kept_.push_back(traits_type::to_char_type(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const std::size_t taken = std::min(static_cast<std::size_t>(n), room_ - kept_.size());
        kept_.insert(kept_.end(), s, s + taken);
        return static_cast<std::streamsize>(taken);
    }

  private:
    std::size_t room_;
    std::string kept_;
};

TEST_F(EndToEnd, LineLostMidRunEndsTheRunAtThatLine) {
    // The certificate of n = 40 is missing, so a run that checked its output
    // only at the end would fail with "cannot open Q coefficient file"
    // instead; a line lost at n = 23 must end the run there.
    ScratchDir dir;
    const std::string certs = copied_certificates(dir);
    fs::remove(certs + "/q_0040.json.gz");
    const ProcessResult whole = audit(counts, certs, "21", "60", "7");
    ASSERT_EQ(whole.err, "ERROR: cannot open Q coefficient file\n");
    const std::vector<std::string> lines = lines_of(whole.out);
    ASSERT_EQ(lines.size(), 1u + 19);
    // The room of the index line and the lines of 21 and 22, give or take
    // the timing values' lengths, which differ from run to run.
    const std::size_t three_lines = lines[0].size() + lines[1].size() + lines[2].size() + 3;
    for (const std::size_t room : {std::size_t{0}, three_lines + 20}) {
        FullAfter buffer(room);
        std::ostream out(&buffer);
        EXPECT_EQ(failure_of([&] { certaudit::run_audit(counts, certs, 21, 60, 7, out); }),
                  "report write failure")
            << "room " << room;
        EXPECT_EQ(buffer.kept().size(), room);
    }
}

TEST_F(EndToEnd, MissingCountFileIsNamed) {
    ScratchDir dir;
    const std::string copy = dir / "counts";
    fs::copy(counts, copy);
    fs::remove(certaudit::filename(copy, 5));
    const ProcessResult r = audit(copy, certificates, "21", "60", "7");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: cannot open count file: " + copy + "/alphabet_0005.bin\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(EndToEnd, MistypedLastNEndsWithAnError) {
    const ProcessResult r = audit("21", "1000000", "7");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: inconsistent count domains\n");
    EXPECT_EQ(r.out, "");
}

TEST(CertauditProgram, IndexTooLargeForMemoryEndsWithAnError) {
    // Alphabet 1 claims every n up to 2^32 - 1; the index of 21 .. 4e9 would
    // take exabytes. The run must end with a message, not be killed.
    ScratchDir dir;
    write_bytes(certaudit::filename(dir.path(), 1), count_header(4294967295u, 21, 1));
    const ProcessResult r =
        run_process({CERTAUDIT_BIN, dir.path(), dir.path(), "21", "4000000000", "200"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: std::bad_alloc\n");
    EXPECT_EQ(r.out, "");
}

TEST(CertauditProgram, NegativeEulerCoefficientFailsTheHashAfterTheComparison) {
    // Counts made from a chosen Euler vector v of n = 21 by c = v / (1 - x)^22,
    // c_j = sum_k binom(21 + k, k) v_(j-k): positive counts whose differencing
    // gives back v, with its negative entry, and a certificate that matches v.
    // The large middle entry keeps Q_0 = 9994 positive.
    const std::vector<mpz_class> v = {1, -1, 1, 1, 1, 1, 1, 10000};
    std::vector<mpz_class> c(v.size(), 0);
    for (std::size_t j = 0; j < v.size(); ++j)
        for (std::size_t k = 0; k <= j; ++k) {
            mpz_class b;
            mpz_bin_uiui(b.get_mpz_t(), 21 + k, k);
            c[j] += b * v[j - k];
        }
    ScratchDir dir;
    for (std::uint32_t a = 1; a <= 8; ++a) {
        ASSERT_GT(c[a - 1], 0);
        write_bytes(certaudit::filename(dir.path(), a),
                    count_header(21, 21, a) + count_record(21, c[a - 1]));
    }
    write_gzip_file(dir / "q_0021.json.gz", certificate_row_text(21, q_from_half(v, 14)));
    const ProcessResult r = run_process({CERTAUDIT_BIN, dir.path(), dir.path(), "21", "21", "1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: nonpositive Euler coefficient\n");
    EXPECT_EQ(jq_lines(r.out, "fromjson | .event"), std::vector<std::string>{"index_ready"});
}

TEST(CertauditProgram, WrongArgumentCountPrintsUsage) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{CERTAUDIT_BIN},
          std::vector<std::string>{CERTAUDIT_BIN, "c", "q", "21", "21"},
          std::vector<std::string>{CERTAUDIT_BIN, "c", "q", "21", "21", "1", "x"}}) {
        const ProcessResult r = run_process(argv);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, usage);
        EXPECT_EQ(r.out, "");
    }
}

struct ArgumentCase {
    const char* name;
    std::string first, last, block;
    int status;
    std::string err;   // for status 1
    std::size_t lines; // for status 0: the index line and the n lines
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

// Conversion as strtoul does it (white space and sign accepted, trailing
// text ignored, low 32 bits kept), then the domain test.
const ArgumentCase argument_cases[] = {
    {"first_20", "20", "30", "7", 1, "bad Euler domain", 0},
    {"first_21", "21", "21", "7", 0, "", 2},
    {"last_below_first", "30", "29", "7", 1, "bad Euler domain", 0},
    {"block_0", "21", "30", "0", 1, "bad Euler domain", 0},
    {"block_201", "21", "30", "201", 1, "bad Euler domain", 0},
    {"block_1", "21", "23", "1", 0, "", 4},
    {"block_200", "21", "23", "200", 0, "", 4},
    {"digits_then_letters", "21abc", "22xyz", "7 blocks", 0, "", 3},
    {"leading_white_space_and_plus", " +21", "\t22", "7", 0, "", 3},
    {"letters_only", "abc", "30", "7", 1, "stoul", 0},
    {"empty", "21", "", "7", 1, "stoul", 0},
    {"beyond_64_bits", "21", "30", "99999999999999999999999", 1, "stoul", 0},
    {"conversion_before_domain", "20", "x", "7", 1, "stoul", 0},
    // 2^32 + 21 keeps its low 32 bits, 21.
    {"narrowed_to_32_bits", "4294967317", "22", "7", 0, "", 3},
    // strtoul negates modulo 2^64: -4294967275 = -(2^32 - 21) becomes
    // 2^64 - 2^32 + 21, whose low 32 bits are 21.
    {"negative_wraps", "-4294967275", "21", "7", 0, "", 2},
};

class EndToEndArguments : public EndToEnd, public testing::WithParamInterface<ArgumentCase> {};

TEST_P(EndToEndArguments, AreConvertedAndChecked) {
    const ArgumentCase& c = GetParam();
    const ProcessResult r = audit(c.first, c.last, c.block);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 1) {
        EXPECT_EQ(r.err, "ERROR: " + c.err + "\n");
        EXPECT_EQ(r.out, "");
    } else {
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines_of(r.out).size(), c.lines);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EndToEndArguments, testing::ValuesIn(argument_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
