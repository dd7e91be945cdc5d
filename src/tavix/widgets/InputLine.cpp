#include "tavix/widgets/InputLine.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

namespace tavix::widgets {

using namespace compiled;

InputLine::InputLine(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                     const QVariant& border_size, const QVariant& border_color, bool border_enabled,
                     const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                     bool border_radius_enabled, const QString& text_font, const QVariant& text_font_align,
                     const QVariant& text_size, bool is_text_bold, bool is_text_italic, bool is_text_underline,
                     bool read_only, int width, int height, const QString& type, bool password_char, int pos_x,
                     int pos_y, bool right_to_left, const QString& text_value, const QVariant& zIndex,
                     const QVariant& rowCol)
    : QLineEdit(frame) {
    sink_ = connect_update_signals(this);
    look_ = new LookMemo(this);
    connect(this, &InputLine::updateReadOnlySignal, this, &QLineEdit::setReadOnly);
    connect(this, &InputLine::updateEchoModeSignal, this, &QLineEdit::setEchoMode);

    const QString back = utils::color_to_rgba(back_color);
    const QString fore = utils::color_to_rgba(fore_color);

    this->id = id;
    this->border_color = border_color;
    this->bl = bl;
    this->br = br;
    this->tl = tl;
    this->tr_ = tr;
    this->border_radius_enabled = border_radius_enabled;
    this->text_font = text_font;
    this->read_only = read_only;
    this->width_ = width;
    this->height_ = height;
    this->type = type;
    this->password_char = password_char;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->right_to_left = right_to_left;
    this->text_value = text_value;
    this->zIndex = zIndex;
    this->rowCol = rowCol;
    this->border_enabled = border_enabled;

    properties = leading_entries(id, width, height, back, pos_x, pos_y);
    properties.insert(QStringLiteral("passwordChar"), password_char);
    properties.insert(QStringLiteral("readOnly"), read_only);
    properties.insert(QStringLiteral("rightToLeft"), right_to_left);
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("text"), text_value);
    properties.insert(QStringLiteral("foreColor"), fore);

    Q_EMIT updateFontSignal(create_font());
    Q_EMIT updateTextSignal(text_value);
    Q_EMIT updateFixedSizeSignal(width, height);
    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    update_alignment(properties.table(QStringLiteral("textFont")).at(QStringLiteral("textAlign")));
    {
        const UpdateSink::Batch batch(*sink_);
        update_style();
        update_border();
    }
    set_password_mode(password_char);
    setReadOnly(read_only);
}

void InputLine::update_text(const QVariant& text) {
    properties.insert(QStringLiteral("text"), text);
    Q_EMIT updateTextSignal(text_form(text));
}

QFont InputLine::create_font() const { return look_->font(properties); }

void InputLine::update_style() { Q_EMIT updateStyleSheetSignal(look_->base_style(properties)); }

void InputLine::update_border() {
    const QString rules = look_->border_rules(properties);
    Q_EMIT updateStyleSheetSignal(look_->joined(sink_->sheet(), rules));
}

Qt::Alignment InputLine::get_alignment(const QVariant& alignment) const {
    return middle_alignment(properties, alignment);
}

void InputLine::update_alignment(const QVariant& alignment) { Q_EMIT updateAlignmentSignal(get_alignment(alignment)); }

void InputLine::set_password_mode(const QVariant& enable) {
    Q_EMIT updateEchoModeSignal(truth(enable) ? QLineEdit::Password : QLineEdit::Normal);
}

void InputLine::update_styles() { restyle(*this, *sink_); }

void InputLine::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    apply_side_effect(property_name, value);
}

void InputLine::apply_side_effect(const QString& property_name, const QVariant& value) {
    if (property_name == u"text") {
        if (!is_text(value))
            throw TypeError("the text of a text box must be a text, not '" + kind_name(value).toStdString() + "'");
        Q_EMIT updateTextSignal(value.toString());
    } else if (property_name == u"textFont/textAlign") {
        update_alignment(value);
    } else if (apply_geometry_side_effect(*this, property_name)) {
        // done
    } else if (property_name == u"zIndex") {
        Q_EMIT updateStyleSheetSignal(styleSheet() + QStringLiteral("z-index: ") + text_form(value) + u';');
    } else if (property_name == u"readOnly") {
        Q_EMIT updateReadOnlySignal(truth(value));
    } else if (property_name == u"passwordChar") {
        set_password_mode(value);
    }
}

QVariant InputLine::get_property(const QString& property_name) const {
    if (property_name == u"text") return get_text();
    return properties.get_path(property_name);
}

QString InputLine::get_text() const { return text(); }

} // namespace tavix::widgets
