// Text box and list box costs against the plain Qt a programmer would write, on shown widgets:
//  1. set_property("text", ...) on an EntryField against QLineEdit::setText on a plain line
//     edit with the same sheet and font;
//  2. update_items of 100 texts on an OptionColumn against QListWidget::clear and one
//     addItems of the same texts on a plain list with the same sheet and font (two lists in
//     turn).
#include "tavix/widgets/EntryField.h"
#include "tavix/widgets/OptionColumn.h"
#include "widgets/paired_rates.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>
#include <QWidget>
#include <cstdio>
#include <functional>

using namespace tavix::widgets;
using bench::Pair;
using bench::paired_rates;

namespace {

struct Row {
    const char* what;
    Pair rates;
};

void print_rows(const char* title, int rounds, int calls, std::initializer_list<Row> rows, const char* target) {
    std::printf("%s\n  (each rate: median of %d alternating rounds of %d calls, so %d rounds stand on either side "
                "of it)\n",
                title, rounds, calls, rounds / 2);
    std::printf("  %-58s %9s %9s %7s\n", "", "calls/s", "floor/s", "ratio");
    for (const Row& r : rows)
        std::printf("  %-58s %9.0f %9.0f %6.2fx\n", r.what, r.rates.ours, r.rates.floor, r.rates.floor / r.rates.ours);
    std::printf("  target: %s\n\n", target);
}

void bench_text_box(QWidget& window) {
    auto* field = new EntryField(&window, {.text = "a", .x = 10, .y = 10, .border_radius = {4, 4, 4, 4}});
    auto* plain = new QLineEdit(&window);
    plain->setGeometry(10, 60, 200, 40);
    plain->setFont(field->create_font());  // the font ours gave Qt
    plain->setStyleSheet(field->styleSheet());
    plain->setText(QStringLiteral("a"));
    window.show();
    QCoreApplication::processEvents();

    const QString texts[2] = {QStringLiteral("a"), QStringLiteral("b")};
    const int rounds = 21, calls = 200;
    const std::function<void(int)> ours = [&](int i) { field->set_property(QStringLiteral("text"), texts[i & 1]); };
    const std::function<void(int)> floor = [&](int i) { plain->setText(texts[i & 1]); };
    print_rows("EntryField set_property(\"text\") on a shown text box", rounds, calls,
               {{"set_property(\"text\") vs QLineEdit::setText", paired_rates(rounds, calls, ours, floor)}},
               "at most 5x the floor");
}

void bench_list_box(QWidget& window) {
    // Two lists of 100 rows written in turn, as a panel refreshing its readings would.
    QVariantList items[2];
    QStringList texts[2];
    for (int i = 0; i < 100; ++i) {
        texts[0] << QStringLiteral("Item %1").arg(i);
        items[0] << texts[0].last();
        texts[1] << QStringLiteral("Reading %1: %2").arg(i).arg(i * 0.5);
        items[1] << texts[1].last();
    }
    auto* column = new OptionColumn(&window, {.x = 250, .y = 10, .height = 300, .items = items[0]});
    auto* plain = new QListWidget(&window);
    plain->setGeometry(420, 10, 150, 300);
    plain->setFont(column->create_font());
    plain->setStyleSheet(column->styleSheet());
    plain->addItems(texts[0]);
    // Made after the window was shown: shown here, like the text box pair.
    column->show();
    plain->show();
    QCoreApplication::processEvents();

    const int rounds = 21, calls = 50;
    const std::function<void(int)> ours = [&](int i) { column->update_items(items[i & 1]); };
    const std::function<void(int)> floor = [&](int i) {
        plain->clear();
        plain->addItems(texts[i & 1]);
    };
    print_rows("OptionColumn update_items of 100 texts on a shown list box", rounds, calls,
               {{"update_items(100) vs QListWidget::clear + addItems(100)", paired_rates(rounds, calls, ours, floor)}},
               "at most 1.5x the floor");
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QWidget window;
    window.resize(600, 400);
    bench_text_box(window);
    bench_list_box(window);
    return 0;
}
