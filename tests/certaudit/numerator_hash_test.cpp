// The digest of the mirrored coefficient text.
#include "certaudit/numerator_hash.hpp"

#include "certificate_fixture.hpp"
#include "support/failure.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <gtest/gtest.h>

using namespace certaudit;

namespace {

struct TextCase {
    const char* name;
    std::vector<mpz_class> v;
    std::uint32_t d;
    std::string text;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

mpz_class ten_to(unsigned long e) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), 10, e);
    return p;
}

// Texts written out by hand: v[min(i, d - i)] for i = 0 .. d. An even d has
// one middle entry, an odd d two equal ones side by side.
const TextCase text_cases[] = {
    {"d4", {1, 5, 9}, 4, "[1, 5, 9, 5, 1]"},
    {"d5", {1, 5, 9}, 5, "[1, 5, 9, 9, 5, 1]"},
    {"d0", {1}, 0, "[1]"},
    {"d1", {1}, 1, "[1, 1]"},
    {"d14_K8",
     {1, 174, 3, 4, 5, 6, 7, 80},
     14,
     "[1, 174, 3, 4, 5, 6, 7, 80, 7, 6, 5, 4, 3, 174, 1]"},
    {"d15_K8",
     {1, 174, 3, 4, 5, 6, 7, 80},
     15,
     "[1, 174, 3, 4, 5, 6, 7, 80, 80, 7, 6, 5, 4, 3, 174, 1]"},
    {"many_digits",
     {1, ten_to(60)},
     2,
     "[1, 1000000000000000000000000000000000000000000000000000000000000, 1]"},
};

class NumeratorText : public testing::TestWithParam<TextCase> {};

TEST_P(NumeratorText, DigestIsTheSha256OfTheText) {
    const TextCase& c = GetParam();
    ASSERT_EQ(numerator_text(c.v, c.d), c.text); // the fixture's text builder itself
    // Second route: the whole text hashed in one call.
    EXPECT_EQ(numerator_hash(c.v, c.d), sha256_hex(c.text));
}

INSTANTIATE_TEST_SUITE_P(Table, NumeratorText, testing::ValuesIn(text_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NumeratorHash, MatchesSha256sumOfTheText) {
    // Digests printed by the sha256sum tool for the two texts.
    EXPECT_EQ(numerator_hash({1, 5, 9}, 4),
              "5d3db151cc03ce168d92d520fafbec08f1bda6cb87746ff08fdc0cd13e1d10b9");
    EXPECT_EQ(numerator_hash({1, 5, 9}, 5),
              "d60817dcf230d6c1782e49536b8ef53bda4b8acb8a5ccca6a5f57f784ef235ac");
    // And the tool run now, on the text written to a file.
    ScratchDir dir;
    write_bytes(dir / "text", "[1, 5, 9, 5, 1]");
    const ProcessResult r = run_process({"/usr/bin/sha256sum", dir / "text"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 64), numerator_hash({1, 5, 9}, 4));
}

TEST(NumeratorHash, OddAndEvenDegreeDiffer) {
    const std::vector<mpz_class> v = {1, 174, 3, 4, 5, 6, 7, 80};
    EXPECT_NE(numerator_hash(v, 14), numerator_hash(v, 15));
}

struct FailureCase {
    const char* name;
    std::vector<mpz_class> v;
    std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// Positivity of every entry is tested before the Euler constant.
const FailureCase failure_cases[] = {
    {"constant_2", {2, 5, 9}, "wrong Euler constant"},
    {"constant_0", {0, 5, 9}, "nonpositive Euler coefficient"},
    {"last_negative", {1, 5, -9}, "nonpositive Euler coefficient"},
    {"middle_zero", {1, 0, 9}, "nonpositive Euler coefficient"},
    {"constant_2_and_last_zero", {2, 5, 0}, "nonpositive Euler coefficient"},
};

class NumeratorHashFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(NumeratorHashFailure, FailsBeforeHashing) {
    const FailureCase& c = GetParam();
    EXPECT_EQ(failure_of([&] { numerator_hash(c.v, 4); }), c.message);
}

INSTANTIATE_TEST_SUITE_P(Table, NumeratorHashFailure, testing::ValuesIn(failure_cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
