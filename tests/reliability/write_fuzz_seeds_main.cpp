// write_fuzz_seeds stagetally_binary corpus_directory: writes the seed corpora
// of the two fuzz targets (fuzz/corpus/certificate and fuzz/corpus/count_index):
// small real count files and certificates, and every crafted defect of the
// certaudit tests, in the input layouts of fuzz/count_index_check.hpp and
// fuzz/certificate_check.hpp. The output depends only on the files
// stagetally writes, so a second run writes the same seeds.
#include "certaudit/certificate.hpp"
#include "certaudit/count_index.hpp"
#include "certificate_fixture.hpp"
#include "count_index_check.hpp"
#include "reference/alphabets.hpp"
#include "support/count_reader.hpp"
#include "support/process.hpp"
#include "support/scratch.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Count files of alphabets 1 .. K(limit) written by stagetally, start 21.
std::vector<std::string> real_files(const std::string& stagetally, std::uint32_t limit) {
    // The files pass through a scratch directory of this call's own; only their bytes are
    // returned.
    ScratchDir dir;
    std::vector<std::string> files;
    for (std::uint32_t a = 1; a <= reference::slot_count(limit); ++a) {
        // The path follows certaudit's own naming of count files, and the program is told to write
        // there.
        const std::string path = certaudit::filename(dir.path(), a);
        const ProcessResult r =
            run_process({stagetally, std::to_string(limit), "21", std::to_string(a), path});
        // A nonzero exit status ends the whole run through main's handler, so no caller gets a
        // list with a gap in it.
        if (r.status != 0)
            throw std::runtime_error("stagetally failed: " + r.err);
        // Files are appended in increasing alphabet, so alphabet a sits at index a - 1. The
        // callers index by that rule, and directory_input takes its order from it.
        files.push_back(read_bytes(path));
    }
    return files;
}

// The control byte of a range: first_n = 21 + low three bits, last_n =
// first_n + next three bits; 0x40 for the one-file layout.
char control(std::uint32_t first_n, std::uint32_t last_n, bool one_file) {
    // Nothing is masked here: first_n must lie in 21 .. 28 and last_n - first_n in 0 .. 7, or the
    // bits spill into the neighbouring field. The range 23 .. 30 gives 2 | 7 << 3 = 0x3a, and 21
    // .. 28 in the one-file layout gives 0 | 0x38 | 0x40 = 0x78.
    return static_cast<char>((first_n - 21) | (last_n - first_n) << 3 | (one_file ? 0x40 : 0));
}

// The directory layout: the control byte, then the files in alphabet order. No alphabet number is
// stored, so a file's position alone tells which alphabet it stands for.
std::string directory_input(std::uint32_t first_n, std::uint32_t last_n,
                            const std::vector<std::string>& files) {
    std::string input(1, control(first_n, last_n, false));
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The separator goes between files, not after the last. An empty file in the middle
        // therefore shows as two separators in a row, while missing last alphabets simply end the
        // input earlier.
        if (i > 0)
            input += fuzzcheck::count_file_separator;
        input += files[i];
    }
    return input;
}

// The one-file layout: the control byte, one byte holding alphabet - 1, then the file up to the
// end of the input. The alphabet counts from 1; a 0 would wrap round to 0xff, so rows with
// alphabet 0 must not come here.
std::string one_file_input(std::uint32_t first_n, std::uint32_t last_n, std::uint32_t alphabet,
                           const std::string& file) {
    return std::string(1, control(first_n, last_n, true)) + static_cast<char>(alphabet - 1) + file;
}

// The synthetic files of the count index tests: counts 300 a + n.
std::string records(std::uint32_t a, std::uint32_t from, std::uint32_t to) {
    std::string bytes;
    // For alphabet 2 and n = 21 the count is 621. An empty range (from above to) gives no bytes.
    // The bound to must stay below 4294967295, since n <= to would otherwise hold for every n; the
    // largest_limit row builds its two records directly.
    for (std::uint32_t n = from; n <= to; ++n)
        bytes += count_record(n, 300 * a + n);
    return bytes;
}

// A well-formed file whose header and records agree: the records run from the alphabet's effective
// start, which may lie above start, to limit. The defaults match the 21 .. 23 range of most defect
// rows.
std::string good_file(std::uint32_t a, std::uint32_t limit = 23, std::uint32_t start = 21) {
    return count_header(limit, start, a) + records(a, reference::effective_start(start, a), limit);
}

// Requires k <= s.size(): with a larger k the unsigned difference wraps and substr returns the
// whole string.
std::string without_tail(const std::string& s, std::size_t k) {
    return s.substr(0, s.size() - k);
}

// One damaged directory: which file is replaced, by what bytes, and the range of n to check. The
// name becomes the end of the seed's file name, so it must be unique among the rows.
struct Defect {
    const char* name;
    std::uint32_t alphabet; // the file replaced (0: alphabets from 3 on are missing)
    std::string bytes;
    // Both layouts encode this range through control, so its limits on first_n and last_n apply to
    // each row.
    std::uint32_t first_n, last_n;
};

void write_count_seeds(const std::string& stagetally, const std::string& out) {
    fs::create_directories(out);
    // The one-file layout replaces a file of a directory with limit 36.
    const std::vector<std::string> real36 = real_files(stagetally, 36);
    for (std::uint32_t a = 1; a <= real36.size(); ++a)
        write_bytes(out + "/one_real_a" + std::to_string(a),
                    one_file_input(21, 28, a, real36[a - 1]));
    const std::vector<std::string> real23 = real_files(stagetally, 23);
    // The same directory is written for two ranges, so the second one, 22 .. 22, leaves records on
    // both sides of the range.
    write_bytes(out + "/dir_real_21_23", directory_input(21, 23, real23));
    write_bytes(out + "/dir_real_22_22", directory_input(22, 22, real23));
    const std::vector<std::string> real30 = real_files(stagetally, 30);
    write_bytes(out + "/dir_real_23_30", directory_input(23, 30, real30));

    // The undamaged set that each defect row starts from, with alphabet a at index a - 1.
    std::vector<std::string> good;
    for (std::uint32_t a = 1; a <= 9; ++a)
        good.push_back(good_file(a));
    write_bytes(out + "/dir_synthetic_21_23", directory_input(21, 23, good));

    // The largest 32-bit value, 2^32 - 1, for a header whose limit cannot be raised by one without
    // wrapping.
    const std::uint32_t top = 4294967295u;
    // Strings holding zero bytes are given with their length, because a plain literal would end at
    // the first zero. The cuts count from the end of the last record: for alphabet 2 that is n =
    // 23 with count 623, a 4-byte n, a 4-byte length and 2 magnitude bytes. Dropping 1 byte cuts
    // the magnitude; dropping 4 leaves half of the length word.
    const Defect defects[] = {
        {"missing_alphabet_3", 0, "", 21, 23},
        {"empty_file", 3, "", 21, 23},
        {"file_of_23_bytes", 3, good_file(3).substr(0, 23), 21, 23},
        {"wrong_magic", 3, count_header(23, 21, 3, 1, "TQ8COUNX") + records(3, 21, 23), 21, 23},
        {"version_2", 3, count_header(23, 21, 3, 2) + records(3, 21, 23), 21, 23},
        {"copied_under_another_name", 3, good_file(4), 21, 23},
        {"alphabet_1_start_above_first_n", 1, good_file(1, 23, 22), 21, 23},
        {"alphabet_1_limit_below_last_n", 1, good_file(1, 22, 21), 21, 23},
        {"later_file_larger_limit", 5, good_file(5, 24, 21), 21, 23},
        {"later_file_other_start", 5, good_file(5, 23, 20), 21, 23},
        {"header_only", 2, count_header(23, 21, 2), 21, 23},
        {"length_word_cut", 2, without_tail(good_file(2), 4), 21, 23},
        {"magnitude_past_end", 2, without_tail(good_file(2), 1), 21, 23},
        {"skipped_n", 2, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 23, 23), 21, 23},
        {"repeated_n", 2, count_header(23, 21, 2) + records(2, 21, 21) + records(2, 21, 23), 21,
         23},
        {"zero_length", 2,
         count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(0) + records(2, 23, 23), 21,
         23},
        {"leading_zero_byte", 2,
         count_header(23, 21, 2) + records(2, 21, 21) + le32(22) + le32(3) +
             std::string("\0\x02\x6a", 3) + records(2, 23, 23),
         21, 23},
        {"extra_byte", 2, good_file(2) + std::string(1, '\0'), 21, 23},
        {"extra_record_after_limit", 2, good_file(2) + records(2, 24, 24), 21, 23},
        {"defect_below_first_n", 2,
         count_header(23, 21, 2) + le32(21) + le32(0) + records(2, 22, 23), 22, 23},
        {"defect_above_last_n", 2,
         count_header(23, 21, 2) + records(2, 21, 22) + le32(23) + le32(2) +
             std::string("\0\x05", 2),
         21, 22},
        {"largest_limit", 1,
         count_header(top, top - 1, 1) + count_record(top - 1, 5) + count_record(top, 7), 21, 21},
        {"huge_length_word", 2,
         count_header(23, 21, 2) + le32(21) + le32(0xffffffffu) + std::string(4, '\x01'), 21, 23},
    };
    for (const Defect& d : defects) {
        // A fresh copy for each row keeps the damage of one seed out of the next.
        std::vector<std::string> files = good;
        // Alphabet 0 must be handled apart, as d.alphabet - 1 would wrap to an index far outside
        // the vector. Keeping two files leaves alphabets 1 and 2.
        if (d.alphabet == 0)
            files.resize(2);
        else
            files[d.alphabet - 1] = d.bytes;
        write_bytes(out + "/dir_defect_" + d.name, directory_input(d.first_n, d.last_n, files));
        // The same file in the one-file layout, against the limit-36 directory.
        if (d.alphabet != 0)
            write_bytes(out + "/one_defect_" + d.name,
                        one_file_input(d.first_n, d.last_n, d.alphabet, d.bytes));
    }
}

// Compresses through a scratch file and returns the raw gzip bytes, which the callers then store
// whole or damage.
std::string gzip_bytes(const std::string& text) {
    ScratchDir dir;
    write_gzip_file(dir / "text.gz", text);
    return read_bytes(dir / "text.gz");
}

void write_certificate_seeds(const std::string& stagetally, const std::string& out) {
    fs::create_directories(out);
    // Real certificates of n = 21 .. 41 for the counts stagetally writes.
    ScratchDir dir;
    // Both directories must exist, and the counts must be in place, before write_certificates
    // reads the one and fills the other.
    fs::create_directory(dir / "counts");
    fs::create_directory(dir / "certificates");
    // Limit 41 matches the last n asked of write_certificates below.
    const std::vector<std::string> real41 = real_files(stagetally, 41);
    for (std::uint32_t a = 1; a <= real41.size(); ++a)
        write_bytes(certaudit::filename(dir / "counts", a), real41[a - 1]);
    write_certificates(dir / "counts", dir / "certificates", 21, 41);
    for (const std::uint32_t n : {21u, 22u, 40u, 41u}) {
        const std::string path = certaudit::certificate_path(dir / "certificates", n);
        // Each chosen certificate gives two seeds: its text, read under the cap for its n, and the
        // file's bytes as stored.
        write_bytes(out + "/real_" + std::to_string(n), certaudit::certificate_text(path, certaudit::q_text_cap(n)));
        write_bytes(out + "/real_" + std::to_string(n) + "_gz", read_bytes(path));
    }

    // The texts of the certificate reader's tests and their worked rows.
    const std::pair<const char*, std::string> texts[] = {
        {"plain", "[11, 2, 3, 1]"},
        {"white_space_around", " \t[11, 2, 3, 1]\r\n"},
        {"white_space_everywhere", "\n[ 11 ,\t2,\r\n3 , 1 ]\n"},
        {"leading_zero", "[011, 2, 3, 1]"},
        {"negative_coefficient", "[11, 2, -3, 1]"},
        {"minus_zero", "[11, 2, -0, 1]"},
        {"text_after_array", "[11, 2, 3, 1] x"},
        {"second_array", "[11, 2, 3, 1] [1]"},
        {"wrong_n", "[12, 2, 3, 1]"},
        {"too_short", "[11, 2, 3]"},
        {"too_long", "[11, 2, 3, 1, 1]"},
        {"endpoint_2", "[11, 2, 3, 2]"},
        {"q0_zero", "[11, 0, 3, 1]"},
        {"q0_negative", "[11, -5, 1, 1]"},
        {"plus_sign", "[11, +2, 3, 1]"},
        {"empty_element", "[11, 2, , 1]"},
        {"trailing_comma", "[11, 2, 3, 1,]"},
        {"empty_array", "[]"},
        {"nested_array", "[[11, 2, 3, 1]]"},
        {"second_minus", "[11, --2, 3, 1]"},
        {"quoted_integer", "[11, \"2\", 3, 1]"},
        {"minus_alone", "[11, -, 3, 1]"},
        {"ends_after_minus", "[11, 2, 3, -"},
        {"ends_after_comma", "[11, 2, 3, "},
        {"decimal_point", "[11, 2.5, 3, 1]"},
        {"exponent", "[11, 2e1, 3, 1]"},
        {"no_commas", "[11 2 3 1]"},
        {"ends_after_integer", "[11, 2, 3, 1"},
        {"empty_text", ""},
        {"white_space_only", " \t\r\n"},
        {"object", "{\"q\": [11, 2, 3, 1]}"},
        {"bare_integer", "11"},
        {"worked_12", "[12, 2, 3, 1]"},
        {"worked_9", "[9, 3, 1]"},
        {"worked_7", "[7, 1]"},
        {"worked_8", "[8, 1]"},
        {"worked_21", "[21, 1, 0, 0, 0, 0, 0, 0, 1]"},
        {"big_integers", "[21, -0, 007, -12345678901234567890123]"},
    };
    for (const auto& [name, text] : texts)
        write_bytes(out + "/text_" + name, text);
    // The same array as text_plain, so that one text is present both bare and compressed.
    write_bytes(out + "/text_plain_gz", gzip_bytes("[11, 2, 3, 1]"));

    // Damaged compressed files, as in the reader's tests.
    std::string long_text = "[11";
    // The finished text has 3 + 2000 * 3 + 10 = 6013 characters.
    for (int k = 0; k < 2000; ++k)
        long_text += ", 0";
    long_text += ", 2, 3, 1]";
    const std::string good = gzip_bytes(long_text);
    std::string bad_crc = good;
    // A gzip file ends in eight bytes, the CRC-32 and then the length, so this is the first CRC
    // byte. An exclusive or with a nonzero value is certain to change it, while the compressed
    // data and the length stay intact.
    bad_crc[bad_crc.size() - 8] = static_cast<char>(bad_crc[bad_crc.size() - 8] ^ 0x55);
    write_bytes(out + "/gz_bad_crc", bad_crc);
    write_bytes(out + "/gz_reserved_block",
                std::string("\x1f\x8b\x08\0\0\0\0\0\0\x03\x07\0\0\0", 14));
    write_bytes(out + "/gz_cut_in_half", good.substr(0, good.size() / 2));
    // A gzip header takes at least ten bytes, so six end inside it.
    write_bytes(out + "/gz_cut_header", good.substr(0, 6));
    // Texts just inside and just past the reader's cap for n = 21, which the
    // fuzz check reads with: white space before a worked row.
    const std::string row21 = "[21, 1, 0, 0, 0, 0, 0, 0, 1]";
    // The row has 28 characters, so cap21 - 28 spaces make a text of exactly cap21 characters, and
    // one more space makes cap21 + 1. The cap must be at least the row's length, or the
    // subtraction wraps.
    const std::size_t cap21 = certaudit::q_text_cap(21);
    write_bytes(out + "/gz_at_cap", gzip_bytes(std::string(cap21 - row21.size(), ' ') + row21));
    write_bytes(out + "/gz_past_cap",
                gzip_bytes(std::string(cap21 - row21.size() + 1, ' ') + row21));
    // Only the CRC and length are removed; the compressed data before them is complete.
    write_bytes(out + "/gz_no_trailer", good.substr(0, good.size() - 8));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: write_fuzz_seeds stagetally_binary corpus_directory\n";
        return 2;
    }
    // Exit status 2 means wrong usage and 1 a failure while writing. Seeds written before a
    // failure stay on disk, and the certificate seeds are not begun if the count seeds fail.
    try {
        write_count_seeds(argv[1], std::string(argv[2]) + "/count_index");
        write_certificate_seeds(argv[1], std::string(argv[2]) + "/certificate");
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "ERROR: " << e.what() << "\n";
        return 1;
    }
}
