#include "certmake/q_row.hpp"

#include <gtest/gtest.h>

#include <random>

using certmake::q_coefficients;

namespace {
std::vector<mpz_class> ints(std::initializer_list<long> xs) {
    return std::vector<mpz_class>(xs.begin(), xs.end());
}

std::vector<mpz_class> multiply(const std::vector<mpz_class>& a, const std::vector<mpz_class>& b) {
    std::vector<mpz_class> c(a.size() + b.size() - 1, 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

// The lower half of (1 + x)^(d - 2h) sum_k Q_k (1 + x)^(2k) x^(h - k), by
// plain polynomial products: the forward map that certificates encode.
std::vector<mpz_class> expand_forward(const std::vector<mpz_class>& q, unsigned degree) {
    const std::size_t h = degree / 2;
    std::vector<mpz_class> p(degree + 1, 0);
    for (std::size_t k = 0; k <= h; ++k) {
        std::vector<mpz_class> term{q[k]};
        for (std::size_t i = 0; i < 2 * k + (degree - 2 * h); ++i)
            term = multiply(term, ints({1, 1}));
        for (std::size_t i = 0; i < term.size(); ++i)
            p[i + h - k] += term[i];
    }
    return std::vector<mpz_class>(p.begin(), p.begin() + static_cast<long>(h) + 1);
}
} // namespace

struct QCase {
    unsigned degree;
    std::vector<mpz_class> half, q;
};

class QRow : public testing::TestWithParam<QCase> {};

// Worked certificate examples: Q = (2, 3, 1) expands to (1, 7, 14) at degree 4
// and to (1, 8, 21) at degree 5; (3, 1) to (1, 5) at degree 2; a negative
// middle coefficient (2, -3, 1) to (1, 1, 2); h = 0 leaves the row (1).
INSTANTIATE_TEST_SUITE_P(Table, QRow,
                         testing::Values(QCase{4, ints({1, 7, 14}), ints({2, 3, 1})},
                                         QCase{5, ints({1, 8, 21}), ints({2, 3, 1})},
                                         QCase{2, ints({1, 5}), ints({3, 1})},
                                         QCase{4, ints({1, 1, 2}), ints({2, -3, 1})},
                                         QCase{0, ints({1}), ints({1})},
                                         QCase{1, ints({1}), ints({1})}));

TEST_P(QRow, FromHalfCoefficients) {
    EXPECT_EQ(q_coefficients(GetParam().half, GetParam().degree), GetParam().q);
}

// Random rows of both parities, through the forward product and back.
TEST(QRow, InvertsTheForwardExpansion) {
    std::mt19937_64 rng(2026);
    for (unsigned degree = 0; degree <= 31; ++degree) {
        std::vector<mpz_class> q(degree / 2 + 1);
        for (auto& c : q)
            c = mpz_class(static_cast<long>(rng() % 200001) - 100000) *
                static_cast<long>(rng() % 1000);
        q.back() = 1;
        EXPECT_EQ(q_coefficients(expand_forward(q, degree), degree), q) << "degree " << degree;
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
        EXPECT_EQ(q_coefficients(expand_forward(q, degree), degree), q) << "degree " << degree;
    }
}

// A half of the wrong length has no Q row of that degree.
TEST(QRow, HalfOfTheWrongLengthIsRefused) {
    struct Case {
        unsigned degree;
        std::size_t length;
    };
    for (const Case c : {Case{4, 2}, Case{4, 4}, Case{5, 0}, Case{0, 2}}) {
        std::string message = "(no failure)";
        try {
            q_coefficients(std::vector<mpz_class>(c.length, 1), c.degree);
        } catch (const std::exception& e) {
            message = e.what();
        }
        EXPECT_EQ(message, "inexact Q division") << "degree " << c.degree << " length " << c.length;
    }
}
