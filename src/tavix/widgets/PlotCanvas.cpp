#include "tavix/widgets/PlotCanvas.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/surface_support_p.h"
#include "tavix/widgets/widget_rules_p.h"

#include <QPen>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

using namespace QtCharts;

namespace tavix::widgets {

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("chart_options: " + what); }

double number_of(const QVariant& v, const std::string& where) {
    if (!is_number(v)) refuse(where + " must be a number, not " + repr(v).toStdString());
    return v.toDouble();
}

QVariantList list_of(const QVariant& v, const std::string& where) {
    if (!is_list(v)) refuse(where + " must be a list, not " + repr(v).toStdString());
    return v.toList();
}

QPointF point_of(const QVariant& v, const std::string& where) {
    if (is_table(v)) {
        const PropertyTree t = PropertyTree::from_variant(v);
        return {number_of(t.value(QStringLiteral("x")), where + "['x']"),
                number_of(t.value(QStringLiteral("y")), where + "['y']")};
    }
    const QVariantList pair = list_of(v, where);
    if (pair.size() != 2) refuse(where + " must hold two numbers [x, y]");
    return {number_of(pair[0], where + "[0]"), number_of(pair[1], where + "[1]")};
}

QChart::ChartTheme theme_of(const QVariant& v) {
    if (is_none(v)) return QChart::ChartThemeLight;
    static const struct {
        const char* name;
        QChart::ChartTheme theme;
    } themes[] = {{"Light", QChart::ChartThemeLight},         {"BlueCerulean", QChart::ChartThemeBlueCerulean},
                  {"Dark", QChart::ChartThemeDark},           {"BrownSand", QChart::ChartThemeBrownSand},
                  {"BlueNcs", QChart::ChartThemeBlueNcs},     {"HighContrast", QChart::ChartThemeHighContrast},
                  {"BlueIcy", QChart::ChartThemeBlueIcy},     {"Qt", QChart::ChartThemeQt}};
    if (is_text(v))
        for (const auto& t : themes)
            if (v.toString() == QLatin1String(t.name)) return t.theme;
    throw std::invalid_argument("unknown chart theme " + repr(v).toStdString());
}

// The lowest and highest of the values, widened a little so that nothing sits on the frame;
// a single value gets a range around it. Values that are never negative are not widened
// below 0 (nice numbers of such a range stay at 0 or above too).
std::pair<double, double> fitted(double low, double high) {
    if (low > high) return {0, 1};
    const double pad = low == high ? 1 : (high - low) * 0.05;
    const double bottom = low - pad;
    return {low >= 0 ? std::max(bottom, 0.0) : bottom, high + pad};
}

} // namespace

PlotCanvas::PlotCanvas(QWidget* parent, const QVariant& id, const QVariant& back_color, int width, int height,
                       const QString& type, int pos_x, int pos_y, const PropertyTree& chart_options,
                       const QVariant& zIndex, const QVariant& theme, const QVariant& rowCol)
    : QChartView(parent),
      id(id),
      back_color(back_color),
      width_(width),
      height_(height),
      type(type),
      pos_x(pos_x),
      pos_y(pos_y),
      chart_options(chart_options),
      zIndex(zIndex),
      theme(theme),
      rowCol(rowCol) {
    const QColor background = paint_color(back_color);
    chart()->setTheme(theme_of(theme));
    chart()->setBackgroundBrush(background);
    chart()->setBackgroundRoundness(0);
    setBackgroundBrush(background);
    setRenderHint(QPainter::Antialiasing);
    setFrameShape(QFrame::NoFrame);
    setGeometry(pos_x, pos_y, width, height);
    update_chart();
    surface::raise_for(this, zIndex);
}

void PlotCanvas::update_chart() {
    // Everything is read and checked before the chart changes, so a bad table leaves the
    // chart as it was.
    struct Series {
        bool bar;
        QString name;
        std::optional<QColor> color;
        QList<QPointF> points;
        QList<qreal> values;
    };
    const PropertyTree& o = chart_options;
    const QVariant title = o.value(QStringLiteral("title"));
    if (!is_none(title) && !is_text(title)) refuse("'title' must be a text, not " + repr(title).toStdString());
    std::vector<Series> all;
    const QVariant series_entry = o.value(QStringLiteral("series"));
    const QVariantList series_list = is_none(series_entry) ? QVariantList() : list_of(series_entry, "'series'");
    for (int i = 0; i < series_list.size(); ++i) {
        const std::string where = "'series'[" + std::to_string(i) + "]";
        if (!is_table(series_list[i])) refuse(where + " must be a table, not " + repr(series_list[i]).toStdString());
        const PropertyTree t = PropertyTree::from_variant(series_list[i]);
        Series s{};
        const QVariant kind = t.value(QStringLiteral("type"), QStringLiteral("line"));
        if (kind == QVariant(QStringLiteral("bar")))
            s.bar = true;
        else if (kind != QVariant(QStringLiteral("line")))
            refuse(where + "['type'] must be 'line' or 'bar', not " + repr(kind).toStdString());
        const QVariant name = t.value(QStringLiteral("name"));
        if (!is_none(name)) s.name = text_form(name);
        if (const QVariant c = t.value(QStringLiteral("color")); !is_none(c)) {
            try {
                s.color = paint_color(c);
            } catch (const std::invalid_argument&) {
                refuse(where + "['color'] is no colour: " + repr(c).toStdString());
            }
        }
        const QVariant points = t.value(QStringLiteral("points"));
        const QVariantList items = is_none(points) ? QVariantList() : list_of(points, where + "['points']");
        for (int k = 0; k < items.size(); ++k) {
            const std::string at = where + "['points'][" + std::to_string(k) + "]";
            if (s.bar)
                s.values << number_of(items[k], at);
            else
                s.points << point_of(items[k], at);
        }
        all.push_back(std::move(s));
    }
    QStringList categories;
    if (const QVariant c = o.value(QStringLiteral("categories")); !is_none(c))
        for (const QVariant& label : list_of(c, "'categories'")) categories << text_form(label);
    const QVariant legend = o.value(QStringLiteral("legend"));

    QChart* chart = this->chart();
    chart->removeAllSeries();
    // Qt Charts deletes a removed axis's drawing later, from the event loop, and only the axis
    // item itself is hidden at once: its grid lines, labels and line stay drawn until then,
    // over the new axes, in any picture taken before. Hiding the axis first hides them all.
    for (QAbstractAxis* axis : chart->axes()) {
        axis->hide();
        chart->removeAxis(axis);
        delete axis;
    }
    chart->setTitle(is_none(title) ? QString() : title.toString());

    const bool any_bar = std::any_of(all.begin(), all.end(), [](const Series& s) { return s.bar; });
    double low_x = std::numeric_limits<double>::infinity(), high_x = -low_x;
    // Bars grow from 0, so 0 is always within their axis.
    double low_y = any_bar ? 0.0 : low_x, high_y = any_bar ? 0.0 : high_x;
    int bar_count = 0;
    bool named = false;
    QList<QAbstractSeries*> made;
    QBarSeries* bars = nullptr;
    for (const Series& s : all) {
        named = named || !s.name.isEmpty();
        if (s.bar) {
            if (!bars) {
                bars = new QBarSeries();
                made << bars;
            }
            auto* set = new QBarSet(s.name);
            set->append(s.values);
            if (s.color) {
                set->setColor(*s.color);
                set->setBorderColor(*s.color);
            }
            bars->append(set);
            bar_count = std::max(bar_count, int(s.values.size()));
            for (qreal v : s.values) low_y = std::min(low_y, v), high_y = std::max(high_y, v);
        } else {
            auto* line = new QLineSeries();
            line->setName(s.name);
            line->append(s.points);
            if (s.color) {
                QPen pen(*s.color);
                pen.setWidth(2);
                line->setPen(pen);
            }
            made << line;
            for (const QPointF& p : s.points) {
                low_x = std::min(low_x, p.x()), high_x = std::max(high_x, p.x());
                low_y = std::min(low_y, p.y()), high_y = std::max(high_y, p.y());
            }
        }
    }
    for (QAbstractSeries* s : made) chart->addSeries(s);

    QAbstractAxis* x_axis;
    if (any_bar) {
        auto* axis = new QBarCategoryAxis();
        QStringList labels = categories;
        for (int i = labels.size(); i < bar_count; ++i) labels << text_form(qint64(i + 1));
        axis->append(labels);
        x_axis = axis;
    } else {
        auto* axis = new QValueAxis();
        const auto [a, b] = fitted(low_x, high_x);
        axis->setRange(a, b);
        axis->applyNiceNumbers();
        x_axis = axis;
    }
    auto* y_axis = new QValueAxis();
    const auto [bottom, top] = fitted(low_y, high_y);
    y_axis->setRange(bottom, top);
    y_axis->applyNiceNumbers();
    chart->addAxis(x_axis, Qt::AlignBottom);
    chart->addAxis(y_axis, Qt::AlignLeft);
    for (QAbstractSeries* s : made) {
        s->attachAxis(x_axis);
        s->attachAxis(y_axis);
    }
    chart->legend()->setVisible(is_none(legend) ? named : truth(legend));
}

} // namespace tavix::widgets
