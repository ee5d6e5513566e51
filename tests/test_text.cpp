/*
 * Holds the text and number helpers to the C library's results: tokens against strtok, parsed
 * numbers against strtol and strtod, formatted ones against snprintf. The larger tests start from
 * hand-picked edge cases and go on to thousands of random inputs. The random generators have fixed
 * seeds, so a failure comes back on the next run with the same input. Two small helpers, one
 * collecting tokens and one printing with a fixed number of decimals, serve several tests, and the
 * tests share no state of their own.
 */
#include "fixed_point.hpp"
#include "kernels.hpp"
#include "table_number.hpp"
#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace quelmar;

namespace {
// Runs the tokenizer to its end and copies each token into a string, so the result can be compared
// whole and does not depend on the line it was cut from.
std::vector<std::string> tokens(std::string_view s, const Delims& d) {
    std::vector<std::string> v;
    Tokenizer t(s, d);
    std::string_view tok;
    while (t.next(tok)) v.emplace_back(tok);
    return v;
}

// The buffer holds any double at the precisions used here: the largest takes a sign, 309 digits, a
// point and 9 decimals, 321 bytes with the terminator.
std::string printf_fixed(double v, int prec) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.*f", prec, v);
    return buf;
}
}  // namespace

TEST(Text, TokensSplitLikeStrtok) {
    // A run such as " , " is one gap and yields no empty token; separators at either end of the
    // line vanish too.
    EXPECT_EQ(tokens("  ACGT , ACCT , 0.87\t(g)\r", kPairDelims),
              (std::vector<std::string>{"ACGT", "ACCT", "0.87", "(g)"}));
    // Separators alone give no token at all, not one empty token.
    EXPECT_EQ(tokens(",,,", kSelectionDelims), std::vector<std::string>{});
    // A space is no separator in this set, so it stays inside "IND: Patient" and at the end of "17
    // "; only the '#' and the '\r' are cut away.
    EXPECT_EQ(tokens("IND: Patient#17 \r", kIdentifierDelims),
              (std::vector<std::string>{"IND: Patient", "17 "}));
    std::string_view second;
    // "IND: " is the first token here, so the second is "Patient" and not the number. The two
    // failing lines below have a single token each: one has nothing after its '#', the other has
    // no '#'.
    EXPECT_TRUE(second_token("IND: #Patient#17", kIdentifierDelims, second));
    EXPECT_EQ(second, "Patient");
    EXPECT_FALSE(second_token("IND: Patient#", kIdentifierDelims, second));
    EXPECT_FALSE(second_token("IND 17", kIdentifierDelims, second));
}

TEST(Text, TokensMatchStrtokOnRandomLines) {
    // Bytes just below and above the separators, high bytes and long runs cross the
    // sixteen-byte scan in every alignment.
    const std::string alphabet = std::string(" ,\t\r!\"#$+-.0ACGTI\x80\xff") + '\x01';
    std::mt19937 rng(7);
    for (int round = 0; round < 5000; ++round) {
        std::string line;
        // Lengths run from 0 to 69, so there are empty lines, lines shorter than one sixteen-byte
        // block, and lines of up to four blocks with a tail of five.
        const int len = static_cast<int>(rng() % 70);
        for (int i = 0; i < len; ++i)
            line += (rng() % 4 == 0) ? alphabet[rng() % alphabet.size()] : "ACGT"[rng() % 4];
        for (const char* delims : {" \r,\t\n", "#\n\r\t"}) {
            // strtok writes terminators into its argument, so it works on a copy and the line
            // stays whole for the tokenizer and the failure message. The alphabet has no zero
            // byte, which would end strtok's scan early.
            std::vector<std::string> expected;
            std::string copy = line;
            for (char* t = std::strtok(copy.data(), delims); t; t = std::strtok(nullptr, delims))
                expected.emplace_back(t);
            ASSERT_EQ(tokens(line, Delims(delims)), expected) << line;
        }
    }
}

TEST(Text, Contains) {
    EXPECT_TRUE(contains("x Patient#1", "Patient#"));
    EXPECT_TRUE(contains("IND", "IND"));
    EXPECT_FALSE(contains("IN", "IND"));
    // The next two lines test a partial match: "INIDN" begins like "IND" but never completes it,
    // while "ININD" fails at its third letter and matches from that same letter on.
    EXPECT_FALSE(contains("INIDN", "IND"));
    EXPECT_TRUE(contains("ININD", "IND"));
    EXPECT_FALSE(contains("Patient 1", "Patient#"));
}

TEST(Text, NumbersConvertLikeTheCLibrary) {
    const char* ints[] = {
        "0",  "7",  "123456789", "1234567890", "2147483647",  "2147483648",   "-5",   "+5",
        " 5", "5x", "x5",        "",           "99999999999", "-99999999999", "0x1A", "00012"};
    // The cast fixes what happens beyond int: where long has 64 bits, "2147483648" becomes
    // -2147483648 and "99999999999" keeps its low 32 bits, 1215752191. Base 10 makes "0x1A" stop
    // at the x and give 0, and "00012" give 12, not an octal number.
    for (const char* s : ints)
        EXPECT_EQ(atoi_like(s), static_cast<int>(std::strtol(s, nullptr, 10))) << s;
    const char* reals[] = {"0.8731",
                           "1",
                           ".5",
                           "5.",
                           "0",
                           "0.1",
                           "0.30000000000000004",
                           "123456789012345678901234567890",
                           "-0.5",
                           "+0.5",
                           "1e-3",
                           "1E5",
                           "1e999",
                           "-1e999",
                           "nan",
                           "NAN",
                           "-nan",
                           "inf",
                           "Infinity",
                           "0x1p-2",
                           "0.5abc",
                           "abc",
                           "",
                           ".",
                           " 0.7",
                           "4.9406564584124654e-324",
                           "2.2250738585072011e-308",
                           "0.1000000000000000055511151231257827"};
    for (const char* s : reals) {
        const double a = atof_like(s);
        const double b = std::strtod(s, nullptr);
        // A NaN need only be a NaN, as its sign and payload bits may differ. Everything else is
        // compared bit by bit, which is stricter than ==, for which 0 and -0 are equal.
        if (std::isnan(b))
            EXPECT_TRUE(std::isnan(a)) << s;
        else
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << s << " " << a << " " << b;
    }
    std::mt19937_64 rng(1);
    for (int i = 0; i < 20000; ++i) {
        char buf[64];
        // Prints a 53-bit integer divided by up to 2^69 with 0 to 18 decimals. The longest text
        // has 16 digits, a point and 18 decimals, so it fits the buffer and is never cut.
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 19),
                      std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 70)));
        ASSERT_EQ(atof_like(buf), std::strtod(buf, nullptr)) << buf;
    }
}

TEST(Text, FixedAndGeneralFormattingMatchPrintf) {
    // 0.125 and 0.375 are exact in binary, so at two decimals they are true ties and go to the
    // even digit: 0.12 and 0.38. 2.675 only looks like a tie: its double lies just below, so it
    // prints 2.67.
    std::vector<double> values = {0,
                                  -0.0,
                                  0.125,
                                  0.375,
                                  0.005,
                                  0.0005,
                                  0.8735,
                                  1.0005,
                                  2.675,
                                  1e16,
                                  1e17,
                                  1e300,
                                  -1e300,
                                  5e-324,
                                  0.999999,
                                  0.9995,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  -0.001,
                                  -0.005,
                                  -0.015,
                                  0.0049999999999999999,
                                  1023.9995,
                                  1073741823.995,
                                  1073741824.005,
                                  2.5e-308,
                                  1.5,
                                  2.5,
                                  999999.5,  // where %g turns to exponents, and rounds there
                                  999999.4,
                                  9999995,
                                  0.0001,
                                  0.000099999995,
                                  1e-5,
                                  123456.5,
                                  1.0 / 3};
    std::mt19937_64 rng(2);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), -53 + static_cast<int>(rng() % 8)));
        values.push_back((rng() % 100000) / 8000.0);  // many exact halves and quarters
        // Random bits taken as a double reach all magnitudes and both signs, with subnormals,
        // infinities and NaNs possible, which the scaled values above cannot give.
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    for (double v : values)
        for (int prec : {0, 1, 2, 3, 6, 9}) {
            std::string s;
            append_fixed(s, v, prec);
            ASSERT_EQ(s, printf_fixed(v, prec)) << v;
        }
    for (double v : values) {
        std::string s;
        append_general(s, v);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%.6g", v);
        ASSERT_EQ(s, expected) << v;
    }
}

// The tables' %.6g takes its own path for the common numbers: where the digits round to the next
// power of ten and where the exponent is guessed must still give printf's bytes; the texts
// remembered from one call to the next must be those of the value and the form asked.
TEST(Text, TableNumbersMatchPrintfGeneral) {
    // Six digits make 123456.5 and 123455.5 ties that both print 123456, the even neighbour.
    // 999999.5 rounds up to 1e+06 and so changes form, while 999999.4999 stays 999999.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  -std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::max(),
                                  0.09999995,
                                  0.099999949999,
                                  0.0999999,
                                  9.999995,
                                  99999.95,
                                  999999.5,
                                  999999.4999,
                                  0.00009999995,
                                  0.000099999949,
                                  0.5555555,
                                  0.0555556,
                                  1.0 / 3,
                                  2.0 / 3,
                                  123456.5,
                                  123455.5};
    // Multiplying by 10 again and again gathers rounding error, so p only tells the exponent;
    // strtod then gives the double nearest to the true power.
    for (double p = 1e-7; p < 1e8; p *= 10) {
        const double power =
            std::strtod(("1e" + std::to_string(std::lround(std::log10(p)))).c_str(), nullptr);
        // Starts four doubles below the power and takes eight steps upwards, so the values tried
        // run from four below to three above, the power itself included.
        double v = power;
        for (int i = 0; i < 4; ++i) v = std::nextafter(v, 0.0);
        for (int i = 0; i < 8; ++i, v = std::nextafter(v, 1e300)) {
            values.push_back(v);
            values.push_back(-v);
        }
        // Just below and above where six digits round up to the power.
        values.push_back(power * (1 - 5e-7));
        // For the power 1 the border is 0.9999995: a double below it prints 0.999999, one above it
        // prints 1. The neighbours on both sides pin the border to a single double.
        values.push_back(std::nextafter(power * (1 - 5e-7), 0.0));
        values.push_back(std::nextafter(power * (1 - 5e-7), 1e300));
    }
    for (int m = 1; m <= 200; ++m)  // the rates: missing alleles over alleles
        for (int k = 0; k <= m; ++k) values.push_back(static_cast<double>(k) / m);
    for (int n = 0; n <= 10000; ++n) values.push_back(n / 10000.0);  // the probabilities read
    std::mt19937_64 rng(5);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(
            std::ldexp(static_cast<double>(rng() >> 11), -53 + static_cast<int>(rng() % 8)));
        // The exponent is spread evenly from -6 up to 7, so small and large magnitudes come
        // equally often, on both sides of 0.0001 and 1000000, where %g changes to exponents.
        values.push_back(std::pow(10.0, -6 + static_cast<double>(rng() >> 11) * 0x1p-53 * 13));
        // From 100000 up six digits leave no decimals, so a fraction of .5 is a tie; from 10000
        // one decimal is kept, and .25 and .75 are the ties.
        values.push_back((rng() % 2000000) / 8.0);  // exact halves, where rounding is to even
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
    }
    // Twice, the same value in both forms in turn: the second time from the texts remembered.
    for (int pass = 0; pass < 2; ++pass)
        for (double v : values) {
            // The string is built from the buffer and what the call returns, so no terminator is
            // needed in the buffer.
            char room[kGeneralMax];
            const std::string s(room, put_general(room, v));
            char expected[64];
            std::snprintf(expected, sizeof expected, "%.6g", v);
            ASSERT_EQ(s, expected) << v;
            for (int prec : {2, 3}) {
                // put_fixed_again is called only for values that small_fixed accepts at that
                // precision; its buffer is sized for those alone.
                if (!small_fixed(v, prec)) continue;
                char fixed[kSmallFixedMax];
                ASSERT_EQ(std::string(fixed, put_fixed_again(fixed, v, prec)),
                          printf_fixed(v, prec))
                    << v;
            }
        }
}

TEST(Text, PlainDecimalsCompareAsTheirDoubles) {
    // Several spellings of one value are here, such as 0.35 beside 0.3501 and 0.35010, since
    // neither trailing zeros nor the number of decimals may decide a comparison. The longest have
    // 15 digits, the limit for a plain decimal.
    const char* values[] = {"0",
                            "0.0",
                            "00.000",
                            "1",
                            "0.5",
                            ".5",
                            "5.",
                            "0.50",
                            "0.4999",
                            "0.3501",
                            "0.35010",
                            "0.35",
                            "1.0",
                            "0.9999",
                            ".300000000000001",
                            "0.3",
                            ".299999999999999",
                            "999999999999999",
                            ".000000000000001",
                            "0.00000000000001",
                            "12345.6789",
                            "12345678.",
                            "1234567",
                            ".1234567",
                            "12345678",
                            "1.000",
                            "0000"};
    // A failed ASSERT leaves only this lambda, so the remaining pairs are still checked.
    auto check = [](const char* a, const char* b) {
        PlainDecimal x, y;
        ASSERT_TRUE(parse_plain_decimal(a, x)) << a;
        ASSERT_TRUE(parse_plain_decimal(b, y)) << b;
        ASSERT_EQ(x.value(), std::strtod(a, nullptr)) << a;
        // With at most 15 digits, different decimals have different doubles, so comparing the
        // decimals must agree with comparing the doubles, equal values included.
        ASSERT_EQ(x.greater(y), std::strtod(a, nullptr) > std::strtod(b, nullptr))
            << a << " > " << b;
    };
    for (const char* a : values)
        for (const char* b : values) check(a, b);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 20000; ++i) {
        char a[32], b[32];
        const int fa = static_cast<int>(rng() % 10), fb = static_cast<int>(rng() % 10);
        const double v = static_cast<double>(rng() % 100000) / 100000;
        std::snprintf(a, sizeof a, "%.*f", fa, v);
        // Three times in four b is the same value as a with its own number of decimals, which
        // gives equal or nearly equal pairs: 0.35012 may become "0.350" and "0.35012". Unrelated
        // values would seldom come so close.
        std::snprintf(b, sizeof b, "%.*f", fb,
                      rng() % 4 ? v : static_cast<double>(rng() % 1000) / 1000);
        check(a, b);
    }
    // '/' and ':' are the neighbours of '0' and '9' in ASCII, and \xb0 and \xb1 are '0' and '1'
    // with the high bit set, so a loose digit test would take them. The last entry has a zero byte
    // inside: the explicit length 5 keeps it, and the split literal stops \0 from joining the 5 as
    // one octal escape.
    const std::string not_plain[] = {"",
                                     ".",
                                     "-0.5",
                                     "+1",
                                     "1e3",
                                     "nan",
                                     "inf",
                                     " 1",
                                     "1 ",
                                     "1.2.3",
                                     "1234567890123456",
                                     "0.1234567890123456",
                                     "12:4",
                                     "12/4",
                                     "0.35\xb1",
                                     "\xb0.351",
                                     "0.3501\t",
                                     "1..5",
                                     "....",
                                     "0.35\r",
                                     "0,3501",
                                     "0.3501 ",
                                     std::string("0.3\0"
                                                 "51",
                                                 5)};
    for (const std::string& s : not_plain) {
        PlainDecimal d;
        EXPECT_FALSE(parse_plain_decimal(s, d)) << s;
    }
    // Random short tokens, the lengths converted eight bytes at a time among them.
    const std::string alphabet = "0123456789..x/:";
    for (int i = 0; i < 50000; ++i) {
        std::string t(1 + rng() % 10, ' ');
        // Three characters in four are sure to be digits and the rest come from the whole
        // alphabet, so both plain and rejected tokens turn up often.
        for (char& c : t) c = rng() % 4 ? alphabet[rng() % 10] : alphabet[rng() % alphabet.size()];
        const auto dots = std::count(t.begin(), t.end(), '.');
        // States the rule apart from the parser: digits with at most one dot, and 1 to 15 digits,
        // so "5." and ".5" are plain and "." is not. Tokens here have at most 10 characters, so
        // the upper limit is left to the fixed lists above.
        const bool plain = t.find_first_not_of("0123456789.") == std::string::npos && dots <= 1 &&
                           t.size() - dots >= 1 && t.size() - dots <= 15;
        PlainDecimal d;
        ASSERT_EQ(parse_plain_decimal(t, d), plain) << t;
        // The value is looked at only after a successful parse.
        if (plain) {
            ASSERT_EQ(d.value(), std::strtod(t.c_str(), nullptr)) << t;
        }
    }
}
