#include "tavix/widgets/widget_rules_p.h"

#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"

#include <QPainterPath>
#include <QPolygon>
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

const QVariant* entry_in(const PropertyTree& table, QStringView key) {
    for (const auto& e : table.entries())
        if (same_key(e.first, key)) return &e.second;
    return nullptr;
}

const QVariant& entry_or_raise(const PropertyTree& table, QStringView key) {
    if (const QVariant* value = entry_in(table, key)) return *value;
    table.at(key.toString());  // raises the missing key's error
    Q_UNREACHABLE();
}

const PropertyTree* table_if_any(const PropertyTree& table, QStringView key) {
    const QVariant* value = entry_in(table, key);
    if (!value) return nullptr;
    if (PropertyTree::is_tree(*value)) return static_cast<const PropertyTree*>(value->constData());
    table.table(key.toString());  // raises: the entry is not a table
    Q_UNREACHABLE();
}

const PropertyTree& table_or_raise(const PropertyTree& table, QStringView key) {
    if (const PropertyTree* found = table_if_any(table, key)) return *found;
    table.table(key.toString());  // raises the missing key's error
    Q_UNREACHABLE();
}

QRegion rounded_outline(int w, int h, double tl, double tr, double bl, double br) {
    QPainterPath path;
    path.moveTo(tl, 0);
    path.lineTo(w - tr, 0);
    path.quadTo(w, 0, w, tr);
    path.lineTo(w, h - br);
    path.quadTo(w, h, w - br, h);
    path.lineTo(bl, h);
    path.quadTo(0, h, 0, h - bl);
    path.lineTo(0, tl);
    path.quadTo(0, 0, tl, 0);
    path.closeSubpath();
    return QRegion(path.toFillPolygon().toPolygon());
}

void append_border_rule(QString& out, const QVariant& size, const QVariant& color) {
    out += QLatin1String("border: ");
    append_text_form(out, size);
    out += QLatin1String("px solid ");
    append_text_form(out, color);
    out += QLatin1Char(';');
}

void append_radius_rules(QString& out, const PropertyTree& radius) {
    static constexpr struct {
        const char16_t* key;
        const char* rule;
    } corners[] = {{u"topLeft", "border-top-left-radius: "},
                   {u"topRight", "border-top-right-radius: "},
                   {u"bottomLeft", "border-bottom-left-radius: "},
                   {u"bottomRight", "border-bottom-right-radius: "}};
    for (const auto& corner : corners) {
        out += QLatin1String(corner.rule);
        append_text_form(out, entry_or_raise(radius, corner.key));
        out += QLatin1String("px;");
    }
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
