#pragma once
// The progress bar core widget: a QProgressBar without text, trough and filled part in two
// colours, with an optional border and per-corner radii; its design state lives in its
// `properties` tree. The constructor sets no Qt state beyond parent and connections: the
// first event-loop pass applies geometry, range, value, centred alignment and hidden text,
// a later pass the style sheets. Operations made before that first pass are gathered and
// applied by it, so a window's `setup` can change the bar before it first shows.
// QProgressBar's valueChanged reports every change; progressCompleted follows (before any
// receiver connected later) each time the value reaches the bar's maximum. GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QProgressBar>
#include <QString>
#include <QVariant>

namespace tavix::widgets {

class UpdateSink;

class FillGauge : public QProgressBar {
    Q_OBJECT
public:
    // back_color and fore_color are kept as given in the tree and converted by
    // utils::color_to_rgba into the members (std::invalid_argument ends construction).
    // step, type and zIndex are kept and never read; the bar does no z-ordering.
    FillGauge(QWidget* frame, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
              const QString& text_font, int value, int minimum, int maximum, int width, int height,
              const QString& type, int pos_x, int pos_y, const QVariant& step, const QVariant& zIndex,
              const QVariant& border_size, const QVariant& border_color, bool border_enabled, const QVariant& bl,
              const QVariant& br, const QVariant& tl, const QVariant& tr, bool border_radius_enabled,
              const QVariant& rowCol = QVariant());

    // Shows value when it lies within the bar's current range (the one a set_range or a
    // "minimum"/"maximum" write gave, bounds included); std::invalid_argument
    // "Value out of range!" otherwise. Neither `_value` nor the tree changes.
    void set_progress(int value);
    // Sets the bar's range; the tree and the members are left as they are.
    void set_range(int min_value, int max_value);
    // Writes value at the "/" path, restyles, then: "value" runs set_progress, "maximum" and
    // "minimum" set the range with the tree's other bound, "width"/"height" the fixed size,
    // "posX"/"posY" the position. Failures reach the caller after the write and restyle.
    void set_property(const QString& property_name, const QVariant& value);
    // The stored value at the path (also for "value"); a table is returned live. KeyError
    // "Property '<path>' not found in properties.".
    QVariant get_property(const QString& property_name) const;
    // The base sheet (trough and filled part), replacing the whole sheet.
    void update_style();
    // Appends "QProgressBar { <border and corner rules> } " to the current sheet.
    void update_border();
    // Empty sheet, base sheet, border block.
    void update_styles();
    // Emits progressCompleted when value is the bar's current maximum.
    void check_complete(int value);
    // The two deferred steps of construction; each runs once, from the event loop.
    void _initialize_safe_updates();
    void _initialize_style();

    // Constructor copies, never changed. `width_` and `height_` stand for `width` and
    // `height`, whose names QWidget holds.
    QVariant id;
    int minimum_value, maximum_value;
    int _value;
    QVariant step;
    QString back_color, fore_color;
    QString text_font;
    QVariant rowCol;
    int pos_x, pos_y;
    int width_, height_;

    PropertyTree properties;

Q_SIGNALS:
    void progressCompleted();
    void updateGeometrySignal(int x, int y, int width, int height);
    void updateRangeSignal(int minimum, int maximum);
    void updateValueSignal(int value);
    void updateAlignmentSignal(Qt::Alignment alignment);
    void updateTextVisibleSignal(bool visible);
    void updateStyleSheetSignal(const QString& sheet);
    void updateFixedSizeSignal(int width, int height);
    void updateMoveSignal(int x, int y);

private:
    // What the first pass applies: the construction values, changed by every operation
    // made before it. Once it has run, operations act on the bar at once.
    struct FirstPass {
        int x, y, width, height;
        int minimum, maximum;
        int value;
    };
    bool _first_pass_done = false;
    FirstPass _first_pass;
    // The widget's own receiver of its sheet and font signals (a child of the widget).
    UpdateSink* sink_ = nullptr;
};

} // namespace tavix::widgets
