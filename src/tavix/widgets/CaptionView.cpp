#include "tavix/widgets/CaptionView.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QMouseEvent>
#include <QRegion>
#include <QResizeEvent>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace tavix::widgets {

using namespace compiled;

namespace {
void report_failure(const std::exception& e) {
    print_line(QStringLiteral("Something went wrong:  ") + QString::fromUtf8(e.what()));
}

// A corner radius as a double: numbers as they are, true/false as 1/0, a text by the
// decimal number it spells.
double radius_value(const QVariant& v) {
    if (is_bool(v)) return v.toBool() ? 1.0 : 0.0;
    if (is_number(v)) return v.toDouble();
    if (is_text(v)) {
        if (auto d = parse_float(v.toString())) return *d;
        throw std::invalid_argument("could not convert string to float: " + repr(v).toStdString());
    }
    throw TypeError("a corner radius must be a number, not '" + kind_name(v).toStdString() + "'");
}
} // namespace

CaptionView::CaptionView(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                         int pos_x, int pos_y, int width, int height, const QVariant& text, const QString& text_font,
                         const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                         bool is_text_italic, bool is_text_underline, const QVariant& border_size,
                         const QVariant& border_color, bool border_enabled, const QVariant& bl, const QVariant& br,
                         const QVariant& tl, const QVariant& tr, bool border_radius_enabled, const QVariant& rowCol)
    : QLabel(parent) {
    sink_ = connect_update_signals(this);
    look_ = new LookMemo(this);

    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_StyledBackground, true);

    this->id = id;
    this->fore_color = utils::color_to_rgba(fore_color);
    this->back_color = utils::color_to_rgba(back_color);
    this->border_color = utils::color_to_rgba(border_color);
    this->bl = bl;
    this->br = br;
    this->tl = tl;
    this->tr_ = tr;
    this->border_radius_enabled = border_radius_enabled;
    this->border_enabled = border_enabled;
    this->border_size = border_size;
    this->text_font = text_font;
    this->text_font_align = text_font_align;
    this->text_size = text_size;
    this->text_ = text;
    this->rowCol = rowCol;

    properties = leading_entries(id, width, height, back_color, pos_x, pos_y);
    properties.insert(QStringLiteral("image"), image_table(false, QStringLiteral(""), QStringLiteral(""), width, height));
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("text"), text);
    properties.insert(QStringLiteral("foreColor"), fore_color);
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));

    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    Q_EMIT updateTextSignal(text_form(text));
    Q_EMIT updateFontSignal(create_font());
    update_alignment(properties.table(QStringLiteral("textFont")).at(QStringLiteral("textAlign")));
    {
        const UpdateSink::Batch batch(*sink_);
        update_style();
        update_border();
    }
    _apply_radius_mask();
}

void CaptionView::set_property(const QString& property_name, const QVariant& value) {
    try {
        properties.set_path(property_name, value);
        update_styles();
        apply_side_effect(property_name, value);
    } catch (const std::exception& e) {
        report_failure(e);
    }
}

void CaptionView::apply_side_effect(const QString& property_name, const QVariant& value) {
    if (apply_shared_side_effect(*this, property_name, value)) return;
    if (property_name == u"readOnly") setAttribute(Qt::WA_TranslucentBackground, !truth(value));
}

QVariant CaptionView::get_property(const QString& property_name) const { return properties.get_path(property_name); }

void CaptionView::update_styles() {
    struct Restyling {
        bool& flag;
        const bool before;
        explicit Restyling(bool& f) : flag(f), before(f) { flag = true; }
        ~Restyling() { flag = before; }
    } restyling(restyling_);
    const quint64 applied = sink_->applied();
    restyle(*this, *sink_);
    const bool masked = apply_mask();
    // A restyle that changed nothing Qt shows leaves nothing to repaint.
    if (masked || sink_->applied() != applied) update();
}

void CaptionView::update_style() { Q_EMIT updateStyleSheetSignal(look_->base_style(properties)); }

void CaptionView::update_border() {
    const QString rules = look_->border_rules(properties);
    Q_EMIT updateStyleSheetSignal(look_->joined(sink_->sheet(), rules));
}

QFont CaptionView::create_font() const { return look_->font(properties); }

void CaptionView::update_text(const QVariant& text) {
    store(properties, QStringLiteral("text"), text);
    Q_EMIT updateTextSignal(shown_text(text));
    update();
}

Qt::Alignment CaptionView::get_alignment(const QVariant& alignment) { return alignment_flags(alignment); }

void CaptionView::update_alignment(const QVariant& alignment) { Q_EMIT updateAlignmentSignal(get_alignment(alignment)); }

void CaptionView::set_image(const QVariant& image_path) {
    properties.table(QStringLiteral("image")).insert(QStringLiteral("imageName"), image_path);
    Q_EMIT updateStyleSheetSignal(styleSheet() + QStringLiteral("background-image: url(") + text_form(image_path) +
                                  QStringLiteral(");"));
}

void CaptionView::set_image_visibility(const QVariant& enabled) {
    const QVariant name = properties.table(QStringLiteral("image")).at(QStringLiteral("imageName"));
    const QString sheet = styleSheet();
    const QString shown = sheet + QStringLiteral("background-image: url(") + text_form(name) + QStringLiteral(");");
    const QString hidden = sheet + QStringLiteral("background-image: none;");
    Q_EMIT updateStyleSheetSignal(truth(enabled) ? shown : hidden);
}

void CaptionView::_apply_radius_mask() { apply_mask(); }

bool CaptionView::apply_mask() {
    // Neither the radii nor the size changed: the mask set last stands, unless something else
    // has replaced it since.
    if (look_->mask_unchanged(properties, size()) && mask_shape_ && mask() == mask_) return false;
    const PropertyTree* border = table_if_any(properties, u"border");
    const PropertyTree* radius = border ? table_if_any(*border, u"radius") : nullptr;
    const QVariant* enabled = radius ? entry_in(*radius, u"enabled") : nullptr;
    if (!enabled || !truth(*enabled)) {
        const bool had = !mask().isEmpty();
        clearMask();
        return had;
    }
    const int w = width(), h = height();
    if (w <= 0 || h <= 0) return false;

    const double limit = std::min(w, h) / 2.0;
    auto corner = [&](QStringView key) {
        const QVariant* value = entry_in(*radius, key);
        const double r = value ? radius_value(*value) : 0.0;
        return r > 0 ? std::min(r, limit) : 0.0;  // NaN is not above 0 either
    };
    const double tl = corner(u"topLeft"), tr = corner(u"topRight");
    const double bl = corner(u"bottomLeft"), br = corner(u"bottomRight");
    // The outline depends on the size and the four radii alone: the same ones give the mask
    // the label already has, unless something else has replaced it since.
    const MaskShape shape{w, h, tl, tr, bl, br};
    if (mask_shape_ && *mask_shape_ == shape && mask() == mask_) {
        look_->mask_taken(properties, size());
        return false;
    }
    mask_ = outline_of(shape);
    mask_shape_ = shape;
    setMask(mask_);
    look_->mask_taken(properties, size());
    return true;
}

QRegion CaptionView::outline_of(const MaskShape& shape) {
    // The last outlines computed, newest first when searched. Widgets live on the GUI thread
    // alone, and so does this.
    static std::array<std::pair<MaskShape, QRegion>, 32> kept;
    static std::size_t count = 0, next = 0;
    for (std::size_t i = 1; i <= count; ++i) {
        const auto& [held, outline] = kept[(next + kept.size() - i) % kept.size()];
        if (held == shape) return outline;
    }
    auto& slot = kept[next];
    slot = {shape, rounded_outline(shape.w, shape.h, shape.tl, shape.tr, shape.bl, shape.br)};
    next = (next + 1) % kept.size();
    count = std::min(count + 1, kept.size());
    return slot.second;
}

void CaptionView::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    if (restyling_) return;
    // No caller can receive a failure here: report it and let the resize complete.
    try {
        _apply_radius_mask();
    } catch (const std::exception& e) {
        report_failure(e);
    }
}

void CaptionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) setFocus();
}

void CaptionView::mouseReleaseEvent(QMouseEvent* event) {
    if (!rect().contains(event->pos())) return;
    if (event->button() == Qt::LeftButton && hasFocus()) Q_EMIT clicked();
    QLabel::mouseReleaseEvent(event);
}

QString rgba_to_hex(const QString& rgba) {
    if (rgba.startsWith(u'#')) return rgba;
    QString rest = rgba;
    rest.remove(QStringLiteral("rgba(")).remove(u')');
    const QStringList fields = rest.split(u',');
    if (fields.size() != 4)
        throw std::invalid_argument("rgba_to_hex: expected 4 fields (red, green, blue, alpha), got " +
                                    std::to_string(fields.size()) + " in " + repr(QVariant(rgba)).toStdString());
    double v[4];
    for (int i = 0; i < 4; ++i) {
        const auto d = parse_float(fields[i]);
        if (!d)
            throw std::invalid_argument("rgba_to_hex: could not convert string to float: " +
                                        repr(QVariant(fields[i])).toStdString());
        v[i] = *d;
    }
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        const qint64 n = to_whole_number(QVariant(v[i] * v[3]));
        // Like "{:02x}": the sign counts toward the two places.
        char digits[24];
        std::snprintf(digits, sizeof digits, n < 0 ? "-%0*llx" : "%0*llx", n < 0 ? 1 : 2,
                      n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n));
        out += QLatin1String(digits);
    }
    return out;
}

} // namespace tavix::widgets
