#pragma once
// Conversions of values of any kind (QVariant). Each is written once, here.
//
// Kinds: an invalid QVariant is "no value"; bool; whole numbers (any integral type, read as
// qint64); double; QString; QVariantList; QVariantMap and PropertyTree (tables).
#include <QString>
#include <QStringView>
#include <QVariant>
#include <optional>

namespace tavix {

bool is_none(const QVariant& v);
bool is_bool(const QVariant& v);
bool is_whole(const QVariant& v);     // integral, not bool
bool is_float(const QVariant& v);     // double or float
bool is_number(const QVariant& v);    // whole or float (not bool)
bool is_text(const QVariant& v);
bool is_table(const QVariant& v);     // QVariantMap or PropertyTree
bool is_list(const QVariant& v);
// Short name of a value's kind, for error texts: "NoneType", "bool", "int", "float", "str",
// "list", "dict".
QString kind_name(const QVariant& v);

// Shortest text that reads back as the same double, with at least one digit after the
// point; exponent form outside 1e-4 <= |x| < 1e16 ("2.0", "0.6666666666666666", "1e+16").
QString float_text(double x);

// Text form: text unchanged, whole numbers in decimal digits, doubles by float_text,
// true/false as "True"/"False", no value as "None", lists and tables as by repr().
QString text_form(const QVariant& v);
// Appends the text form of v to out; whole numbers go in without a text of their own.
void append_text_form(QString& out, const QVariant& v);
// Like text_form, but text is quoted: 'abc'. Lists read ['0x48', '0x49'].
QString repr(const QVariant& v);
QString list_text(const QVariantList& list);

// false, no value, zero, empty text, empty list or table are false; all else true.
bool truth(const QVariant& v);

// Equality with true or false as the generated programs' language has it: true itself or a
// number equal to 1 (1, 1.0); false itself or a number equal to 0. Texts, tables, lists and
// no value equal neither. Narrower than truth: "yes" and 2 count as true but equal neither.
bool equals_true(const QVariant& v);
bool equals_false(const QVariant& v);

// Whole-number coercion: whole numbers unchanged, bool as 0/1, doubles truncated toward zero
// (infinite or NaN: std::invalid_argument), text holding a decimal whole number with
// optional sign, surrounding blanks and single underscores between digits (else
// std::invalid_argument); any other kind: tavix::TypeError.
qint64 to_whole_number(const QVariant& v);
// A whole number as an int: std::invalid_argument "<name> out of range: <n>" outside int.
int narrow_int(qint64 n, const char* name);
// to_whole_number, then narrow_int.
int to_int(const QVariant& v, const char* name);

// Upper-case hexadecimal with at least two digits, as addresses are written in messages:
// 0x0A gives "0A", 0x1000 "1000"; a negative number keeps its sign (-1 gives "-1").
QString hex_text(qint64 n);

// Text parsers (no locale). Whole number: sign, digits, single underscores between digits,
// surrounding white space. Float: the decimal floating-point literal grammar, with
// inf/infinity/nan in any case.
std::optional<qint64> parse_whole(QStringView text);
std::optional<double> parse_float(QStringView text);

// The numeric coercion generated code applies to widget texts: a whole number when the value
// is finite and integral, else the double; default_ unchanged when v has no numeric value.
QVariant tavix_num(const QVariant& v, const QVariant& default_ = QVariant(qint64(0)));

// Rounds to ndigits (>= 0) decimals, ties to even on the exact decimal value of x:
// round_half_even(17.145, 2) == 17.14 because 17.145 is really 17.14499...
double round_half_even(double x, int ndigits);

} // namespace tavix
