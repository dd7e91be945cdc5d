#include "tavix/widgets/SpinCounter.h"

#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QStringBuilder>

namespace tavix::widgets {

using namespace compiled;

namespace {
QString spin_style(const PropertyTree& p) {
    return QStringLiteral("\n\t\t\tQSpinBox {\n\t\t\t\tbackground-color: ") % text_form(entry_or_raise(p, u"backColor")) %
           QStringLiteral(";\n\t\t\t\tcolor: ") % text_form(entry_or_raise(p, u"foreColor")) %
           QStringLiteral(";\n\t\t\t\tfont-size: ") %
           text_form(entry_or_raise(table_or_raise(p, u"textFont"), u"fontSize")) %
           QStringLiteral("px;\n\t\t\t\tpadding: 5px;\n\t\t\t\tpadding-right: 20px;\n\t\t\t}\n\t\t\tQSpinBox::up-button, "
                          "QSpinBox::down-button {\n\t\t\t\twidth: 20px;\n\t\t\t\theight: 20px;\n\t\t\t}\n\t\t\t\n\t\t");
}
} // namespace

SpinCounter::SpinCounter(QWidget* win, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                         int pos_x, int pos_y, int width, int height, const QString& text_font,
                         const QVariant& text_font_align, const QVariant& text_size, bool is_text_bold,
                         bool is_text_italic, bool is_text_underline, int value, int maximum, int minimum, int step,
                         const QVariant& rowCol)
    : QSpinBox(win) {
    sink_ = connect_update_signals(this);

    this->id = id;
    this->width_ = width;
    this->height_ = height;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->rowCol = rowCol;

    properties = PropertyTree{{QStringLiteral("id"), id},
                              {QStringLiteral("width"), qint64(width)},
                              {QStringLiteral("height"), qint64(height)},
                              {QStringLiteral("backColor"), back_color},
                              {QStringLiteral("posX"), qint64(pos_x)},
                              {QStringLiteral("posY"), qint64(pos_y)},
                              {QStringLiteral("foreColor"), fore_color}};
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("value"), qint64(value));
    properties.insert(QStringLiteral("maximum"), qint64(maximum));
    properties.insert(QStringLiteral("minimum"), qint64(minimum));
    properties.insert(QStringLiteral("step"), qint64(step));

    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    Q_EMIT updateRangeSignal(minimum, maximum);
    Q_EMIT updateSingleStepSignal(step);
    Q_EMIT updateValueSignal(value);
    Q_EMIT updateFontSignal(create_font());
    update_alignment(text_font_align);
    update_style();
}

void SpinCounter::set_value(int value) {
    if (minimum() <= value && value <= maximum()) {
        Q_EMIT updateValueSignal(value);
        properties.insert(QStringLiteral("value"), qint64(value));
    }
}

void SpinCounter::set_range(int min_value, int max_value) { Q_EMIT updateRangeSignal(min_value, max_value); }

void SpinCounter::on_value_changed(std::function<void(int)> callback) {
    connect(this, qOverload<int>(&QSpinBox::valueChanged), this, [this, callback = std::move(callback)](int v) {
        run_guarded("SpinCounter.on_value_changed", [&] { handle_value_change(callback, v); });
    });
}

void SpinCounter::handle_value_change(const std::function<void(int)>& callback, int new_value) {
    set_value(new_value);
    if (callback) callback(new_value);
}

QFont SpinCounter::create_font() const { return make_font(properties); }

void SpinCounter::update_style() { Q_EMIT updateStyleSheetSignal(spin_style(properties)); }

void SpinCounter::update_styles() { restyle_without_border(*this, *sink_); }

Qt::Alignment SpinCounter::get_alignment(const QVariant& alignment) const { return alignment_flags(alignment); }

void SpinCounter::update_alignment(const QVariant& alignment) { Q_EMIT updateAlignmentSignal(get_alignment(alignment)); }

void SpinCounter::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    if (property_name == u"value") {
        Q_EMIT updateValueSignal(signal_int(value));
    } else if (property_name == u"maximum") {
        Q_EMIT updateRangeSignal(signal_int(properties.at(QStringLiteral("minimum"))), signal_int(value));
    } else if (property_name == u"minimum") {
        Q_EMIT updateRangeSignal(signal_int(value), signal_int(properties.at(QStringLiteral("maximum"))));
    } else if (property_name == u"step") {
        Q_EMIT updateSingleStepSignal(signal_int(value));
    } else {
        apply_geometry_side_effect(*this, property_name);
    }
}

QVariant SpinCounter::get_property(const QString& property_name) const {
    if (property_name == u"value") return qint64(value());
    return properties.get_path(property_name);
}

} // namespace tavix::widgets
