/*
 * Checks the byte encoding of count files in memory, writing to string streams and comparing with
 * images spelled out by hand. The word writer comes first, since a record starts with two such
 * words, n and the byte length. Small records are compared byte for byte, and a value of many
 * limbs is decoded again.
 */
#include "stagetally/count_file.hpp"

#include <gtest/gtest.h>

#include <sstream>

using stagetally::record;
using stagetally::u32;

namespace {
// Takes ints because a braced 0xFF would be a narrowing error where char is signed.
std::string bytes_of(std::initializer_list<int> xs) {
    std::string s;
    for (int x : xs)
        s.push_back(static_cast<char>(x));
    return s;
}
} // namespace

TEST(CountWords, LittleEndianWhateverTheMachine) {
    std::ostringstream out;
    u32(out, 1);
    u32(out, 0x0A0B0C0D);
    u32(out, 0xFFFFFFFFu);
    EXPECT_EQ(out.str(), bytes_of({1, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The value is decimal text so that it may exceed a machine word: 4294967296 is 2^32 and needs
// five bytes, 1 then four zeros.
struct RecordCase {
    unsigned n;
    const char* value;
    std::string bytes;
};

class RecordEncoding : public testing::TestWithParam<RecordCase> {};

// The byte images follow from the record layout: n, byte length, then the
// magnitude most significant byte first with no leading zero byte.
INSTANTIATE_TEST_SUITE_P(
    Table, RecordEncoding,
    testing::Values(RecordCase{21, "1", bytes_of({21, 0, 0, 0, 1, 0, 0, 0, 0x01})},
                    RecordCase{22, "255", bytes_of({22, 0, 0, 0, 1, 0, 0, 0, 0xFF})},
                    RecordCase{23, "256", bytes_of({23, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x00})},
                    RecordCase{21, "300", bytes_of({0x15, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x2C})},
                    RecordCase{300, "4294967296",
                               bytes_of({0x2C, 1, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0})}));

TEST_P(RecordEncoding, Bytes) {
    std::ostringstream out;
    record(out, GetParam().n, mpz_class(GetParam().value));
    EXPECT_EQ(out.str(), GetParam().bytes);
}

TEST(RecordEncoding, LargeValueRoundTrips) {
    const mpz_class v("123456789012345678901234567890123456789012345678901234567890");
    std::ostringstream out;
    record(out, 99, v);
    const std::string b = out.str();
    // The shift binds tighter than the or, giving b[4] + 256*b[5]; this value has 197 bits, so len
    // is 25.
    const std::size_t len = static_cast<unsigned char>(b[4]) | static_cast<unsigned char>(b[5])
                                                                   << 8;
    ASSERT_EQ(b.size(), 8 + len);
    EXPECT_EQ(len, (mpz_sizeinbase(v.get_mpz_t(), 2) + 7) / 8);
    mpz_class back = 0;
    for (std::size_t i = 8; i < b.size(); ++i)
        back = back * 256 + static_cast<unsigned char>(b[i]);
    EXPECT_EQ(back, v);
    EXPECT_NE(b[8], 0);
}
