#pragma once
// What the compiled widgets share of their convention: the style-sheet templates built from
// the `properties` tree, the font built from it, the nine alignment names, and the checks
// that Qt's typed setters need. Compiled once into the widget_support helper library.
#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/widget_rules_p.h"

#include <QFont>
#include <QObject>
#include <QSize>
#include <QString>
#include <QVariantList>
#include <QWidget>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace tavix::widgets::compiled {

// Orders two values the way the generated programs' language does: numbers (true and
// false count as 1 and 0) with numbers, texts with texts; any other pair is a TypeError.
bool greater(const QVariant& a, const QVariant& b);

// The whole number an int argument of a Qt setter can carry (true and false as 1 and 0).
int signal_int(const QVariant& v);
// The value a bool or text argument of an update signal carries: that kind only, else a
// TypeError naming the kind given.
bool signal_bool(const QVariant& v);
QString signal_text(const QVariant& v);

// Runs f where Qt calls in (a widget's own connection to a Qt signal): nothing may leave it,
// so a failure is printed as "Error in <where>: <what>".
void run_guarded(const char* where, const std::function<void()>& f);

// The base style: background, text colour and font size from the tree, colours unchanged.
QString base_style(const PropertyTree& properties);

// The border and corner rules. A border that is off also switches the corners off, so
// `border/radius` is then not read at all.
QString border_rules(const PropertyTree& properties);
void append_border_rules(QString& out, const PropertyTree& properties);

// A new font from `textFont`: family and size (the point size; the style sheet uses the same
// number in pixels), then bold, italic and underline.
QFont make_font(const PropertyTree& properties);

// The nine alignment names as a horizontal and a vertical word ("left"/"center"/"right",
// "top"/"center"/"bottom"); no entry for any other value. Names match whole, case included.
struct AlignmentWords {
    const char* horizontal;
    const char* vertical;
};
std::optional<AlignmentWords> alignment_words(const QVariant& name);
// The Qt flags of the nine names; AlignTop | AlignLeft for any other value.
Qt::Alignment alignment_flags(const QVariant& name);
// The three vertically centred names of the text fields ("MiddleLeft", "MiddleCenter",
// "MiddleRight"); with the tree's `rightToLeft` set, left and right trade places. Any other
// name: AlignVCenter | AlignLeft, whatever the flag.
Qt::Alignment middle_alignment(const PropertyTree& properties, const QVariant& name);

// The first six top-level entries, which both widgets start their tree with.
PropertyTree leading_entries(const QVariant& id, int width, int height, const QVariant& back_color, int pos_x,
                             int pos_y);

// The `textFont`, `border` and `image` tables, in the order the widgets build them.
QVariant font_table(bool bold, bool italic, bool underline, const QVariant& font_size, const QString& family,
                    const QVariant& text_align);
QVariant border_table(const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                      bool radius_enabled, bool border_enabled, const QVariant& border_size,
                      const QVariant& border_color);
QVariant image_table(const QVariant& enabled, const QVariant& name, const QVariant& align, int width, int height);

// The list widget's own sheets: one block of background, text colour, font size and padding,
// and the border and corner rules of border_rules wrapped in a block of their own.
QString list_base_style(const PropertyTree& properties);
QString list_border_rules(const PropertyTree& properties);
// The border and corner rules of border_rules inside a block of the given selector:
// "<selector> { <rules> } ".
QString block_border_rules(QStringView selector, const PropertyTree& properties);

// What a public widget class works out from its border size and its optional corner radii
// (top left, top right, bottom left, bottom right): no radii means square corners with the
// radii switched off; four radii, even four zeros, switch them on. The radii are checked
// first: std::invalid_argument for a count other than none or four; then TypeError for a
// size that cannot be compared with 0.
struct PublicBorder {
    QVariant tl, tr, bl, br;
    bool radius_enabled;
    bool border_enabled;  // the size is above 0
};
PublicBorder public_border(const QVariant& border_size, const QVariantList& border_radius);

using widgets::connect_update_signals;

using widgets::UpdateSink;

using widgets::entry_in;
// The entry under key, looking first where the key stood last time (`hint`, updated).
const QVariant* entry_in(const PropertyTree& table, QStringView key, int& hint);
// Same kind and same value, hence the same text form. Fractional numbers compare bit for bit
// (0.0 and -0.0 are written differently); a table never counts, its entries may change in place.
bool same_leaf(const QVariant& a, const QVariant& b);
// The text form of a value, read in place when it is a text already.
QString shown_text(const QVariant& value);
// Stores value under key, unless the table holds that very value there already.
void store(PropertyTree& table, const QString& key, const QVariant& value);

// The table a value holds, read in place; none when it holds something else.
const PropertyTree* table_in(const QVariant* value);

// One table as a reader found it: the same table, unchanged since, holds the same entries.
class TableStamp {
public:
    void take(const PropertyTree& table);
    void clear() { table_.reset(); }
    bool taken() const { return table_.has_value(); }
    // The stamped table is still the one `value` holds and nothing was written into it since.
    bool holds(const QVariant* value) const;
    bool unchanged() const { return table_ && table_->generation() == generation_; }

private:
    std::optional<PropertyTree> table_;
    quint64 generation_ = 0;
};

// What a restyle builds from the tree (base style, border and corner rules, font, the sheet
// with the rules appended), each kept with what it was built from: a restyle that finds the
// same entries emits the very same texts and font without building them again. Anything it
// cannot follow (a table where a plain value belongs) is built every time.
class LookMemo : public QObject {
public:
    explicit LookMemo(QObject* owner) : QObject(owner) {}
    QString base_style(const PropertyTree& properties);
    QString border_rules(const PropertyTree& properties);
    QFont font(const PropertyTree& properties);
    QString joined(const QString& sheet, const QString& rules);
    // The label's corner mask: whether the corner radii and the size are those it was last
    // computed from (mask_taken records them).
    bool mask_unchanged(const PropertyTree& properties, QSize size) const;
    void mask_taken(const PropertyTree& properties, QSize size);

private:
    // Where each top-level entry stood when last found.
    mutable struct {
        int back = 0, fore = 0, text_font = 0, border = 0;
    } hints_;
    struct {
        bool valid = false;
        QVariant back, fore;
        TableStamp text_font;
        QString text;
    } base_;
    struct {
        bool valid = false;
        TableStamp border, radius;
        QString text;
    } rules_;
    struct {
        bool valid = false;
        TableStamp text_font;
        QFont font;
    } font_;
    struct {
        QString sheet, rules, text;
    } joined_;
    struct {
        bool valid = false;
        TableStamp border, radius;
        QSize size;
    } mask_;
};

// Empties the sheet, sets the font, then runs the widget's own base style and border steps,
// so a widget with its own versions gets them. Qt gets only the final sheet.
template <class Widget>
void restyle(Widget& w, UpdateSink& sink) {
    const UpdateSink::Batch batch(sink);
    Q_EMIT w.updateStyleSheetSignal(QString());
    Q_EMIT w.updateFontSignal(w.create_font());
    w.update_style();
    w.update_border();
}

// Empties the sheet, sets the font, then runs the widget's own base style: the restyle of the
// widgets that draw no border. Qt gets only the final sheet.
template <class Widget>
void restyle_without_border(Widget& w, UpdateSink& sink) {
    const UpdateSink::Batch batch(sink);
    Q_EMIT w.updateStyleSheetSignal(QString());
    Q_EMIT w.updateFontSignal(w.create_font());
    w.update_style();
}

// The fixed size ("width", "height") and move ("posX", "posY") side effects of set_property,
// by exact path, from the tree's entries. Returns false for any other path.
template <class Widget>
bool apply_geometry_side_effect(Widget& w, const QString& path) {
    const PropertyTree& p = w.properties;
    if (path == u"width" || path == u"height") {
        const int width = signal_int(p.at(QStringLiteral("width")));
        const int height = signal_int(p.at(QStringLiteral("height")));
        Q_EMIT w.updateFixedSizeSignal(width, height);
    } else if (path == u"posX" || path == u"posY") {
        const int x = signal_int(p.at(QStringLiteral("posX")));
        const int y = signal_int(p.at(QStringLiteral("posY")));
        Q_EMIT w.updateMoveSignal(x, y);
    } else {
        return false;
    }
    return true;
}

// The side effects of set_property that the label and the push button share, by exact
// path: text, text alignment, fixed size, move, the z-index rule and the two image paths.
// Returns false for any other path.
template <class Widget>
bool apply_shared_side_effect(Widget& w, const QString& path, const QVariant& value) {
    if (path == u"text") {  // the most frequent write, tried first
        w.update_text(value);
        return true;
    }
    if (apply_geometry_side_effect(w, path)) return true;
    if (path == u"textFont/textAlign") {
        w.update_alignment(value);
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
