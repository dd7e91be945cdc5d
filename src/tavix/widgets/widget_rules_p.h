#pragma once
// Rules that every widget of the library shares, the compiled widgets (label, push button...)
// and the container surfaces alike: the whole number a Qt setter takes, the border and corner
// rules of a style sheet, and the connection of the update signals to Qt's setters.
#include "tavix/shared/PropertyTree.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QRegion>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <cstring>
#include <optional>

namespace tavix::widgets {

// n as the int that Qt's setters take; std::out_of_range when it does not fit.
int qt_int(qint64 n);

// A colour text read the way utils::color_to_rgba reads it (std::invalid_argument for one it
// does not take), as a QColor for painting.
QColor paint_color(const QVariant& colour);

// Whether a table's key is `key`: lengths first, then the characters in place.
inline bool same_key(const QString& name, QStringView key) {
    return name.size() == key.size() && std::memcmp(name.constData(), key.data(), key.size() * sizeof(QChar)) == 0;
}
// The entry under key, read in place; none when the table has no such entry.
const QVariant* entry_in(const PropertyTree& table, QStringView key);
// The entry under key, read in place; a missing one raises what PropertyTree::at raises.
const QVariant& entry_or_raise(const PropertyTree& table, QStringView key);
// The table under key, read in place; none when absent; TypeError when the entry is not a table.
const PropertyTree* table_if_any(const PropertyTree& table, QStringView key);
// The table under key, read in place; raises what PropertyTree::table raises.
const PropertyTree& table_or_raise(const PropertyTree& table, QStringView key);

// The region inside a w x h rectangle whose corners are cut by quadratic curves of the given
// radii (top left, top right, bottom left, bottom right).
QRegion rounded_outline(int w, int h, double tl, double tr, double bl, double br);

// Appends "border: <size>px solid <color>;".
void append_border_rule(QString& out, const QVariant& size, const QVariant& color);

// Appends the four corner rules of a `radius` table, top corners first (the table keeps the
// bottom corners first).
void append_radius_rules(QString& out, const PropertyTree& radius);

// The widget's own receiver of its style-sheet and font signals: what they carry reaches Qt
// through it. Every setStyleSheet re-polishes the widget and every setFont re-lays its text
// out, so it applies only what changes what the widget shows:
//  - a sheet equal to the one Qt holds is not applied again;
//  - within a Batch (a restyle, which passes the sheet through several states) each sheet is
//    recorded and only the last one is applied, once, when the outermost Batch ends;
//  - a font equal to the last one applied is not applied again while the widget still shows
//    the font that application gave it.
// Until Qt has polished the widget (before it is first shown) nothing is costly, and every
// sheet and font is applied as it comes.
// The emissions themselves are untouched: a receiver of the signals sees every one of them.
class UpdateSink : public QObject {
public:
    explicit UpdateSink(QWidget* target);  // a child of target

    void apply_sheet(const QString& sheet);
    void apply_font(const QFont& font);
    // The sheet as the signals left it: the one recorded within a Batch, else Qt's.
    QString sheet() const;
    // How many sheets and fonts it has handed to Qt so far.
    quint64 applied() const { return applied_; }

    class Batch {
    public:
        explicit Batch(UpdateSink& sink) : sink_(sink) { ++sink_.depth_; }
        ~Batch() {
            if (--sink_.depth_ == 0) sink_.flush();
        }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        UpdateSink& sink_;
    };

private:
    bool coalescing() const;
    void flush();
    void set_sheet(const QString& sheet);

    QWidget* target_;
    int depth_ = 0;
    quint64 applied_ = 0;
    std::optional<QString> pending_;
    std::optional<QFont> font_;  // the last font applied
    QFont shown_font_;           // the widget's font right after it (and after each sheet)
};

// Connects each update signal the widget declares once to its own Qt setter, in declaration
// order (text, style sheet, alignment, font, fixed size, move, geometry, then the value
// widgets' range, value, single step and text visibility); the sheet and the font go through
// the widget's UpdateSink, which it returns.
template <class W>
UpdateSink* connect_update_signals(W* w) {
    auto* sink = new UpdateSink(w);
    if constexpr (requires { &W::updateTextSignal; })
        QObject::connect(w, &W::updateTextSignal, w, &W::setText);
    QObject::connect(w, &W::updateStyleSheetSignal, sink, &UpdateSink::apply_sheet);
    if constexpr (requires { &W::updateAlignmentSignal; })
        QObject::connect(w, &W::updateAlignmentSignal, w, &W::setAlignment);
    if constexpr (requires { &W::updateFontSignal; })
        QObject::connect(w, &W::updateFontSignal, sink, &UpdateSink::apply_font);
    if constexpr (requires { &W::updateFixedSizeSignal; })
        QObject::connect(w, &W::updateFixedSizeSignal, w, qOverload<int, int>(&QWidget::setFixedSize));
    QObject::connect(w, &W::updateMoveSignal, w, qOverload<int, int>(&QWidget::move));
    QObject::connect(w, &W::updateGeometrySignal, w, qOverload<int, int, int, int>(&QWidget::setGeometry));
    // The value widgets' own: range, value, single step, text visibility.
    if constexpr (requires { &W::updateRangeSignal; })
        QObject::connect(w, &W::updateRangeSignal, w, &W::setRange);
    if constexpr (requires { &W::updateValueSignal; })
        QObject::connect(w, &W::updateValueSignal, w, &W::setValue);
    if constexpr (requires { &W::updateSingleStepSignal; })
        QObject::connect(w, &W::updateSingleStepSignal, w, &W::setSingleStep);
    if constexpr (requires { &W::updateTextVisibleSignal; })
        QObject::connect(w, &W::updateTextVisibleSignal, w, &W::setTextVisible);
    return sink;
}

} // namespace tavix::widgets
