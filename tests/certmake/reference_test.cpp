// certmake's certificates for n = 21 .. 120 against those of the certmake it
// replaced, the decompressed text byte for byte, and audited by certaudit: the round trip
// stagetally -> certmake -> certaudit.
#include "certificate_fixture.hpp"
#include "certmake_runs.hpp"
#include "support/count_directory.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

namespace {

// n -> SHA-256 of its certificate's decompressed text, from
// reference_certificates.sha256: made by make_reference_digests.sh with the
// certmake of 2625043 (n + 1 difference passes, Q by division of the whole
// polynomial) from the same stagetally count files.
std::map<std::uint32_t, std::string> reference_digests() {
    std::ifstream in(REFERENCE_DIGESTS);
    std::map<std::uint32_t, std::string> digests;
    std::string digest, name;
    while (in >> digest >> name)
        digests[static_cast<std::uint32_t>(std::stoul(name.substr(2, 4)))] = digest;
    return digests;
}

} // namespace

TEST(CertmakeReference, SameTextAsThePreviousCertmakeAndAudited) {
    const std::map<std::uint32_t, std::string> expected = reference_digests();
    ASSERT_EQ(expected.size(), 100u);
    ASSERT_EQ(expected.begin()->first, 21u);
    ScratchDir dir;
    write_count_directory(STAGETALLY_BIN, dir / "counts", 120);
    const auto r = run_process({CERTMAKE_BIN, dir / "counts", dir.path(), "21", "120"});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& [n, digest] : expected)
        EXPECT_EQ(sha256_hex(gunzip(dir / certificate_file(n))), digest) << "n=" << n;

    const auto audit = run_process({CERTAUDIT_BIN, dir / "counts", dir.path(), "21", "120", "50"});
    EXPECT_EQ(audit.status, 0) << audit.err;
    // The index line and one line per n.
    EXPECT_EQ(lines_of(audit.out).size(), 101u);
}
