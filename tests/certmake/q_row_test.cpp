#include "certmake/q_row.hpp"

#include "reference/palindromic.hpp"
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
