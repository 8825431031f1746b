#include "stagetally/septet.hpp"

#include "mpz_helpers.hpp"
#include "support/count_reader.hpp"
#include "support/failure.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace stagetally;

struct QuotientCase {
    long N, S, D;
    const char* outcome; // a decimal value or the failure message
};

class Quotient : public testing::TestWithParam<QuotientCase> {};

// Worked values: gcd(6, 4) = 2 leaves D' = 2 and S' = 3.
INSTANTIATE_TEST_SUITE_P(
    Table, Quotient,
    testing::Values(QuotientCase{10, 6, 4, "15"},
                    QuotientCase{9, 6, 4, "inexact cancelled transfer division"},
                    QuotientCase{-2, 6, 4, "nonpositive order count"},
                    QuotientCase{0, 6, 4, "nonpositive order count"}, QuotientCase{35, 1, 7, "5"},
                    QuotientCase{1, 125, 25, "5"}));

TEST_P(Quotient, ValueOrFailure) {
    const auto& c = GetParam();
    const std::string outcome = c.outcome;
    if (std::isdigit(static_cast<unsigned char>(outcome[0])))
        EXPECT_EQ(quotient(c.N, c.S, c.D), mpz_class(outcome));
    else
        EXPECT_FAILS_WITH(quotient(c.N, c.S, c.D), outcome);
}

namespace {
// Septet 0 of alphabet 2 (q = 5): the window T0..T4 and the fixed images.
struct Alphabet2Septet0 {
    const std::uint64_t q = 5;
    const Vector r = vec({4, 3, 2, 1});
    const Vector Br = apply_B(r, q), B2r = apply_B(Br, q);
    const Vector B2ones = apply_B(apply_B(vec({1, 1, 1, 1}), q), q);
    const FixedImages fixed{r, Br, B2r, B2ones};
    std::array<Stage, 5> S;
    const mpz_class P = 15625; // 5^6
    Alphabet2Septet0() {
        S[0] = Stage{vec({1, 2, 3, 4}), 1, {}};
        for (int j = 1; j < 5; ++j)
            S[j] = advance(S[j - 1], q);
    }
};
} // namespace

TEST(Septet, WorkedNumeratorsOfAlphabet2) {
    const Alphabet2Septet0 f;
    EXPECT_EQ(f.Br, vec({30, 40, 35, 20}));
    EXPECT_EQ(f.B2r, vec({330, 510, 490, 295}));
    EXPECT_EQ(f.B2ones, vec({125, 200, 200, 125}));
    EXPECT_EQ((f.S[2].scale * f.S[1].scale) * f.S[0].scale, 25);
    EXPECT_EQ((f.S[3].scale * f.S[2].scale) * f.S[1].scale, 625);
    // Every numerator is count * D' / S' of its row (S' = 1 throughout):
    // D' = 5^4, 5^4, 5, 5, 5^3, 5^3, 5^4 for counts 196 ... 624.
    const auto N = septet_numerators(f.S, f.fixed);
    const std::array<long, 7> expected{196 * 625, 210 * 625, 238 * 5,  286 * 5,
                                       361 * 125, 471 * 125, 624 * 625};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(N[i], expected[i]) << "offset " << i;
}

TEST(Septet, WritesTheFilteredRecordsInOrder) {
    const Alphabet2Septet0 f;
    struct Case {
        std::int32_t effective_start, limit;
        std::vector<std::uint32_t> ns;
    };
    // The worked counts 196 ... 624 for n = 21 ... 27, filtered by the bounds.
    const std::vector<long> counts{196, 210, 238, 286, 361, 471, 624};
    for (const Case& c : {Case{21, 27, {21, 22, 23, 24, 25, 26, 27}}, Case{23, 25, {23, 24, 25}},
                          Case{21, 21, {21}}, Case{28, 40, {}}}) {
        std::ostringstream out;
        std::int32_t records = 5;
        evaluate_septet(septet_numerators(f.S, f.fixed), f.S, f.q, f.P, 21, c.effective_start,
                        c.limit, out, records);
        EXPECT_EQ(records, 5 + static_cast<std::int32_t>(c.ns.size()));
        const auto parsed = parse_count_bytes(count_header(27, 21, 2) + out.str());
        ASSERT_EQ(parsed.records.size(), c.ns.size());
        for (std::size_t i = 0; i < c.ns.size(); ++i) {
            EXPECT_EQ(parsed.records[i].first, c.ns[i]);
            EXPECT_EQ(parsed.records[i].second, counts[c.ns[i] - 21]);
        }
    }
}

// The denominators and scale products are tied to their offsets: offset 2
// (numerator 238 * 5) fails with P in place of P / q, and with the leading
// scale product in place of the trailing one.
TEST(Septet, OffsetsOwnTheirDenominatorsAndScales) {
    const Alphabet2Septet0 f;
    const auto N = septet_numerators(f.S, f.fixed);
    const mpz_class G = 25, H = 625;
    EXPECT_EQ(quotient(N[2], H, f.P / 5), 238);
    EXPECT_FAILS_WITH(quotient(N[2], H, f.P), "inexact cancelled transfer division");
    EXPECT_FAILS_WITH(quotient(N[2], G, f.P / 5), "inexact cancelled transfer division");
}

// A failing quotient stops the septet after the records of earlier offsets:
// a wrong scale on S3 spoils the trailing scale product from offset 2 on.
TEST(Septet, FailureKeepsEarlierRecordsOfTheSeptet) {
    Alphabet2Septet0 f;
    f.S[3].scale = 1;
    std::ostringstream out;
    std::int32_t records = 0;
    EXPECT_FAILS_WITH(
        evaluate_septet(septet_numerators(f.S, f.fixed), f.S, f.q, f.P, 21, 21, 27, out, records),
        "inexact cancelled transfer division");
    EXPECT_EQ(records, 2);
    const auto parsed = parse_count_bytes(count_header(27, 21, 2) + out.str());
    ASSERT_EQ(parsed.records.size(), 2u);
    EXPECT_EQ(parsed.records[1].second, 210);
}
