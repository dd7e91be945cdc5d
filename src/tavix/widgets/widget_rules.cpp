#include "tavix/widgets/widget_rules_p.h"

#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"

#include <QStringList>

#include <limits>
#include <stdexcept>
#include <string>

namespace tavix::widgets {

int qt_int(qint64 n) {
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::out_of_range("whole number out of range: " + std::to_string(n));
    return static_cast<int>(n);
}

QColor paint_color(const QVariant& colour) {
    // color_to_rgba writes "rgba(r, g, b, a)" with whole r, g, b and a fraction a.
    const QString text = utils::color_to_rgba(colour);
    const QStringList parts = text.mid(5, text.size() - 6).split(QStringLiteral(", "));
    if (parts.size() != 4) throw std::invalid_argument("not a colour: " + text_form(colour).toStdString());
    const auto alpha = parse_float(parts[3]);
    return QColor(parse_whole(parts[0]).value_or(0), parse_whole(parts[1]).value_or(0),
                  parse_whole(parts[2]).value_or(0), qRound(alpha.value_or(1.0) * 255));
}

QString border_rule(const QVariant& size, const QVariant& color) {
    return QStringLiteral("border: ") + text_form(size) + QStringLiteral("px solid ") + text_form(color) + u';';
}

QString radius_rules(const PropertyTree& radius) {
    return QStringLiteral("border-top-left-radius: ") + text_form(radius.at(QStringLiteral("topLeft"))) +
           QStringLiteral("px;border-top-right-radius: ") + text_form(radius.at(QStringLiteral("topRight"))) +
           QStringLiteral("px;border-bottom-left-radius: ") + text_form(radius.at(QStringLiteral("bottomLeft"))) +
           QStringLiteral("px;border-bottom-right-radius: ") + text_form(radius.at(QStringLiteral("bottomRight"))) +
           QStringLiteral("px;");
}

UpdateSink::UpdateSink(QWidget* target) : QObject(target), target_(target) {}

// A widget that Qt has not polished yet only records a sheet, and takes a font as it is: there
// every step is cheap and is applied as it comes, so the font it holds until it is polished
// stays the one the steps give.
bool UpdateSink::coalescing() const { return target_->testAttribute(Qt::WA_WState_Polished); }

void UpdateSink::apply_sheet(const QString& sheet) {
    if (depth_ > 0 && coalescing()) {
        pending_ = sheet;
    } else {
        flush();
        set_sheet(sheet);
    }
}

void UpdateSink::set_sheet(const QString& sheet) {
    const QString held = target_->styleSheet();
    if (sheet.isSharedWith(held) || sheet == held) return;
    target_->setStyleSheet(sheet);
    ++applied_;
    // The sheet's own font rules are part of the font the widget now shows.
    if (font_) shown_font_ = target_->font();
}

void UpdateSink::apply_font(const QFont& font) {
    if (font_ && *font_ == font && font_->resolve() == font.resolve() && target_->font() == shown_font_ &&
        coalescing())
        return;
    target_->setFont(font);
    ++applied_;
    font_ = font;
    shown_font_ = target_->font();
}

QString UpdateSink::sheet() const { return depth_ > 0 && pending_ ? *pending_ : target_->styleSheet(); }

void UpdateSink::flush() {
    if (!pending_) return;
    const QString sheet = std::move(*pending_);
    pending_.reset();
    set_sheet(sheet);
}

} // namespace tavix::widgets
