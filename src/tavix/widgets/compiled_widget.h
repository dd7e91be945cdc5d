#pragma once
// What the core widgets share of the compiled-widget convention: the style-sheet templates
// built from the `properties` tree, the font built from it, the nine alignment names, and
// the checks that Qt's typed setters need. Header only, so every widget module still links
// exactly the modules it loads.
#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <QFont>
#include <QObject>
#include <QString>
#include <QWidget>
#include <limits>
#include <optional>
#include <string>

namespace tavix::widgets::compiled {

// Orders two values the way the generated programs' language does: numbers (true and
// false count as 1 and 0) with numbers, texts with texts; any other pair is a TypeError.
inline bool greater(const QVariant& a, const QVariant& b) {
    const bool na = is_number(a) || is_bool(a), nb = is_number(b) || is_bool(b);
    if (na && nb) {
        if (is_float(a) || is_float(b)) return a.toDouble() > b.toDouble();
        return a.toLongLong() > b.toLongLong();
    }
    if (is_text(a) && is_text(b)) return a.toString() > b.toString();
    throw TypeError("'>' not supported between instances of '" + kind_name(a).toStdString() + "' and '" +
                    kind_name(b).toStdString() + "'");
}

// The whole number an int argument of a Qt setter can carry (true and false as 1 and 0).
inline int signal_int(const QVariant& v) {
    if (is_bool(v)) return v.toBool() ? 1 : 0;
    if (!is_whole(v))
        throw TypeError("a whole number is required, not '" + kind_name(v).toStdString() + "' (" +
                        text_form(v).toStdString() + ")");
    const qint64 n = v.toLongLong();
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        throw std::out_of_range("whole number out of range: " + std::to_string(n));
    return static_cast<int>(n);
}

// The base style: background, text colour and font size from the tree, colours unchanged.
inline QString base_style(const PropertyTree& properties) {
    const QVariant back = properties.at(QStringLiteral("backColor"));
    const QVariant fore = properties.at(QStringLiteral("foreColor"));
    const QVariant size = properties.table(QStringLiteral("textFont")).at(QStringLiteral("fontSize"));
    return QStringLiteral("background-color: ") + text_form(back) + QStringLiteral(";color: ") + text_form(fore) +
           QStringLiteral(";font-size: ") + text_form(size) + QStringLiteral("px;");
}

// The border and corner rules. A border that is off also switches the corners off, so
// `border/radius` is then not read at all.
inline QString border_rules(const PropertyTree& properties) {
    const PropertyTree border = properties.table(QStringLiteral("border"));
    if (!truth(border.at(QStringLiteral("borderEnabled")))) return QStringLiteral("border: none;border-radius: 0px;");
    QString out;
    const QVariant size = border.at(QStringLiteral("borderSize"));
    if (greater(size, QVariant(qint64(0))))
        out = QStringLiteral("border: ") + text_form(size) + QStringLiteral("px solid ") +
              text_form(border.at(QStringLiteral("borderColor"))) + u';';
    else
        out = QStringLiteral("border: none;");
    const PropertyTree radius = border.table(QStringLiteral("radius"));
    if (!truth(radius.at(QStringLiteral("enabled")))) return out + QStringLiteral("border-radius: 0px;");
    return out + QStringLiteral("border-top-left-radius: ") + text_form(radius.at(QStringLiteral("topLeft"))) +
           QStringLiteral("px;border-top-right-radius: ") + text_form(radius.at(QStringLiteral("topRight"))) +
           QStringLiteral("px;border-bottom-left-radius: ") + text_form(radius.at(QStringLiteral("bottomLeft"))) +
           QStringLiteral("px;border-bottom-right-radius: ") + text_form(radius.at(QStringLiteral("bottomRight"))) +
           QStringLiteral("px;");
}

// A new font from `textFont`: family and size (the point size; the style sheet uses the same
// number in pixels), then bold, italic and underline.
inline QFont make_font(const PropertyTree& properties) {
    const PropertyTree f = properties.table(QStringLiteral("textFont"));
    const QVariant family = f.at(QStringLiteral("fontFamily"));
    const QVariant size = f.at(QStringLiteral("fontSize"));
    if (!is_text(family))
        throw TypeError("font family must be a text, not '" + kind_name(family).toStdString() + "'");
    if (!is_number(size) && !is_bool(size))
        throw TypeError("font size must be a number, not '" + kind_name(size).toStdString() + "'");
    QFont font(family.toString());
    // Qt ignores (and warns about) sizes that are not above 0; so does this.
    if (is_float(size)) {
        if (size.toDouble() > 0) font.setPointSizeF(size.toDouble());
    } else if (const int points = signal_int(size); points > 0) {
        font.setPointSize(points);
    }
    font.setBold(truth(f.at(QStringLiteral("bold"))));
    font.setItalic(truth(f.at(QStringLiteral("italic"))));
    font.setUnderline(truth(f.at(QStringLiteral("underline"))));
    return font;
}

// The nine alignment names as a horizontal and a vertical word ("left"/"center"/"right",
// "top"/"center"/"bottom"); no entry for any other value. Names match whole, case included.
struct AlignmentWords {
    const char* horizontal;
    const char* vertical;
};
inline std::optional<AlignmentWords> alignment_words(const QVariant& name) {
    if (!is_text(name)) return std::nullopt;
    static const struct {
        const char* name;
        AlignmentWords words;
    } table[] = {
        {"TopLeft", {"left", "top"}},         {"TopCenter", {"center", "top"}},
        {"TopRight", {"right", "top"}},       {"MiddleLeft", {"left", "center"}},
        {"MiddleCenter", {"center", "center"}}, {"MiddleRight", {"right", "center"}},
        {"BottomLeft", {"left", "bottom"}},   {"BottomCenter", {"center", "bottom"}},
        {"BottomRight", {"right", "bottom"}},
    };
    const QString text = name.toString();
    for (const auto& row : table)
        if (text == QLatin1String(row.name)) return row.words;
    return std::nullopt;
}

// The first six top-level entries, which both widgets start their tree with.
inline PropertyTree leading_entries(const QVariant& id, int width, int height, const QVariant& back_color, int pos_x,
                                    int pos_y) {
    return PropertyTree{{QStringLiteral("id"), id},           {QStringLiteral("width"), qint64(width)},
                        {QStringLiteral("height"), qint64(height)}, {QStringLiteral("backColor"), back_color},
                        {QStringLiteral("posX"), qint64(pos_x)},    {QStringLiteral("posY"), qint64(pos_y)}};
}

// The `textFont` and `border` tables, in the order both widgets build them.
inline QVariant font_table(bool bold, bool italic, bool underline, const QVariant& font_size, const QString& family,
                           const QVariant& text_align) {
    return PropertyTree{{QStringLiteral("bold"), bold},           {QStringLiteral("italic"), italic},
                        {QStringLiteral("underline"), underline}, {QStringLiteral("fontSize"), font_size},
                        {QStringLiteral("fontFamily"), family},   {QStringLiteral("textAlign"), text_align}}
        .toVariant();
}

inline QVariant border_table(const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                             bool radius_enabled, bool border_enabled, const QVariant& border_size,
                             const QVariant& border_color) {
    const PropertyTree radius{{QStringLiteral("bottomLeft"), bl},
                              {QStringLiteral("bottomRight"), br},
                              {QStringLiteral("topLeft"), tl},
                              {QStringLiteral("topRight"), tr},
                              {QStringLiteral("enabled"), radius_enabled}};
    return PropertyTree{{QStringLiteral("radius"), radius.toVariant()},
                        {QStringLiteral("borderEnabled"), border_enabled},
                        {QStringLiteral("borderSize"), border_size},
                        {QStringLiteral("borderColor"), border_color}}
        .toVariant();
}

inline QVariant image_table(const QVariant& enabled, const QVariant& name, const QVariant& align, int width,
                            int height) {
    return PropertyTree{{QStringLiteral("enabled"), enabled},
                        {QStringLiteral("imageName"), name},
                        {QStringLiteral("imageAlign"), align},
                        {QStringLiteral("width"), qint64(width)},
                        {QStringLiteral("height"), qint64(height)}}
        .toVariant();
}

// Connects each update signal once to the widget's own Qt setter, in declaration order
// (text, style sheet, alignment where the widget has it, font, fixed size, move, geometry).
template <class Widget>
void connect_update_signals(Widget* w) {
    QObject::connect(w, &Widget::updateTextSignal, w, &Widget::setText);
    QObject::connect(w, &Widget::updateStyleSheetSignal, w, &QWidget::setStyleSheet);
    if constexpr (requires { &Widget::updateAlignmentSignal; })
        QObject::connect(w, &Widget::updateAlignmentSignal, w, &Widget::setAlignment);
    QObject::connect(w, &Widget::updateFontSignal, w, &QWidget::setFont);
    QObject::connect(w, &Widget::updateFixedSizeSignal, w, qOverload<int, int>(&QWidget::setFixedSize));
    QObject::connect(w, &Widget::updateMoveSignal, w, qOverload<int, int>(&QWidget::move));
    QObject::connect(w, &Widget::updateGeometrySignal, w, qOverload<int, int, int, int>(&QWidget::setGeometry));
}

// The side effects of set_property that the label and the push button share, by exact
// path: text, text alignment, fixed size, move, the z-index rule and the two image paths.
// Returns false for any other path.
template <class Widget>
bool apply_shared_side_effect(Widget& w, const QString& path, const QVariant& value) {
    const PropertyTree& p = w.properties;
    if (path == u"text") {
        w.update_text(value);
    } else if (path == u"textFont/textAlign") {
        w.update_alignment(value);
    } else if (path == u"width" || path == u"height") {
        const int width = signal_int(p.at(QStringLiteral("width")));
        const int height = signal_int(p.at(QStringLiteral("height")));
        Q_EMIT w.updateFixedSizeSignal(width, height);
    } else if (path == u"posX" || path == u"posY") {
        const int x = signal_int(p.at(QStringLiteral("posX")));
        const int y = signal_int(p.at(QStringLiteral("posY")));
        Q_EMIT w.updateMoveSignal(x, y);
    } else if (path == u"zIndex") {
        Q_EMIT w.updateStyleSheetSignal(w.styleSheet() + QStringLiteral("z-index: ") + text_form(value) + u';');
    } else if (path == u"image/enabled") {
        w.set_image_visibility(value);
    } else if (path == u"image/imageName") {
        w.set_image(value);
    } else {
        return false;
    }
    return true;
}

} // namespace tavix::widgets::compiled
