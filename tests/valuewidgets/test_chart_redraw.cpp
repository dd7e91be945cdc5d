// A chart drawn again in place looks like a chart made with its final table, and the ranges
// its value axes are fitted to.
#include "tavix/widgets/Chart.h"
#include "value_fixture.h"

#include <QImage>
#include <QtCharts/QChart>
#include <QtCharts/QValueAxis>
#include <cmath>
#include <vector>

using namespace tavix;
using namespace tavix::test;
using namespace tavix::widgets;
using namespace QtCharts;

namespace {

using Range = std::pair<qreal, qreal>;

// A water temperature read every 0.3 s: point i of a panel's live line.
QVariant reading(int i) { return QVariantList{i * 0.3, 24.0 + 1.5 * std::sin(i * 0.7)}; }

// Options with one series and the given title.
PropertyTree one_series(PropertyTree series, const QVariant& title = QVariant()) {
    PropertyTree options;
    if (!title.isNull()) options.insert("title", title);
    options.insert("series", QVariantList{series.toVariant()});
    return options;
}

PropertyTree live_table(int points) {
    QVariantList line;
    for (int i = 0; i < points; ++i) line << reading(i);
    return one_series(PropertyTree({{"name", "tank"}, {"points", line}}), "Water");
}

PropertyTree bar_table(const QVariantList& values) {
    return one_series(PropertyTree({{"type", "bar"}, {"name", "feed"}, {"points", values}}), "Water");
}

// Pixels in which two pictures differ; every pixel when their sizes differ.
qint64 differing_pixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return qint64(std::max(a.width() * a.height(), b.width() * b.height()));
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 n = 0;
    for (int r = 0; r < x.height(); ++r) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(r));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(r));
        for (int c = 0; c < x.width(); ++c) n += p[c] != q[c];
    }
    return n;
}

class ChartRedrawTest : public ValueTest {
protected:
    // A panel's chart: 560 x 220 in the shown window.
    Chart* panel_chart(const PropertyTree& options) {
        auto* c = new Chart(window.get(), {.x = 20, .y = 20, .width = 560, .height = 220, .chart_options = options});
        c->show();
        return c;
    }
    static Range range(const Chart* c, Qt::Orientation o) {
        const auto* axis = qobject_cast<QValueAxis*>(c->chart()->axes(o).value(0));
        return axis ? Range{axis->min(), axis->max()} : Range{qreal(NAN), qreal(NAN)};
    }
};

} // namespace

// Each row starts a chart with its first table, then puts each later one into the chart's own
// table and calls update_chart(); the picture is compared with that of a chart made with the
// last. The pictures are taken with the events processed but before the deferred deletions
// of the event loop run, as a grab in the handler that updated the chart is: the chart must
// look right as soon as update_chart() returns.
TEST_F(ChartRedrawTest, UpdatedChartLooksLikeOneMadeWithTheFinalTable) {
    struct Case {
        const char* name;
        std::vector<PropertyTree> tables;
    };
    std::vector<Case> cases{
        {"one more point", {live_table(20), live_table(21)}},
        {"one more point, 20 times", {}},
        // The horizontal axis changes kind, both ways.
        {"bars, then a line", {bar_table({3, 0, 5, 2}), live_table(21)}},
        {"a line, then bars", {live_table(21), bar_table({3, 0, 5, 2})}},
    };
    for (int points = 20; points <= 40; ++points) cases[1].tables.push_back(live_table(points));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window = std::make_unique<QWidget>();
        window->resize(600, 260);
        PropertyTree options;
        for (const auto& [key, value] : c.tables.front().entries()) options.insert(key, value);
        Chart* updated = panel_chart(options);
        window->show();
        settle();
        for (size_t i = 1; i < c.tables.size(); ++i) {
            for (const auto& [key, value] : c.tables[i].entries()) options.insert(key, value);
            updated->update_chart();
            settle();
        }
        Chart* made = panel_chart(c.tables.back());
        settle();
        const QImage a = updated->grab().toImage(), b = made->grab().toImage();
        QImage blank(a.size(), QImage::Format_ARGB32);
        blank.fill(Qt::white);
        EXPECT_EQ(a.size(), QSize(560, 220));
        EXPECT_GT(differing_pixels(b, blank), 1000) << "the chart drew nothing";
        EXPECT_EQ(differing_pixels(a, b), 0);
    }
}

// Both value axes after nice numbers: values never below 0 give an axis from 0 or above;
// values with negatives keep the padded range.
TEST_F(ChartRedrawTest, AxisOfValuesNeverNegativeStartsNoLowerThanZero) {
    const struct {
        const char* name;
        QVariantList points;
        Range x, y;
    } cases[] = {
        {"0 to 5.7 s, readings above 0", {QVariantList{0, 0.2}, QVariantList{5.7, 9.8}}, {0, 6}, {0, 15}},
        {"a single point at 0", {QVariantList{0, 0}}, {0, 1}, {0, 1}},
        {"a single point above 0", {QVariantList{0.5, 0.5}}, {0, 1.5}, {0, 1.5}},
        {"far from 0", {QVariantList{100, 22.5}, QVariantList{110, 25.5}}, {95, 115}, {22, 26}},
        {"negatives", {QVariantList{-1, -0.2}, QVariantList{4, 9.8}}, {-2, 6}, {-5, 15}},
        {"a single negative point", {QVariantList{-0.5, -0.5}}, {-1.5, 0.5}, {-1.5, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto* chart = new Chart(window.get(), {.chart_options = one_series(PropertyTree({{"points", c.points}}))});
        EXPECT_EQ(range(chart, Qt::Horizontal), c.x);
        EXPECT_EQ(range(chart, Qt::Vertical), c.y);
    }
    // Bars: the value axis of bars never below 0 starts at 0; a negative bar keeps the padded
    // range.
    const struct {
        QVariantList values;
        Range y;
    } bars[] = {{{3, 0.5, 5}, {0, 6}}, {{-3, 5}, {-4, 6}}};
    for (const auto& b : bars) {
        auto* chart = new Chart(window.get(), {.chart_options = bar_table(b.values)});
        EXPECT_EQ(range(chart, Qt::Vertical), b.y) << repr(b.values).toStdString();
    }
}
