// certaudit on count files and certificates it cannot read: a file without
// read permission, a directory, a dangling link or a FIFO in place of the
// file, a gzip stream cut short. Each ends with the reader's own message and exit
// status 1, and no line is written for the n it affects: a count file
// fails the index before any line, a certificate fails its n after the
// lines of the earlier n.
#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"

#include "certificate_fixture.hpp"
#include "support/count_directory.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Count files of alphabets 1 .. K(24) = 9 written by stagetally (start 21,
// limit 24), and the certificates of n = 21 .. 24 made from them.
class Unreadable : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new ScratchDir;
        counts = *root / "counts";
        certificates = *root / "certificates";
        write_count_directory(STAGETALLY_BIN, counts, 24);
        fs::create_directory(certificates);
        write_certificates(counts, certificates, 21, 24);
    }
    static void TearDownTestSuite() { delete root; }

    static ScratchDir* root;
    static std::string counts, certificates;
};

ScratchDir* Unreadable::root = nullptr;
std::string Unreadable::counts, Unreadable::certificates;

// Root reads a file whatever its permission bits. For root the program runs
// with the two capabilities that allow that dropped from its bounding set,
// as an ordinary user would; an empty result means that cannot be done here.
std::vector<std::string> without_override_prefix(const std::string& probe_file) {
    if (geteuid() != 0)
        return {};
    const std::vector<std::string> prefix = {"/usr/bin/setpriv", "--bounding-set",
                                             "-dac_override,-dac_read_search"};
    std::vector<std::string> probe = prefix;
    probe.insert(probe.end(), {"/bin/cat", probe_file});
    if (!fs::exists(prefix[0]) || run_process(probe).status == 0)
        return {"(unavailable)"};
    return prefix;
}

enum class Damage {
    no_permission,    // mode 000
    directory,        // an empty directory under the file's name
    dangling_link,    // a symbolic link to a path that does not exist
    gzip_header_only, // the first 10 bytes of the compressed file
    gzip_half,        // the first half of the compressed file
    gzip_no_trailer,  // all but the 8-byte CRC and size trailer
    fifo,             // a FIFO without a writer under the file's name
};

struct Case {
    const char* name;
    bool count_file; // alphabet 3's count file, or the certificate of n = 23
    Damage damage;
    std::string message;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Messages: a file that cannot be opened is "cannot open ..."; so is a
// directory or a FIFO for the count reader, which takes regular files only,
// and a FIFO for the certificate reader. The certificate
// reader opens a directory, and zlib's gzread reports the read(2) error
// (EISDIR). A compressed stream cut short is delivered as far as it goes
// and zlib reports the missing end when the file is closed.
const Case cases[] = {
    {"count_file_no_permission", true, Damage::no_permission, "cannot open count file: {path}"},
    {"count_file_directory", true, Damage::directory, "cannot open count file: {path}"},
    {"count_file_dangling_link", true, Damage::dangling_link, "cannot open count file: {path}"},
    {"certificate_no_permission", false, Damage::no_permission, "cannot open Q coefficient file"},
    {"certificate_directory", false, Damage::directory, "Q gzip read failure"},
    {"certificate_dangling_link", false, Damage::dangling_link, "cannot open Q coefficient file"},
    {"certificate_gzip_header_only", false, Damage::gzip_header_only, "Q gzip close failure"},
    {"certificate_gzip_half", false, Damage::gzip_half, "Q gzip close failure"},
    {"certificate_gzip_no_trailer", false, Damage::gzip_no_trailer, "Q gzip close failure"},
    {"count_file_fifo", true, Damage::fifo, "cannot open count file: {path}"},
    {"certificate_fifo", false, Damage::fifo, "cannot open Q coefficient file"},
};

void damage(const std::string& path, Damage d) {
    const std::string bytes = read_bytes(path);
    switch (d) {
    case Damage::no_permission:
        ASSERT_EQ(chmod(path.c_str(), 0), 0);
        break;
    case Damage::directory:
        fs::remove(path);
        fs::create_directory(path);
        break;
    case Damage::dangling_link:
        fs::remove(path);
        fs::create_symlink(path + ".gone", path);
        break;
    case Damage::gzip_header_only:
        write_bytes(path, bytes.substr(0, 10));
        break;
    case Damage::gzip_half:
        write_bytes(path, bytes.substr(0, bytes.size() / 2));
        break;
    case Damage::gzip_no_trailer:
        write_bytes(path, bytes.substr(0, bytes.size() - 8));
        break;
    case Damage::fifo:
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
    }
}

class UnreadableInput : public Unreadable, public testing::WithParamInterface<Case> {};

TEST_P(UnreadableInput, EndsWithItsMessageAndNoLineForTheAffectedN) {
    const Case& c = GetParam();
    ScratchDir dir;
    const std::string count_copy = dir / "counts", certificate_copy = dir / "certificates";
    fs::copy(counts, count_copy);
    fs::copy(certificates, certificate_copy);
    const std::string path = c.count_file ? certaudit::filename(count_copy, 3)
                                          : certaudit::certificate_path(certificate_copy, 23);
    damage(path, c.damage);

    std::vector<std::string> argv;
    if (c.damage == Damage::no_permission) {
        argv = without_override_prefix(path);
        if (argv.size() == 1)
            GTEST_SKIP() << "running as root without a way to drop the capability to read "
                            "any file (setpriv)";
    }
    argv.insert(argv.end(), {CERTAUDIT_BIN, count_copy, certificate_copy, "21", "24", "2"});
    // A reader that waits for the FIFO's writer is killed at the limit
    // instead of holding the test.
    const ProcessResult r = run_process_within(60, argv);
    EXPECT_FALSE(r.timed_out) << "certaudit waited on the file";

    std::string message = c.message;
    if (const auto at = message.find("{path}"); at != std::string::npos)
        message.replace(at, 6, path);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ERROR: " + message + "\n");
    const std::vector<std::string> lines = lines_of(r.out);
    if (c.count_file) {
        EXPECT_EQ(r.out, "") << "a count file fails the index before any line";
    } else {
        // The index line and the lines of n = 21 and 22 (the block before
        // n = 23), then nothing.
        ASSERT_EQ(lines.size(), 3u) << r.out;
        EXPECT_EQ(lines[0].rfind("{\"event\":\"index_ready\",", 0), 0u) << lines[0];
        EXPECT_EQ(lines[1].rfind("{\"n\":21,", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("{\"n\":22,", 0), 0u) << lines[2];
    }
}

INSTANTIATE_TEST_SUITE_P(Table, UnreadableInput, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Cut anywhere, a compressed certificate is never taken for a good one: the
// reader ends with one of its own messages at every length short of the
// whole file.
TEST_F(Unreadable, CertificateCutAtAnyLengthFailsWithAReaderMessage) {
    const std::array<std::string, 9> reader_messages = {
        "Q gzip read failure", "Q gzip close failure", "Q array opening",
        "Q integer syntax",    "Q truncated array",    "Q comma",
        "Q row identity",      "Q degree or endpoint", "Q integer parse"};
    const std::string whole = read_bytes(certaudit::certificate_path(certificates, 23));
    ScratchDir dir;
    const std::string path = certaudit::certificate_path(dir.path(), 23);
    for (std::size_t keep = 0; keep < whole.size(); ++keep) {
        write_bytes(path, whole.substr(0, keep));
        const std::string message =
            failure_of([&] { certaudit::inverse_q_half(dir.path(), 23, 16); });
        EXPECT_NE(std::find(reader_messages.begin(), reader_messages.end(), message),
                  reader_messages.end())
            << "cut to " << keep << " of " << whole.size() << " bytes: " << message;
    }
    write_bytes(path, whole);
    EXPECT_EQ(certaudit::inverse_q_half(dir.path(), 23, 16).size(), 9u);
}

// A directory under a count file's name opens, and on ext4 reports the
// largest file offset as its size: the reader used to size its buffer by
// it and end with "std::bad_alloc" (an abort under AddressSanitizer). It
// is refused as a file that cannot be opened, whatever the file system.
TEST(CountFileContents, DirectoryCannotBeOpened) {
    ScratchDir dir;
    const std::string path = dir / "alphabet_0001.bin";
    fs::create_directory(path);
    EXPECT_EQ(failure_of([&] { certaudit::contents(path); }), "cannot open count file: " + path);
}

} // namespace
