#include "certmake/q_row.hpp"

#include "reference/palindromic.hpp"
#include "support/digit_row_copies.hpp"
#include "support/failure.hpp"
#include "support/vectors.hpp"

#include <gtest/gtest.h>

#include <random>

using certmake::q_coefficients;

struct QCase {
    unsigned degree;
    std::vector<mpz_class> half, q;
};

class QRow : public testing::TestWithParam<QCase> {};

// Worked certificate examples: Q = (2, 3, 1) expands to (1, 7, 14) at degree 4
// and to (1, 8, 21) at degree 5; (3, 1) to (1, 5) at degree 2; a negative
// middle coefficient (2, -3, 1) to (1, 1, 2); h = 0 leaves the row (1).
INSTANTIATE_TEST_SUITE_P(Table, QRow,
                         testing::Values(QCase{4, vec({1, 7, 14}), vec({2, 3, 1})},
                                         QCase{5, vec({1, 8, 21}), vec({2, 3, 1})},
                                         QCase{2, vec({1, 5}), vec({3, 1})},
                                         QCase{4, vec({1, 1, 2}), vec({2, -3, 1})},
                                         QCase{0, vec({1}), vec({1})},
                                         QCase{1, vec({1}), vec({1})}));

TEST_P(QRow, FromHalfCoefficients) {
    EXPECT_EQ(q_coefficients(GetParam().half, GetParam().degree), GetParam().q);
}

// Random rows of both parities, through the palindromic expansion and back.
TEST(QRow, InvertsTheForwardExpansion) {
    std::mt19937_64 rng(2026);
    for (unsigned degree = 0; degree <= 31; ++degree) {
        std::vector<mpz_class> q(degree / 2 + 1);
        for (auto& c : q)
            c = mpz_class(static_cast<long>(rng() % 200001) - 100000) *
                static_cast<long>(rng() % 1000);
        q.back() = 1;
        EXPECT_EQ(q_coefficients(reference::palindromic_half(q, degree), degree), q)
            << "degree " << degree;
    }
}

// Rows as long and as wide as real certificates' (n up to about 120: a
// hundred coefficients of about a thousand bits), of either sign.
TEST(QRow, InvertsLongRowsOfWideCoefficients) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(2026);
    for (unsigned degree : {100u, 113u}) {
        std::vector<mpz_class> q(degree / 2 + 1);
        for (std::size_t k = 0; k < q.size(); ++k)
            q[k] = k % 3 == 1 ? mpz_class(-random.get_z_bits(1000)) : random.get_z_bits(1000);
        q.back() = 1;
        EXPECT_EQ(q_coefficients(reference::palindromic_half(q, degree), degree), q)
            << "degree " << degree;
    }
}

// A half of the wrong length has no Q row of that degree.
TEST(QRow, HalfOfTheWrongLengthIsRefused) {
    struct Case {
        unsigned degree;
        std::size_t length;
    };
    for (const Case c : {Case{4, 2}, Case{4, 4}, Case{5, 0}, Case{0, 2}}) {
        EXPECT_EQ(
            failure_of([&] { q_coefficients(std::vector<mpz_class>(c.length, 1), c.degree); }),
            "inexact Q division")
            << "degree " << c.degree << " length " << c.length;
    }
}

// Every copy of the column peel's loops that this CPU runs, on rows long
// enough for several sweeps of steps and for the running sums' carries, of
// lengths on both sides of a whole number of sweeps; second route: the
// forward expansion of the fixture.
TEST(QRow, EveryCopyInvertsLongWideRows) {
    gmp_randclass random(gmp_randinit_default);
    random.seed(77);
    const struct {
        unsigned degree;
        unsigned long bits;
    } cases[] = {{30, 49}, {33, 50}, {64, 300}, {65, 64}, {130, 2000}, {301, 1000}, {400, 3000}};
    for (const auto& c : cases) {
        std::vector<mpz_class> q(c.degree / 2 + 1);
        for (std::size_t k = 0; k < q.size(); ++k)
            q[k] = k % 3 == 1 ? mpz_class(-random.get_z_bits(c.bits)) : random.get_z_bits(c.bits);
        q.back() = 1;
        const std::vector<mpz_class> half = reference::palindromic_half(q, c.degree);
        for (const certaudit::DigitRowCopy copy : runnable_digit_row_copies())
            EXPECT_EQ(q_coefficients(half, c.degree, copy), q)
                << "degree " << c.degree << ", " << c.bits << " bits, copy "
                << static_cast<int>(copy);
    }
}

// Q = (t - 2)^h expands to P = (1 + x^2)^h, whose coefficients binom(h, k)
// stay below 2^h, while Q's binom(h, k) 2^(h - k) reach about 3^h / sqrt(h):
// 0.58 h bits wider. At h = 1000 the Q row is some 580 bits wider than P,
// more than the digit columns hold above P's width: the peel must notice
// and still give Q exactly. (h = 20 stays within the columns.)
TEST(QRow, RowsMuchWiderThanTheirExpansionComeOutExact) {
    for (const unsigned degree : {40u, 2000u, 2001u}) {
        const std::size_t h = degree / 2;
        std::vector<mpz_class> q(h + 1);
        for (std::size_t k = 0; k <= h; ++k) {
            mpz_class binomial;
            mpz_bin_uiui(binomial.get_mpz_t(), h, k);
            q[k] = (binomial << (h - k)) * ((h - k) % 2 == 0 ? 1 : -1);
        }
        const std::vector<mpz_class> half = reference::palindromic_half(q, degree);
        for (const certaudit::DigitRowCopy copy : runnable_digit_row_copies())
            EXPECT_EQ(q_coefficients(half, degree, copy), q)
                << "degree " << degree << ", copy " << static_cast<int>(copy);
    }
}

// Rows whose every 50-bit digit is as large as a balanced digit gets, with
// the sign alternating from entry to entry: each series division by 1 + x
// then adds up the digits of its input at full size in every lane, so the
// running sums between two carry moves reach the largest values the peel's
// bound allows for. Any lower half is that of exactly one Q row (each Q
// term enters its own coefficient with factor 1), so the second route is
// the forward expansion of what came out. Lengths from a single sweep to
// several, around the runs between carry moves; widths of one digit group
// and of several.
TEST(QRow, RowsOfLargestDigitsAlternatingInSignComeBackThroughTheExpansion) {
    for (const unsigned digits : {3u, 9u}) {
        mpz_class largest = 0;
        for (unsigned k = 0; k < digits; ++k)
            largest = (largest << 50) + ((mpz_class(1) << 49) - 1);
        for (const unsigned degree : {6u, 16u, 17u, 24u, 34u, 50u, 51u}) {
            std::vector<mpz_class> half(degree / 2 + 1);
            for (std::size_t i = 0; i < half.size(); ++i)
                half[i] = i % 2 == 0 ? largest : mpz_class(-largest);
            for (const certaudit::DigitRowCopy copy : runnable_digit_row_copies()) {
                const std::vector<mpz_class> q = q_coefficients(half, degree, copy);
                EXPECT_EQ(reference::palindromic_half(q, degree), half)
                    << digits << " digits, degree " << degree << ", copy "
                    << static_cast<int>(copy);
            }
        }
    }
}
