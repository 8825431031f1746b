/*
 * Checks the exact division of big integers and the binary writers against results known
 * beforehand. Tables drive divide and emit: failure_of turns the outcome of a division into text,
 * so success and each kind of failure are compared in the same way. The writers put their bytes
 * into string streams, which are compared with hand-written images and, for large values, with the
 * encoder of the test support. A last test gives them a stream that has already failed.
 */
#include "fixtures.hpp"

#include "plaintally/division.hpp"
#include "plaintally/writers.hpp"
#include "support/count_reader.hpp"

#include <gtest/gtest.h>

#include <sstream>

using namespace plaintally_test;
using plaintally::divide;
using plaintally::emit;
using plaintally::word;

namespace {

// mpz_ui_pow_ui writes straight into the number that p owns, so there is nothing to release by
// hand.
mpz_class power(unsigned long base, unsigned long exponent) {
    mpz_class p;
    mpz_ui_pow_ui(p.get_mpz_t(), base, exponent);
    return p;
}

// A row that fails carries quotient 0 as a filler, which the test does not read.
struct DivideCase {
    const char* what;
    mpz_class numerator, denominator;
    mpz_class quotient;   // when it succeeds
    std::string failure;  // no_failure when it succeeds
};

class Divide : public ::testing::TestWithParam<DivideCase> {};

TEST_P(Divide, QuotientOrFailure) {
    const DivideCase& c = GetParam();
    mpz_class got;
    // The failure text shows which check came first. -13/4 is both inexact and negative and must
    // report inexact; 0/0 counts as exact and is then refused as nonpositive.
    EXPECT_EQ(failure_of([&] { got = divide(c.numerator, c.denominator); }), c.failure) << c.what;
    if (c.failure == no_failure) {
        EXPECT_EQ(got, c.quotient) << c.what;
    }
}

// The worked divisions, GMP's rule that zero divides only zero, and span
// powers as large as the driver's (values built so the quotient is known).
INSTANTIATE_TEST_SUITE_P(
    Worked, Divide,
    ::testing::Values(
        DivideCase{"12/4", 12, 4, 3, no_failure},
        DivideCase{"12/5", 12, 5, 0, "inexact raw transfer"},
        DivideCase{"-12/4", -12, 4, 0, "nonpositive replay count"},
        DivideCase{"0/4", 0, 4, 0, "nonpositive replay count"},
        DivideCase{"-13/4 is inexact before it is negative", -13, 4, 0, "inexact raw transfer"},
        DivideCase{"0/0", 0, 0, 0, "nonpositive replay count"},
        DivideCase{"5/0", 5, 0, 0, "inexact raw transfer"},
        DivideCase{"q^300 * 625 / q^300", power(503, 300) * 625, power(503, 300), 625, no_failure},
        DivideCase{"(q^300 + 1) / q^300", power(503, 300) + 1, power(503, 300), 0,
                   "inexact raw transfer"},
        DivideCase{"negative denominator", -12, -4, 3, no_failure}));

std::string bytes_of_word(std::uint32_t value) {
    std::ostringstream out;
    word(out, value);
    return out.str();
}

std::string bytes_of_record(std::uint32_t n, const mpz_class& value) {
    std::ostringstream out;
    emit(out, n, value);
    return out.str();
}

TEST(Word, WritesLeastSignificantByteFirst) {
    // The length is given because the literal holds zero bytes, at which a plain C string would
    // end.
    EXPECT_EQ(bytes_of_word(1), std::string("\x01\x00\x00\x00", 4));
    EXPECT_EQ(bytes_of_word(0x12345678u), std::string("\x78\x56\x34\x12", 4));
    EXPECT_EQ(bytes_of_word(0xFFFFFFFFu), std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_EQ(bytes_of_word(0), std::string(4, '\0'));
}

// bytes is the whole record: 4 bytes of n, 4 of length, then the magnitude. 300 is 0x012C, so its
// length is 2 and its record 10 bytes.
struct EmitCase {
    const char* what;
    std::uint32_t n;
    mpz_class value;
    std::string bytes;
};

class Emit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(Emit, WritesTheRecordBytes) {
    const EmitCase& c = GetParam();
    EXPECT_EQ(bytes_of_record(c.n, c.value), c.bytes) << c.what;
}

// Byte images written out by hand from the record layout (n, length, then
// big-endian magnitude), including the worked record of 1000 at n = 21.
INSTANTIATE_TEST_SUITE_P(
    Worked, Emit,
    ::testing::Values(
        EmitCase{"1000 at 21", 21, 1000, std::string("\x15\0\0\0\x02\0\0\0\x03\xE8", 10)},
        EmitCase{"1", 7, 1, std::string("\x07\0\0\0\x01\0\0\0\x01", 9)},
        EmitCase{"255", 7, 255, std::string("\x07\0\0\0\x01\0\0\0\xFF", 9)},
        EmitCase{"256", 7, 256, std::string("\x07\0\0\0\x02\0\0\0\x01\x00", 10)},
        EmitCase{"300", 21, 300, std::string("\x15\0\0\0\x02\0\0\0\x01\x2C", 10)},
        EmitCase{"zero: length 0 and no byte", 9, 0, std::string("\x09\0\0\0\0\0\0\0", 8)},
        EmitCase{"sign dropped", 21, -300, std::string("\x15\0\0\0\x02\0\0\0\x01\x2C", 10)},
        EmitCase{"n above 2^24", 0x01020304u, 2,
                 std::string("\x04\x03\x02\x01\x01\0\0\0\x02", 9)}));

TEST(Emit, AgreesWithAnIndependentEncoderOnLargeValues) {
    // Second route: the test support's digit-by-digit encoder.
    mpz_class value = 1;
    // Each round shifts in 37 more bits, so the value grows from 38 bits to 1222, or 153 bytes. As
    // 37 is odd, the bit lengths take every remainder modulo 8, and the leading byte is met with
    // each possible number of used bits.
    for (int bits = 1; bits <= 1200; bits += 37) {
        value = (value << 37) + bits;
        EXPECT_EQ(bytes_of_record(static_cast<std::uint32_t>(bits), value),
                  count_record(static_cast<std::uint32_t>(bits), value))
            << bits;
    }
}

TEST(Writers, ReportNothingAndLeaveFailuresInTheStream) {
    std::ostringstream out;
    // A stream with badbit set takes no more output. Both writers must return normally and leave
    // the bit as it is, so that a caller can test the stream once after many writes.
    out.setstate(std::ios::badbit);
    word(out, 5);
    emit(out, 21, 1000);
    EXPECT_TRUE(out.fail());
    EXPECT_EQ(out.str(), "");
}

} // namespace
