#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include "support/test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

using namespace tavix;

namespace {
QVariant i64(qint64 v) { return QVariant(v); }
}

TEST(TextForm, Kinds) {
    struct Case { QVariant in; const char* out; };
    const Case cases[] = {
        {QString("abc"), "abc"},
        {i64(42), "42"},
        {i64(-7), "-7"},
        {QVariant(int(3)), "3"},
        {2.5, "2.5"},
        {2.0, "2.0"},
        {19.0, "19.0"},
        {2.0 / 3.0, "0.6666666666666666"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1.5e-5, "1.5e-05"},
        {0.0001, "0.0001"},
        {123456789012345678.0, "1.2345678901234568e+17"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e-5, "1e-05"},
        {-1.5e300, "-1.5e+300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {-0.00012, "-0.00012"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {std::nan(""), "nan"},
        {true, "True"},
        {false, "False"},
        {QVariant(), "None"},
        {QVariantList{QString("0x48"), QString("0x49")}, "['0x48', '0x49']"},
        {QVariantList{i64(1), 2.0, QVariant(), true}, "[1, 2.0, None, True]"},
        {QVariantList{}, "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_form(c.in), QString(c.out)) << c.out;
}

TEST(TextForm, ReprQuotesTextAndKeepsTreeOrder) {
    EXPECT_EQ(repr(QString("a'b")), QString("\"a'b\""));
    EXPECT_EQ(repr(QString("ab")), QString("'ab'"));
    PropertyTree t{{"z", i64(1)}, {"a", PropertyTree{{"x", QString("y")}}.toVariant()}};
    EXPECT_EQ(text_form(t.toVariant()), QString("{'z': 1, 'a': {'x': 'y'}}"));
}

TEST(Truth, Kinds) {
    struct Case { QVariant in; bool out; };
    const Case cases[] = {
        {QVariant(), false}, {false, false}, {true, true}, {i64(0), false}, {i64(-1), true},
        {0.0, false}, {0.5, true}, {QString(""), false}, {QString("0"), true},
        {QVariantList{}, false}, {QVariantList{i64(0)}, true}, {QVariantMap{}, false},
        {PropertyTree().toVariant(), false}, {PropertyTree{{"a", i64(0)}}.toVariant(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(truth(c.in), c.out) << text_form(c.in).toStdString();
}

// Only true itself and numbers equal to 1 equal true; only false and numbers equal to 0
// equal false. Values that truth() counts one way or the other may equal neither.
TEST(EqualsTrueFalse, Kinds) {
    struct Case { QVariant in; bool is_true, is_false; };
    const Case cases[] = {
        {true, true, false},
        {false, false, true},
        {i64(1), true, false},
        {i64(0), false, true},
        {QVariant(int(1)), true, false},
        {QVariant(quint64(1)), true, false},
        {QVariant(quint64(0)), false, true},
        {1.0, true, false},
        {0.0, false, true},
        {-0.0, false, true},
        {i64(2), false, false},
        {i64(-1), false, false},
        {1.5, false, false},
        {std::nan(""), false, false},
        {QString("1"), false, false},
        {QString("True"), false, false},
        {QString(""), false, false},
        {QVariant(), false, false},
        {QVariantList{i64(1)}, false, false},
        {PropertyTree{{"a", i64(1)}}.toVariant(), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equals_true(c.in), c.is_true) << text_form(c.in).toStdString();
        EXPECT_EQ(equals_false(c.in), c.is_false) << text_form(c.in).toStdString();
    }
}

TEST(WholeNumber, Accepted) {
    struct Case { QVariant in; qint64 out; };
    const Case cases[] = {
        {i64(600), 600}, {true, 1}, {false, 0}, {640.9, 640}, {-2.5, -2}, {QString("800"), 800},
        {QString("  -4  "), -4}, {QString("+12"), 12}, {QString("1_000"), 1000}, {QString("\t7\n"), 7},
    };
    for (const auto& c : cases) EXPECT_EQ(to_whole_number(c.in), c.out) << text_form(c.in).toStdString();
}

TEST(WholeNumber, Refused) {
    for (const char* s : {"800.0", "8e2", "", "   ", "abc", "1__000", "_1", "1_", "- 4", "0x10"})
        EXPECT_THROW(to_whole_number(QString(s)), std::invalid_argument) << s;
    EXPECT_THROW(to_whole_number(std::numeric_limits<double>::infinity()), std::invalid_argument);
    EXPECT_THROW(to_whole_number(std::nan("")), std::invalid_argument);
    EXPECT_THROW(to_whole_number(QVariant()), TypeError);
    EXPECT_THROW(to_whole_number(QVariantList{}), TypeError);
    try {
        to_whole_number(QString("800.0"));
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "invalid literal for int() with base 10: '800.0'");
    }
}

TEST(WholeNumber, UnsignedBeyondTheLargestSignedIsRefused) {
    EXPECT_EQ(to_whole_number(QVariant(quint64(9223372036854775807ULL))), std::numeric_limits<qint64>::max());
    for (quint64 n : {9223372036854775808ULL, std::numeric_limits<quint64>::max()})
        EXPECT_EQ(test::error_text<std::invalid_argument>([&] { to_whole_number(QVariant(n)); }),
                  "integer out of range: " + std::to_string(n));
}

TEST(WholeNumber, AsAnIntNamesTheValueOutsideIntRange) {
    EXPECT_EQ(to_int(QString("-7"), "cols"), -7);
    EXPECT_EQ(to_int(2147483647.9, "cols"), 2147483647);
    EXPECT_EQ(test::error_text<std::invalid_argument>([] { to_int(i64(2147483648LL), "cols"); }),
              "cols out of range: 2147483648");
    EXPECT_EQ(test::error_text<std::invalid_argument>([] { narrow_int(-2147483649LL, "addr"); }),
              "addr out of range: -2147483649");
    EXPECT_THROW(to_int(QVariant(), "cols"), TypeError);
}

TEST(HexText, UpperCaseWithAtLeastTwoDigits) {
    struct Case { qint64 in; const char* out; };
    const Case cases[] = {{0, "00"}, {0x0A, "0A"}, {0x27, "27"}, {0x7F, "7F"}, {0x1000, "1000"}, {-1, "-1"},
                          {std::numeric_limits<qint64>::min(), "-8000000000000000"}};
    for (const auto& c : cases) EXPECT_EQ(hex_text(c.in), QString(c.out)) << c.in;
}

// Literals beyond the double range: underflow keeps the sign at zero, overflow gives an
// infinity, whatever the sign of the exponent; in range (subnormals included) as strtod reads
// them.
TEST(ParseFloat, AgreesWithStrtodOnLongAndExtremeLiterals) {
    const std::string zeros(400, '0');
    const std::string cases[] = {
        "0." + zeros + "1", "-0." + zeros + "1", "1" + zeros + "e-5", "-1" + zeros + "e-5",
        "1" + zeros, "0." + zeros + "1e500", "1e-400", "-1e-400", "1e309", "-1e309", "1e-310",
        "4.9e-324", "2e-324", "1e99999999999999999999", "1e-99999999999999999999",
        "0.00001" + zeros + "e-320", "123.456e-2", "0e999",
    };
    for (const std::string& text : cases) {
        const std::optional<double> got = parse_float(QString::fromStdString(text));
        ASSERT_TRUE(got) << text;
        const double want = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(*got, want) << text;
        EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text;
    }
    EXPECT_EQ(text_form(tavix_num(QString::fromStdString("0." + zeros + "1"))), "0");
}

TEST(TavixNum, Examples) {
    struct Case { QVariant in; QVariant def; QVariant out; };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {QString("42"), i64(0), i64(42)},
        {QString(" 3.50 "), i64(0), 3.5},
        {QString("2.0"), i64(0), i64(2)},
        {QString("1e3"), i64(0), i64(1000)},
        {QString("1_000"), i64(0), i64(1000)},
        {QString("5."), i64(0), i64(5)},
        {QString(".5"), i64(0), 0.5},
        {QString("-0"), i64(0), i64(0)},
        {QString("1E-2"), i64(0), 0.01},
        {QString(""), i64(0), i64(0)},
        {QString("abc"), i64(0), i64(0)},
        {QString("abc"), i64(-1), i64(-1)},
        {QString("abc"), QVariant(), QVariant()},
        {QString("1__0"), i64(0), i64(0)},
        {QString("."), i64(0), i64(0)},
        {QString("1e"), i64(0), i64(0)},
        {QVariant(), i64(0), i64(0)},
        {QVariantList{i64(1)}, i64(9), i64(9)},
        {QString("-inf"), i64(0), -inf},
        {QString("Infinity"), i64(0), inf},
        {true, i64(0), i64(1)},
        {i64(7), i64(0), i64(7)},
        {i64((qint64(1) << 53) + 1), i64(0), i64(qint64(1) << 53)},
        {2.5, i64(0), 2.5},
        {QString("1e400"), i64(0), inf},
    };
    for (const auto& c : cases) {
        const QVariant got = tavix_num(c.in, c.def);
        EXPECT_EQ(got.userType(), c.out.userType()) << text_form(c.in).toStdString();
        EXPECT_EQ(text_form(got), text_form(c.out)) << text_form(c.in).toStdString();
    }
    EXPECT_TRUE(std::isnan(tavix_num(QString("nan")).toDouble()));
    EXPECT_TRUE(std::isnan(tavix_num(QString("-NaN")).toDouble()));
}

TEST(RoundHalfEven, ExactDecimalValue) {
    struct Case { double in; int nd; double out; };
    const Case cases[] = {
        {17.145, 2, 17.14},  // 17.145 is 17.14499... in binary
        {0.125, 2, 0.12},    // exact tie goes to even
        {0.375, 2, 0.38},
        {2.5, 0, 2.0},
        {3.5, 0, 4.0},
        {202.5, 0, 202.0},
        {203.5, 0, 204.0},
        {-2.5, 0, -2.0},
        {-0.5, 0, -0.0},
        {0.49999999999999994, 0, 0.0},  // the double just below 0.5 is no tie
        {1250.4999, 0, 1250.0},
        {4503599627370495.5, 0, 4503599627370496.0},  // 2^52 - 0.5: the largest tie there is
        {1.6504, 3, 1.65},
        {-1.2345, 3, -1.234},  // -1.2345 is -1.23449999...
        {3.3, 3, 3.3},
    };
    for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in, c.nd), c.out) << c.in;
}

TEST(RoundHalfEven, IgnoresTheProcessLocale) {
    // Qt sets LC_NUMERIC from the environment; a comma-decimal locale must not change results.
    const char* comma_locales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"};
    std::string before = std::setlocale(LC_NUMERIC, nullptr);
    for (const char* name : comma_locales) {
        if (!std::setlocale(LC_NUMERIC, name)) continue;
        EXPECT_EQ(round_half_even(1.2345, 3), 1.234) << name;
        EXPECT_EQ(round_half_even(2.675, 2), 2.67) << name;
        EXPECT_EQ(text_form(2.5), QString("2.5")) << name;
    }
    std::setlocale(LC_NUMERIC, before.c_str());
}
