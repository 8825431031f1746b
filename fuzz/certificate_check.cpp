#include "certificate_check.hpp"

#include "certaudit/certificate.hpp"
#include "finding.hpp"
#include "reference/gz_interface_text.hpp"
#include "reference/palindromic.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzzcheck {

namespace {

using Half = std::vector<mpz_class>;

// The n tried for every text that parses: the worked sizes h = 0, 1, 2 with
// both parities of the degree, and the degrees of the first n of a real run.
constexpr std::array<std::uint32_t, 9> tried_n = {7, 8, 9, 11, 12, 21, 22, 40, 41};

bool is_text_message(const std::string& m) {
    static const std::array<const char*, 7> messages = {
        "Q array opening", "Q integer syntax",     "Q integer parse", "Q truncated array",
        "Q comma",         "Q degree or endpoint", "Q row identity"};
    return std::find(messages.begin(), messages.end(), m) != messages.end();
}

bool is_gzip_message(const std::string& m) {
    return m == "Q gzip read failure" || m == "Q gzip close failure";
}

std::string shown(const std::string& text) {
    return "\"" + text.substr(0, 200) + (text.size() > 200 ? "...\"" : "\"");
}

// The reader's outcome for one n, checked against the row parsed alone.
void check_for_n(const std::string& text, const std::vector<mpz_class>& row, std::uint32_t n) {
    const std::uint32_t degree = n - 7;
    const std::size_t h = degree / 2;
    std::optional<Half> half;
    std::string failure;
    try {
        half = certaudit::half_coefficients(text, n, degree);
    } catch (const std::runtime_error& e) {
        failure = e.what();
    } catch (const std::exception& e) {
        throw Finding("unexpected exception \"" + std::string(e.what()) +
                      "\" for n=" + std::to_string(n) + " on " + shown(text));
    }
    const bool shaped = row[0] == n && row.size() == h + 2 && row.back() == 1 && sgn(row[1]) > 0;
    // Within the bound: every Q coefficient below 2^bits in magnitude.
    bool bounded = true;
    if (shaped) {
        mpz_class limit;
        mpz_ui_pow_ui(limit.get_mpz_t(), 2, certaudit::q_coefficient_bits(n));
        for (std::size_t k = 1; k < row.size(); ++k)
            bounded = bounded && abs(row[k]) < limit;
    }
    const bool acceptable = shaped && bounded;
    if (!half) {
        const std::string expected = row[0] != n ? "Q row identity"
                                     : !shaped   ? "Q degree or endpoint"
                                                 : "Q coefficient too large";
        if (acceptable || failure != expected)
            throw Finding("n=" + std::to_string(n) + " failed with \"" + failure + "\", expected " +
                          (acceptable ? "success" : expected) + " on " + shown(text));
        return;
    }
    if (!acceptable)
        throw Finding("row accepted for n=" + std::to_string(n) +
                      " against its checks: " + shown(text));
    if (half->size() != h + 1 || (*half)[0] != 1)
        throw Finding("half coefficients of wrong length or first entry for n=" +
                      std::to_string(n) + " on " + shown(text));
    // The palindromic polynomial summed directly from its closed form.
    if (*half != reference::palindromic_half(std::span(row).subspan(1), degree))
        throw Finding("expansion differs from the direct sum for n=" + std::to_string(n) + " on " +
                      shown(text));
}

void check_text(const std::string& text) {
    std::vector<mpz_class> row;
    try {
        row = certaudit::parse_q_row(text);
    } catch (const std::runtime_error& e) {
        if (!is_text_message(e.what()) || std::string(e.what()) == "Q degree or endpoint")
            throw Finding("parse failed with \"" + std::string(e.what()) + "\" on " + shown(text));
        return;
    } catch (const std::exception& e) {
        throw Finding("parse threw \"" + std::string(e.what()) + "\" on " + shown(text));
    }
    if (row.empty())
        throw Finding("parse accepted an empty row: " + shown(text));
    // The canonical spelling of the row parses back to the same row.
    std::string canonical = "[";
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0)
            canonical += ',';
        canonical += row[i].get_str();
    }
    canonical += "]";
    if (certaudit::parse_q_row(canonical) != row)
        throw Finding("row does not survive its canonical spelling: " + shown(text));

    std::vector<std::uint32_t> ns(tried_n.begin(), tried_n.end());
    // The text's own n as well, when it is small enough to expand quickly.
    if (row[0] >= 7 && row[0] <= 300 &&
        std::find(ns.begin(), ns.end(), row[0].get_ui()) == ns.end())
        ns.push_back(static_cast<std::uint32_t>(row[0].get_ui()));
    for (const std::uint32_t n : ns)
        check_for_n(text, row, n);
}

// The bytes as a file read through the gz interface, as certaudit reads a
// certificate; an anonymous in-memory file stands for it.
void check_gzip(const std::string& bytes) {
    const int fd = ::memfd_create("certificate", MFD_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("memfd_create failed");
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (got <= 0) {
            ::close(fd);
            throw std::runtime_error("memfd write failed");
        }
        written += static_cast<std::size_t>(got);
    }
    // Read once with the cap of the smallest n, which a short input can
    // exceed, and once without a cap to see whether it had to.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const std::size_t cap = certaudit::q_text_cap(21);
    std::string text, whole;
    std::string failure, whole_failure;
    try {
        try {
            text = certaudit::certificate_text(path, cap);
        } catch (const std::runtime_error& e) {
            failure = e.what();
        }
        try {
            whole = certaudit::certificate_text(path, std::numeric_limits<std::size_t>::max());
        } catch (const std::runtime_error& e) {
            whole_failure = e.what();
        }
    } catch (const std::exception& e) {
        ::close(fd);
        throw Finding("gz read threw \"" + std::string(e.what()) + "\"");
    }
    // What ISA-L inflates whole, the gz interface reads the same and without
    // error, so that certaudit's outcome does not depend on which one read.
    if (const std::optional<std::string> inflated =
            certaudit::single_member_text(bytes, std::numeric_limits<std::size_t>::max())) {
        const std::optional<std::string> by_gz =
            reference::gz_interface_text(path, inflated->size());
        if (!by_gz || *by_gz != *inflated) {
            ::close(fd);
            throw Finding("ISA-L inflated a member of " + std::to_string(inflated->size()) +
                          " bytes that the gz interface reads otherwise");
        }
    }
    ::close(fd);
    if (failure == "Q text too large") {
        if (whole_failure.empty() && whole.size() <= cap)
            throw Finding("a text of " + std::to_string(whole.size()) +
                          " bytes was refused as too large for a cap of " + std::to_string(cap));
        return;
    }
    if (!failure.empty()) {
        if (!is_gzip_message(failure))
            throw Finding("gz read failed with \"" + failure + "\"");
        return;
    }
    if (!whole_failure.empty() || whole != text)
        throw Finding("the capped read differs from the whole text");
    check_text(text);
}

} // namespace

void check_certificate_input(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    check_text(bytes);
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b)
        check_gzip(bytes);
}

} // namespace fuzzcheck
