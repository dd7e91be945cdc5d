#include "tavix/shared/utils.h"

#include "tavix/shared/values.h"

#include <QRegularExpression>
#include <mutex>
#include <stdexcept>

namespace tavix::shared::utils {

namespace {
std::mutex dir_mutex;
QString& resources_dir() {
    static QString dir = QStringLiteral("resources");
    return dir;
}

[[noreturn]] void not_a_colour(const QString& text) {
    throw std::invalid_argument("Invalid color: " + repr(QVariant(text)).toStdString());
}

QString rgba_text(int r, int g, int b, double a) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(r)
        .arg(g)
        .arg(b)
        .arg(a == 1.0 ? QStringLiteral("1") : a == 0.0 ? QStringLiteral("0") : float_text(round_half_even(a, 3)));
}
} // namespace

QString color_to_rgba(const QVariant& color) {
    if (is_none(color)) return QString();
    if (!is_text(color)) not_a_colour(text_form(color));
    const QString text = color.toString().trimmed();
    if (text.startsWith(u'#')) {
        const QString hex = text.mid(1);
        bool ok = true;
        auto byte = [&](int pos, int len) {
            int v = hex.mid(pos, len).toInt(&ok, 16);
            if (!ok) not_a_colour(text);
            return len == 1 ? v * 17 : v;
        };
        static const QRegularExpression hex_digits(QStringLiteral("^[0-9A-Fa-f]+$"));
        if (!hex_digits.match(hex).hasMatch()) not_a_colour(text);
        switch (hex.size()) {
        case 3: return rgba_text(byte(0, 1), byte(1, 1), byte(2, 1), 1.0);
        case 4: return rgba_text(byte(0, 1), byte(1, 1), byte(2, 1), byte(3, 1) / 255.0);
        case 6: return rgba_text(byte(0, 2), byte(2, 2), byte(4, 2), 1.0);
        case 8: return rgba_text(byte(0, 2), byte(2, 2), byte(4, 2), byte(6, 2) / 255.0);
        default: not_a_colour(text);
        }
    }
    static const QRegularExpression fn(
        QStringLiteral("^rgba?\\(\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*,\\s*(\\d{1,3})\\s*(?:,\\s*([0-9]*\\.?[0-9]+)\\s*)?\\)$"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = fn.match(text);
    if (!m.hasMatch()) not_a_colour(text);
    int c[3];
    for (int i = 0; i < 3; ++i) {
        c[i] = m.captured(i + 1).toInt();
        if (c[i] > 255) not_a_colour(text);
    }
    double a = 1.0;
    if (m.capturedLength(4)) {
        a = parse_float(m.captured(4)).value_or(-1.0);
        if (a < 0.0 || a > 1.0) not_a_colour(text);
    }
    return rgba_text(c[0], c[1], c[2], a);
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
