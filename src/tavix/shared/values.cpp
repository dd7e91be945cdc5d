#include "tavix/shared/values.h"

#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace tavix {

namespace {

int type_of(const QVariant& v) { return v.userType(); }

bool is_space(QChar c) { return c.isSpace(); }

QStringView strip(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && is_space(s[b]))
        ++b;
    while (e > b && is_space(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Digits with single underscores between them; appends the digits to out.
bool take_digits(QStringView s, qsizetype& i, std::string& out) {
    const qsizetype start = i;
    bool last_digit = false;
    while (i < s.size()) {
        const QChar c = s[i];
        if (c >= u'0' && c <= u'9') {
            out.push_back(static_cast<char>(c.unicode()));
            last_digit = true;
            ++i;
        } else if (c == u'_' && last_digit && i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'9') {
            last_digit = false;
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

// An optional leading sign; true for "-".
bool take_sign(QStringView s, qsizetype& i) {
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) return s[i++] == u'-';
    return false;
}

QString quote(const QString& s) {
    const bool use_double = s.contains(u'\'') && !s.contains(u'"');
    const QChar q = use_double ? u'"' : u'\'';
    QString out;
    out.reserve(s.size() + 2);
    out += q;
    for (QChar c : s) {
        if (c == u'\\')
            out += QStringLiteral("\\\\");
        else if (c == q)
            out += QString(u'\\') + c;
        else if (c == u'\n')
            out += QStringLiteral("\\n");
        else if (c == u'\r')
            out += QStringLiteral("\\r");
        else if (c == u'\t')
            out += QStringLiteral("\\t");
        else
            out += c;
    }
    out += q;
    return out;
}

} // namespace

bool is_none(const QVariant& v) { return !v.isValid() || type_of(v) == QMetaType::Nullptr; }
bool is_bool(const QVariant& v) { return type_of(v) == QMetaType::Bool; }

bool is_whole(const QVariant& v) {
    switch (type_of(v)) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool is_float(const QVariant& v) { return type_of(v) == QMetaType::Double || type_of(v) == QMetaType::Float; }
bool is_number(const QVariant& v) { return is_whole(v) || is_float(v); }
bool is_text(const QVariant& v) { return type_of(v) == QMetaType::QString; }
bool is_table(const QVariant& v) { return type_of(v) == QMetaType::QVariantMap || PropertyTree::is_tree(v); }
bool is_list(const QVariant& v) {
    return type_of(v) == QMetaType::QVariantList || type_of(v) == QMetaType::QStringList;
}

QString kind_name(const QVariant& v) {
    if (is_none(v)) return QStringLiteral("NoneType");
    if (is_bool(v)) return QStringLiteral("bool");
    if (is_whole(v)) return QStringLiteral("int");
    if (is_float(v)) return QStringLiteral("float");
    if (is_text(v)) return QStringLiteral("str");
    if (is_list(v)) return QStringLiteral("list");
    if (is_table(v)) return QStringLiteral("dict");
    return QString::fromLatin1(v.typeName());
}

QString float_text(double x) {
    if (std::isnan(x)) return QStringLiteral("nan");
    if (std::isinf(x)) return x > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // The shortest digits that read back as x, from the scientific form "-d.ddde+XX".
    char sci[40];
    const char* const sci_end = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific).ptr;
    const char* p = sci;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* const e = std::find(p, sci_end, 'e');
    char digits[24];
    int count = 0;
    for (const char* c = p; c != e; ++c)
        if (*c != '.') digits[count++] = *c;
    const bool exp_negative = e[1] == '-';
    int exp = 0;
    std::from_chars(e + 2, sci_end, exp);
    if (exp_negative) exp = -exp;

    char out[64];
    int n = 0;
    if (negative) out[n++] = '-';
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            const int int_len = exp + 1;
            for (int i = 0; i < int_len; ++i) out[n++] = i < count ? digits[i] : '0';
            out[n++] = '.';
            if (count > int_len)
                for (int i = int_len; i < count; ++i) out[n++] = digits[i];
            else
                out[n++] = '0';
        } else {
            out[n++] = '0';
            out[n++] = '.';
            for (int i = 0; i < -exp - 1; ++i) out[n++] = '0';
            for (int i = 0; i < count; ++i) out[n++] = digits[i];
        }
    } else {
        out[n++] = digits[0];
        if (count > 1) {
            out[n++] = '.';
            for (int i = 1; i < count; ++i) out[n++] = digits[i];
        }
        n += std::snprintf(out + n, sizeof out - n, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
    }
    return QString::fromLatin1(out, n);
}

QString list_text(const QVariantList& list) {
    QString out = QStringLiteral("[");
    for (int i = 0; i < list.size(); ++i) {
        if (i) out += QStringLiteral(", ");
        out += repr(list[i]);
    }
    return out + u']';
}

QString repr(const QVariant& v) {
    if (is_text(v)) return quote(v.toString());
    if (is_list(v)) return list_text(v.toList());
    if (PropertyTree::is_tree(v)) return PropertyTree::from_variant(v).repr();
    if (type_of(v) == QMetaType::QVariantMap) {
        const QVariantMap m = v.toMap();
        QString out = QStringLiteral("{");
        bool first = true;
        for (auto it = m.begin(); it != m.end(); ++it) {
            if (!first) out += QStringLiteral(", ");
            first = false;
            out += quote(it.key()) + QStringLiteral(": ") + repr(it.value());
        }
        return out + u'}';
    }
    return text_form(v);
}

namespace {
// The decimal digits of a whole number.
struct Digits {
    char text[24];
    int size;
    explicit Digits(const QVariant& v) {
        const auto [end, ec] = type_of(v) == QMetaType::ULongLong || type_of(v) == QMetaType::ULong
                                   ? std::to_chars(text, text + sizeof text, v.toULongLong())
                                   : std::to_chars(text, text + sizeof text, v.toLongLong());
        size = static_cast<int>(end - text);
    }
    QLatin1String latin1() const { return QLatin1String(text, size); }
};
} // namespace

QString text_form(const QVariant& v) {
    if (is_none(v)) return QStringLiteral("None");
    if (is_bool(v)) return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (is_whole(v)) return Digits(v).latin1();
    if (is_float(v)) return float_text(v.toDouble());
    if (is_text(v)) return v.toString();
    if (is_list(v) || is_table(v)) return repr(v);
    return v.toString();
}

void append_text_form(QString& out, const QVariant& v) {
    if (is_whole(v))
        out += Digits(v).latin1();
    else
        out += text_form(v);
}

bool truth(const QVariant& v) {
    if (is_none(v)) return false;
    if (is_bool(v)) return v.toBool();
    if (is_whole(v)) return v.toLongLong() != 0 || v.toULongLong() != 0;
    if (is_float(v)) return v.toDouble() != 0.0;
    if (is_text(v)) return !v.toString().isEmpty();
    if (is_list(v)) return !v.toList().isEmpty();
    if (PropertyTree::is_tree(v)) return !PropertyTree::from_variant(v).isEmpty();
    if (type_of(v) == QMetaType::QVariantMap) return !v.toMap().isEmpty();
    return true;
}

namespace {
bool equals_number(const QVariant& v, int n) {
    if (is_bool(v)) return v.toBool() == (n == 1);
    if (is_whole(v)) {
        if (type_of(v) == QMetaType::ULongLong || type_of(v) == QMetaType::ULong) return v.toULongLong() == quint64(n);
        return v.toLongLong() == n;
    }
    if (is_float(v)) return v.toDouble() == double(n);
    return false;
}
} // namespace

bool equals_true(const QVariant& v) { return equals_number(v, 1); }
bool equals_false(const QVariant& v) { return equals_number(v, 0); }

std::optional<qint64> parse_whole(QStringView text) {
    const QStringView s = strip(text);
    qsizetype i = 0;
    const bool negative = take_sign(s, i);
    std::string digits;
    if (!take_digits(s, i, digits) || i != s.size()) return std::nullopt;
    if (negative) digits.insert(digits.begin(), '-');
    qint64 value = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
    return value;
}

namespace {
// The power of ten of the first significant digit of a plain decimal literal ("123.4e5": 7,
// "0.004": -3), the exponent read with saturation. The literal holds a nonzero digit.
long long decimal_magnitude(const std::string& num) {
    const std::size_t e = num.find('e');
    const std::string mantissa = num.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        std::size_t k = e + 1;
        const bool negative = k < num.size() && num[k] == '-';
        if (k < num.size() && (num[k] == '-' || num[k] == '+')) ++k;
        for (; k < num.size(); ++k)
            exponent = std::min(exponent * 10 + (num[k] - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    const std::size_t first = mantissa.find_first_of("123456789");
    if (first == std::string::npos) return exponent;
    const long long position = first < point ? static_cast<long long>(point - first - 1)
                                             : -static_cast<long long>(first - point);
    return exponent + position;
}
} // namespace

std::optional<double> parse_float(QStringView text) {
    const QStringView s = strip(text);
    qsizetype i = 0;
    const bool negative = take_sign(s, i);
    const QString word = s.mid(i).toString().toLower();
    if (word == QLatin1String("inf") || word == QLatin1String("infinity"))
        return negative ? -HUGE_VAL : HUGE_VAL;
    if (word == QLatin1String("nan")) return negative ? -std::nan("") : std::nan("");

    std::string num;
    bool int_digits = take_digits(s, i, num);
    bool frac_digits = false;
    if (i < s.size() && s[i] == u'.') {
        num.push_back('.');
        ++i;
        frac_digits = take_digits(s, i, num);
    }
    if (!int_digits && !frac_digits) return std::nullopt;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        num.push_back('e');
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
            num.push_back(static_cast<char>(s[i].unicode()));
            ++i;
        }
        if (!take_digits(s, i, num)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double value = 0.0;
    auto res = std::from_chars(num.data(), num.data() + num.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Past the double range: overflow gives infinity, underflow zero. Which one it is
        // depends on the decimal magnitude of the whole literal, not on the exponent's sign
        // alone ("0.000...1" underflows without an exponent, "1000...0e-5" overflows with one).
        value = decimal_magnitude(num) >= 0 ? HUGE_VAL : 0.0;
    } else if (res.ec != std::errc() || res.ptr != num.data() + num.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

qint64 to_whole_number(const QVariant& v) {
    if (is_bool(v)) return v.toBool() ? 1 : 0;
    if (is_whole(v)) {
        const auto type = type_of(v);
        if ((type == QMetaType::ULongLong || type == QMetaType::ULong) &&
            v.toULongLong() > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            throw std::invalid_argument("integer out of range: " + std::to_string(v.toULongLong()));
        return v.toLongLong();
    }
    if (is_float(v)) {
        const double d = v.toDouble();
        if (std::isnan(d)) throw std::invalid_argument("cannot convert float NaN to integer");
        if (std::isinf(d)) throw std::invalid_argument("cannot convert float infinity to integer");
        const double t = std::trunc(d);
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            throw std::invalid_argument("integer out of range: " + float_text(d).toStdString());
        return static_cast<qint64>(t);
    }
    if (is_text(v)) {
        const QString s = v.toString();
        if (auto n = parse_whole(s)) return *n;
        throw std::invalid_argument("invalid literal for int() with base 10: " + quote(s).toStdString());
    }
    throw TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                    kind_name(v).toStdString() + "'");
}

int narrow_int(qint64 n, const char* name) {
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::invalid_argument(std::string(name) + " out of range: " + std::to_string(n));
    return static_cast<int>(n);
}

int to_int(const QVariant& v, const char* name) { return narrow_int(to_whole_number(v), name); }

QString hex_text(qint64 n) {
    const unsigned long long magnitude =
        n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    char text[24];
    std::snprintf(text, sizeof text, n < 0 ? "-%llX" : "%02llX", magnitude);
    return QString::fromLatin1(text);
}

namespace {
QVariant whole_or_double(double d) {
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        if (d == 0.0) return QVariant(qint64(0));
        return QVariant(static_cast<qint64>(d));
    }
    return QVariant(d);
}
} // namespace

QVariant tavix_num(const QVariant& v, const QVariant& default_) {
    if (is_bool(v)) return QVariant(qint64(v.toBool() ? 1 : 0));
    if (is_whole(v)) {
        // A whole number beyond 2**53 becomes the nearest double first.
        if (type_of(v) == QMetaType::ULongLong || type_of(v) == QMetaType::ULong)
            return whole_or_double(static_cast<double>(v.toULongLong()));
        return whole_or_double(static_cast<double>(v.toLongLong()));
    }
    if (is_float(v)) return whole_or_double(v.toDouble());
    if (is_text(v)) {
        if (auto d = parse_float(v.toString())) return whole_or_double(*d);
        return default_;
    }
    return default_;
}

double round_half_even(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    if (ndigits < 0) throw std::invalid_argument("round_half_even: ndigits must be >= 0");
    if (ndigits == 0) {
        // A whole number needs no decimal text: the nearest one, a tie (x exactly k + 0.5, so
        // the difference is exact) going to the even neighbour. Pulse timing rounds per step.
        const double away = std::round(x);
        return std::fabs(away - x) == 0.5 ? 2.0 * std::round(x / 2.0) : away;
    }
    // to_chars with a precision rounds the exact binary value correctly, ties to even, and
    // ignores the locale (Qt sets LC_NUMERIC from the environment; printf would follow it).
    char buf[512];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, ndigits);
    if (res.ec != std::errc()) return x;
    double out = 0.0;
    const char* begin = buf;
    const bool negative = *begin == '-';
    if (negative) ++begin;
    std::from_chars(begin, res.ptr, out);
    return negative ? -out : out;
}

} // namespace tavix
