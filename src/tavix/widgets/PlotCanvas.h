#pragma once
// The chart core widget: a Qt Charts view drawing the chart that its options table names.
//
// chart_options (a table; every key optional):
//   "title"       text: the chart's title.
//   "legend"      truth value: show the legend (default: shown when a series has a name).
//   "series"      list of tables, drawn in order, each with:
//       "type"    "line" (default) or "bar";
//       "name"    text: the series' name in the legend;
//       "color"   colour text (as utils::color_to_rgba takes it): the line's or bars' colour;
//       "points"  a line's points, each a pair [x, y] or a table {"x": x, "y": y} of
//                 numbers; a bar series' values, one number per bar.
//   "categories"  list of texts: the labels under the bars (default "1", "2", ...). With any
//                 bar series the horizontal axis is the categories (a line's x is then the
//                 bar index, from 0); otherwise both axes are numbers, fitted to the points.
//                 A value axis whose values are never negative starts at 0 or above.
// A table that breaks these rules is a std::invalid_argument naming the entry.
//
// The view keeps the caller's table (a shared handle): after changing it, update_chart()
// draws it again. GUI thread only.
#include "tavix/shared/PropertyTree.h"

#include <QString>
#include <QVariant>
#include <QtCharts/QChartView>

namespace tavix::widgets {

class PlotCanvas : public QtCharts::QChartView {
    Q_OBJECT
public:
    // back_color: the chart's background, a colour text. theme: no value for Qt Charts'
    // light theme, or the name of one of its themes ("Light", "BlueCerulean", "Dark",
    // "BrownSand", "BlueNcs", "HighContrast", "BlueIcy", "Qt"); any other value is a
    // std::invalid_argument. A zIndex above 0 raises the view once, now. type is kept only.
    PlotCanvas(QWidget* parent, const QVariant& id, const QVariant& back_color, int width, int height,
               const QString& type, int pos_x, int pos_y, const PropertyTree& chart_options, const QVariant& zIndex,
               const QVariant& theme = QVariant(), const QVariant& rowCol = QVariant());

    // Draws chart_options again, replacing every series and axis; the old ones are gone from
    // the picture when it returns.
    void update_chart();

    // What the view was given, as given (chart_options is the caller's own table).
    // `width_` and `height_` stand for `width` and `height`, whose names QWidget holds.
    QVariant id;
    QVariant back_color;
    int width_, height_;
    QString type;
    int pos_x, pos_y;
    PropertyTree chart_options;
    QVariant zIndex;
    QVariant theme;
    QVariant rowCol;
};

} // namespace tavix::widgets
