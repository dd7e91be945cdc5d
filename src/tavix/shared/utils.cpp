#include "tavix/shared/utils.h"

#include "tavix/shared/values.h"

#include <QColor>
#include <QRegularExpression>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace tavix::shared::utils {

namespace {
std::mutex dir_mutex;
QString& resources_dir() {
    static QString dir = QStringLiteral("resources");
    return dir;
}

[[noreturn]] void not_a_colour(const QVariant& value) {
    throw std::invalid_argument(
        repr(value).toStdString() +
        " is not a colour: expected #RGB, #RRGGBB, #AARRGGBB, rgb(r, g, b), rgba(r, g, b, a) or a colour name");
}

// Alpha text that Qt reads back as exactly `alpha`: Qt takes an rgba alpha of at most 1 as
// a fraction and keeps the whole part of fraction * 255, so the shortest decimal at or just
// above alpha / 255 is chosen (127 -> "0.5", 51 -> "0.2", 7 -> "0.028").
QString alpha_text(int alpha) {
    if (alpha >= 255) return QStringLiteral("1");
    if (alpha <= 0) return QStringLiteral("0");
    for (int scale = 10; scale <= 10000; scale *= 10) {
        const int lowest = (alpha * scale + 254) / 255;  // ceil(alpha * scale / 255)
        for (int n : {lowest, lowest + 1}) {
            const double fraction = double(n) / scale;
            if (static_cast<int>(fraction * 255.0) == alpha) return float_text(fraction);
        }
    }
    return float_text(alpha / 255.0);  // not reached: three decimals always fit
}

QString rgba_text(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(alpha_text(c.alpha()));
}

std::optional<int> channel(const QString& field) {
    static const QRegularExpression digits(QStringLiteral("^\\d{1,3}$"));
    if (!digits.match(field).hasMatch()) return std::nullopt;
    const int v = field.toInt();
    if (v > 255) return std::nullopt;
    return v;
}

// Qt's reading of an rgba alpha: a fraction up to 1 (truncated after * 255) or a whole
// number on the 0..255 scale.
std::optional<int> alpha_channel(const QString& field) {
    static const QRegularExpression decimal(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!decimal.match(field).hasMatch()) return std::nullopt;
    const std::optional<double> value = parse_float(field);
    if (!value) return std::nullopt;
    if (*value <= 1.0) return static_cast<int>(*value * 255.0);
    if (*value <= 255.0 && *value == static_cast<int>(*value)) return static_cast<int>(*value);
    return std::nullopt;
}

std::optional<QColor> functional_colour(const QString& text) {
    static const QRegularExpression fn(QStringLiteral("^rgba?\\s*\\((.*)\\)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = fn.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QStringList fields = m.captured(1).split(u',');
    if (fields.size() != 3 && fields.size() != 4) return std::nullopt;
    for (QString& f : fields) f = f.trimmed();
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const auto c = channel(fields[i]);
        if (!c) return std::nullopt;
        rgb[i] = *c;
    }
    int alpha = 255;
    if (fields.size() == 4) {
        const auto a = alpha_channel(fields[3]);
        if (!a) return std::nullopt;
        alpha = *a;
    }
    return QColor(rgb[0], rgb[1], rgb[2], alpha);
}

std::optional<QColor> hex_colour(const QString& text) {
    static const QRegularExpression hex(QStringLiteral("^#([0-9A-Fa-f]{3}|[0-9A-Fa-f]{6}|[0-9A-Fa-f]{8}|"
                                                       "[0-9A-Fa-f]{9}|[0-9A-Fa-f]{12})$"));
    if (!hex.match(text).hasMatch()) return std::nullopt;
    const QColor c(text);  // Qt's own reading, so "#AARRGGBB" means what it means in a sheet
    if (!c.isValid()) return std::nullopt;
    return c;
}

std::optional<QColor> named_colour(const QString& text) {
    static const QRegularExpression word(QStringLiteral("^[A-Za-z]+$"));
    if (!word.match(text).hasMatch() || !QColor::isValidColor(text)) return std::nullopt;
    return QColor(text);
}
} // namespace

QString color_to_rgba(const QVariant& color) {
    if (is_none(color)) return QString();
    if (!is_text(color)) not_a_colour(color);
    const QString text = color.toString().trimmed();
    std::optional<QColor> c = text.startsWith(u'#') ? hex_colour(text) : functional_colour(text);
    if (!c) c = named_colour(text);
    if (!c) not_a_colour(color);
    return rgba_text(*c);
}

QString RESOURCES_DIR() {
    std::lock_guard lock(dir_mutex);
    return resources_dir();
}

void set_RESOURCES_DIR(const QString& dir) {
    std::lock_guard lock(dir_mutex);
    resources_dir() = dir;
}

} // namespace tavix::shared::utils
