// Widget writes against the plain Qt a programmer would write for the same change, on shown
// widgets:
//  1. set_property on paths that do not change the look (text, checked, value) against the
//     plain Qt setter of that change on a plain widget with the same look;
//  2. set_property on paths that change the look (colours, border, font size) against one
//     setStyleSheet of the final sheet, plus the Qt setter of the same change where there is
//     one (setFont, setMask);
//  3. the toggle switch against setChecked, its knob move and its two sheets;
//  4. a window of 19 labels written every 100 ms: the lateness of a 5 ms timer, against the
//     same window of plain QLabels updated with setText;
//  5. building and showing a window of 400 widgets of nine kinds against the same window of
//     plain Qt widgets with the same final sheets and fonts, each in a cold child process.
#include "tavix/widgets/Button.h"
#include "tavix/widgets/CaptionView.h"
#include "tavix/widgets/CountEntry.h"
#include "tavix/widgets/EntryField.h"
#include "tavix/widgets/FillMeter.h"
#include "tavix/widgets/OptionColumn.h"
#include "tavix/widgets/OptionDot.h"
#include "tavix/widgets/Slider.h"
#include "tavix/widgets/TickMark.h"
#include "tavix/widgets/Toggle.h"
#include "tavix/widgets/widget_rules_p.h"
#include "widgets/paired_rates.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <vector>

using namespace tavix::widgets;
using bench::Pair;
using bench::paired_rates;

namespace {

const QString colour_a = QStringLiteral("rgba(42, 245, 152, 1)");
const QString colour_b = QStringLiteral("#3080ff");
const QString colours[2] = {colour_a, colour_b};
const QString texts[2] = {QStringLiteral("12.5"), QStringLiteral("13.0")};
constexpr int rounds = 21, calls = 200;

long peak_rss_kb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

CaptionView* make_label(QWidget* parent, int i) {
    return new CaptionView(parent, QStringLiteral("label%1").arg(i), colour_a, QStringLiteral("#000000"),
                           (i % 10) * 60, (i / 10) * 20, 58, 18, QStringLiteral("Label %1").arg(i),
                           QStringLiteral("DejaVu Sans"), QStringLiteral("MiddleCenter"), qint64(10), false, false,
                           false, qint64(1), QStringLiteral("#808080"), true, qint64(4), qint64(4), qint64(6),
                           qint64(6), true);
}

// A plain widget set up as one of ours is: its geometry, the font ours gave Qt (a point size,
// which the sheet's pixel size then overrides) and its final sheet.
template <class Plain, class Ours>
Plain* plain_like(QWidget* parent, Ours* ours) {
    auto* p = new Plain(parent);
    p->setGeometry(ours->geometry());
    if constexpr (requires { ours->create_font(); })
        p->setFont(ours->create_font());
    else
        p->setFont(ours->font());
    p->setStyleSheet(ours->styleSheet());
    return p;
}

QLabel* plain_label_like(QWidget* parent, CaptionView* ours) {
    auto* p = plain_like<QLabel>(parent, ours);
    // A label that takes focus, as ours must, set before its text as ours is: such a label
    // shows its text through a text control (a document laid out again on each font change).
    p->setFocusPolicy(ours->focusPolicy());
    p->setText(ours->text());
    p->setAlignment(ours->alignment());
    p->setAttribute(Qt::WA_StyledBackground, true);
    p->setMask(ours->mask());
    return p;
}

struct Row {
    const char* what;
    Pair rates;
};

void print_rows(const char* title, const std::vector<Row>& rows, const char* target) {
    std::printf("%s\n  (each rate: median of %d alternating rounds of %d calls, so 10 rounds stand on "
                "either side of it)\n",
                title, rounds, calls);
    std::printf("  %-62s %10s %10s %7s\n", "", "ours/s", "floor/s", "ratio");
    for (const Row& r : rows)
        std::printf("  %-62s %10.0f %10.0f %6.2fx\n", r.what, r.rates.ours, r.rates.floor,
                    r.rates.floor / r.rates.ours);
    std::printf("  target: %s\n\n", target);
}

// Keyboard focus makes every restyle of its holder dearer; none of the measured widgets
// holds it.
void park_focus(QWidget& window) {
    auto* holder = new QWidget(&window);
    holder->setFocusPolicy(Qt::StrongFocus);
    holder->setGeometry(0, 0, 1, 1);
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    holder->setFocus();
}

// --- 1 to 3. one widget write (paths made once, as a generated program's literals are) ---------------------------------------------------------------
void bench_writes() {
    QWidget window;
    window.resize(900, 600);
    CaptionView* label = make_label(&window, 0);
    auto* button = new Button(&window, {.text = QStringLiteral("Go"), .x = 0, .y = 40, .width = 100, .height = 40});
    auto* field = new EntryField(&window, {.text = QStringLiteral("a"), .x = 0, .y = 90, .border_radius = {4, 4, 4, 4}});
    auto* check = new TickMark(&window, {.text = QStringLiteral("Lights"), .x = 0, .y = 140, .checked = true});
    auto* radio = new OptionDot(&window, {.text = QStringLiteral("Fast"), .x = 0, .y = 180});
    auto* spin = new CountEntry(&window, {.x = 0, .y = 220, .maximum = 1000});
    auto* meter = new FillMeter(&window, {.x = 0, .y = 260, .maximum = 1000, .border_size = qint64(1)});
    auto* slider = new Slider(&window, {.x = 0, .y = 300, .maximum = 1000});
    auto* toggle = new Toggle(&window, {.x = 0, .y = 340});
    park_focus(window);  // the progress bar finishes its first pass in the event loop

    auto* p_label = plain_label_like(&window, label);
    auto* p_button = plain_like<QPushButton>(&window, button);
    p_button->setText(button->text());
    auto* p_field = plain_like<QLineEdit>(&window, field);
    p_field->setText(field->text());
    auto* p_check = plain_like<QCheckBox>(&window, check);
    p_check->setText(check->text());
    p_check->setChecked(true);
    auto* p_radio = plain_like<QRadioButton>(&window, radio);
    p_radio->setText(radio->text());
    auto* p_spin = plain_like<QSpinBox>(&window, spin);
    p_spin->setRange(0, 1000);
    auto* p_meter = plain_like<QProgressBar>(&window, meter);
    p_meter->setRange(0, 1000);
    p_meter->setTextVisible(false);
    auto* p_slider = plain_like<QSlider>(&window, slider);
    p_slider->setOrientation(Qt::Horizontal);
    p_slider->setRange(0, 1000);
    for (QWidget* w : window.findChildren<QWidget*>()) w->show();
    QCoreApplication::processEvents();

    // 1. Paths that leave the look alone.
    std::vector<Row> same_look = {
        {"label  set_property(text)       vs QLabel::setText",
         paired_rates(rounds, calls, [&](int i) { label->set_property(QStringLiteral("text"), texts[i & 1]); },
                      [&](int i) { p_label->setText(texts[i & 1]); })},
        {"button set_property(text)       vs QPushButton::setText",
         paired_rates(rounds, calls, [&](int i) { button->set_property(QStringLiteral("text"), texts[i & 1]); },
                      [&](int i) { p_button->setText(texts[i & 1]); })},
        {"radio  set_property(text)       vs QRadioButton::setText",
         paired_rates(rounds, calls, [&](int i) { radio->set_property(QStringLiteral("text"), texts[i & 1]); },
                      [&](int i) { p_radio->setText(texts[i & 1]); })},
        {"check  set_property(checked)    vs QCheckBox::setChecked",
         paired_rates(rounds, calls,
                      [&](int i) {
                          // The tree's state name goes back to "Checked" first (a plain tree
                          // write), or writing true would keep the box clear.
                          if (i & 1) check->properties.insert(QStringLiteral("checkState"), QStringLiteral("Checked"));
                          check->set_property(QStringLiteral("checked"), bool(i & 1));
                      },
                      [&](int i) { p_check->setChecked(i & 1); })},
        {"spin   set_property(value)      vs QSpinBox::setValue",
         paired_rates(rounds, calls, [&](int i) { spin->set_property(QStringLiteral("value"), qint64(i % 1000)); },
                      [&](int i) { p_spin->setValue(i % 1000); })},
        {"meter  set_property(value)      vs QProgressBar::setValue",
         paired_rates(rounds, calls, [&](int i) { meter->set_property(QStringLiteral("value"), qint64(i % 1000)); },
                      [&](int i) { p_meter->setValue(i % 1000); })},
        {"slider set_value                vs QSlider::setValue",
         paired_rates(rounds, calls, [&](int i) { slider->set_value(i % 1000); },
                      [&](int i) { p_slider->setValue(i % 1000); })},
    };
    // The text box's own floor: QLineEdit::setText.
    same_look.insert(same_look.begin() + 2,
                     Row{"text box set_property(text)     vs QLineEdit::setText",
                         paired_rates(rounds, calls, [&](int i) { field->set_property(QStringLiteral("text"), texts[i & 1]); },
                                      [&](int i) { p_field->setText(texts[i & 1]); })});
    if (check->isChecked() == p_check->isChecked() && spin->value() == p_spin->value() &&
        meter->value() == p_meter->value() && label->text() == p_label->text())
        print_rows("1. set_property on a path that leaves the look alone", same_look,
                   "at most 5x the plain setter");
    else
        std::printf("1. FAILED: our widgets and the plain ones ended in different states\n\n");

    // 2. Paths that change the look: the two final sheets each widget alternates between.
    auto sheets_of = [](auto* w, const QString& path, const QVariant& a, const QVariant& b) {
        std::vector<QString> out;
        for (const QVariant& v : {a, b}) {
            w->set_property(path, v);
            out.push_back(w->styleSheet());
        }
        return out;
    };
    auto sheet_row = [&](const char* what, auto* ours, QWidget* plain, const char* path_text, const QVariant& a,
                         const QVariant& b) {
        const QString path = QString::fromLatin1(path_text);
        const auto sheets = sheets_of(ours, path, a, b);
        return Row{what, paired_rates(rounds, calls, [&](int i) { ours->set_property(path, (i & 1) ? b : a); },
                                      [&, plain, sheets](int i) { plain->setStyleSheet(sheets[i & 1]); })};
    };
    std::vector<Row> new_look = {
        sheet_row("label  set_property(backColor)  vs setStyleSheet", label, p_label, "backColor", colour_a, colour_b),
        sheet_row("button set_property(backColor)  vs setStyleSheet", button, p_button, "backColor", colour_a,
                  colour_b),
        sheet_row("text box set_property(foreColor) vs setStyleSheet", field, p_field, "foreColor", colour_a,
                  colour_b),
        sheet_row("check  set_property(backColor)  vs setStyleSheet", check, p_check, "backColor", colour_a, colour_b),
        sheet_row("spin   set_property(backColor)  vs setStyleSheet", spin, p_spin, "backColor", colour_a, colour_b),
        sheet_row("meter  set_property(backColor)  vs setStyleSheet", meter, p_meter, "backColor", colour_a, colour_b),
        sheet_row("button set_property(border/borderSize) vs setStyleSheet", button, p_button, "border/borderSize",
                  qint64(1), qint64(3)),
    };
    {
        // A corner radius changes the label's mask as well: the plain label gets its new
        // outline the plain way (a path through the four corners, as a region, computed anew
        // each time) and the sheet. The label keeps the outlines of recent shapes, so it is
        // measured switching between two looks and with a shape it has not met lately.
        std::vector<QString> sheets;
        for (qint64 r : {4, 9}) {
            label->set_property(QStringLiteral("border/radius/topLeft"), r);
            sheets.push_back(label->styleSheet());
        }
        const QSize size = p_label->size();
        new_look.push_back({"label  set_property(border/radius/topLeft) vs setStyleSheet + setMask",
                            paired_rates(rounds, calls,
                                         [&](int i) { label->set_property(QStringLiteral("border/radius/topLeft"), qint64((i & 1) ? 9 : 4)); },
                                         [&](int i) {
                                             p_label->setStyleSheet(sheets[i & 1]);
                                             p_label->setMask(rounded_outline(size.width(), size.height(), (i & 1) ? 9 : 4, 6, 4, 4));
                                         })});
        // 64 radii between 1 and 9: more shapes than the label keeps.
        constexpr int novel = 64;
        const auto radius = [](int i) { return 1.0 + (i % novel) / 8.0; };
        sheets.clear();
        for (int i = 0; i < novel; ++i) {
            label->set_property(QStringLiteral("border/radius/topLeft"), radius(i));
            sheets.push_back(label->styleSheet());
        }
        new_look.push_back({"label  the same, a new radius each time (64 in turn)",
                            paired_rates(rounds, calls,
                                         [&](int i) { label->set_property(QStringLiteral("border/radius/topLeft"), radius(i)); },
                                         [&](int i) {
                                             p_label->setStyleSheet(sheets[i % novel]);
                                             p_label->setMask(rounded_outline(size.width(), size.height(), radius(i), 6, 4, 4));
                                         })});
        // A font size changes the font and the sheet.
        sheets.clear();
        std::vector<QFont> fonts;
        for (qint64 s : {10, 12}) {
            label->set_property(QStringLiteral("textFont/fontSize"), s);
            sheets.push_back(label->styleSheet());
            fonts.push_back(label->create_font());
        }
        new_look.push_back({"label  set_property(textFont/fontSize) vs setFont + setStyleSheet",
                            paired_rates(rounds, calls,
                                         [&](int i) { label->set_property(QStringLiteral("textFont/fontSize"), qint64((i & 1) ? 12 : 10)); },
                                         [&](int i) {
                                             p_label->setFont(fonts[i & 1]);
                                             p_label->setStyleSheet(sheets[i & 1]);
                                         })});
    }
    print_rows("2. set_property on a path that changes the look", new_look,
               "at most 1.2x one setStyleSheet of the final sheet (plus the same Qt setter)");

    // 3. The toggle switch: its floor is a checkable push button with a knob widget.
    auto* p_toggle = new QPushButton(&window);
    p_toggle->setCheckable(true);
    p_toggle->setGeometry(toggle->geometry());
    auto* p_knob = new QWidget(p_toggle);
    p_knob->setGeometry(toggle->slider->geometry());
    p_toggle->show();
    std::vector<QString> tracks, knobs;
    std::vector<QPoint> knob_at;
    for (bool on : {false, true}) {
        toggle->set_property(QStringLiteral("checked"), on);
        tracks.push_back(toggle->styleSheet());
        knobs.push_back(toggle->slider->styleSheet());
        knob_at.push_back(toggle->slider->pos());
    }
    print_rows("3. toggle switch", {{"toggle set_property(checked) vs setChecked + knob move + 2 sheets",
                                     paired_rates(rounds, calls, [&](int i) { toggle->set_property(QStringLiteral("checked"), bool(i & 1)); },
                                                  [&](int i) {
                                                      p_toggle->setChecked(i & 1);
                                                      p_knob->move(knob_at[i & 1]);
                                                      p_toggle->setStyleSheet(tracks[i & 1]);
                                                      p_knob->setStyleSheet(knobs[i & 1]);
                                                  })}},
               "at most 1.5x the floor");
}

// --- 4. a panel of 19 labels written every 100 ms ------------------------------------------
struct Lateness {
    std::vector<double> ms;  // one sample per tick of the 5 ms timer
    double batch_ms = 0;     // mean time of one write of the 19 labels
};

// One window for `seconds`: the labels written every 100 ms on the GUI thread, a precise 5 ms
// timer measuring how late each of its ticks comes.
Lateness run_panel(bool plain, double seconds) {
    QWidget window;
    window.resize(700, 300);
    std::vector<CaptionView*> ours;
    std::vector<QLabel*> theirs;
    for (int i = 0; i < 19; ++i) {
        CaptionView* l = make_label(&window, i);
        if (plain) {
            theirs.push_back(plain_label_like(&window, l));
            delete l;
        } else {
            ours.push_back(l);
        }
    }
    park_focus(window);

    Lateness out;
    int batches = 0, n = 0;
    double batch_total = 0;
    QTimer writer;
    writer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&writer, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        ++n;
        for (int i = 0; i < 19; ++i) {
            const QString text = QString::number(n * 19 + i);
            if (plain)
                theirs[i]->setText(text);
            else
                ours[i]->set_property(QStringLiteral("text"), text);
        }
        batch_total += t.nsecsElapsed() / 1e6;
        ++batches;
    });
    QElapsedTimer clock;
    qint64 last = -1;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0) out.ms.push_back(std::max(0.0, (now - last) / 1e6 - 5.0));
        last = now;
    });
    clock.start();
    writer.start(100);
    ticker.start(5);
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    out.batch_ms = batches ? batch_total / batches : 0;
    return out;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * v.size()))];
}

void bench_panel() {
    const int runs = 3;
    const double seconds = 3.0;
    std::vector<double> ours, plain;
    double ours_batch = 0, plain_batch = 0;
    for (int r = 0; r < runs; ++r) {  // interleaved, so load changes hit both alike
        const Lateness o = run_panel(false, seconds), p = run_panel(true, seconds);
        ours.insert(ours.end(), o.ms.begin(), o.ms.end());
        plain.insert(plain.end(), p.ms.begin(), p.ms.end());
        ours_batch += o.batch_ms / runs;
        plain_batch += p.batch_ms / runs;
    }
    std::printf("4. 19 labels written every 100 ms; lateness of a 5 ms timer (%d interleaved runs of %.0f s)\n",
                runs, seconds);
    std::printf("  %-26s %9s %9s %9s %9s %12s\n", "", "samples", "p50 ms", "p99 ms", "max ms", "batch ms");
    auto line = [](const char* what, const std::vector<double>& v, double batch) {
        std::printf("  %-26s %9zu %9.3f %9.3f %9.3f %12.3f\n", what, v.size(), percentile(v, 0.5),
                    percentile(v, 0.99), percentile(v, 1.0), batch);
    };
    line("CaptionView set_property", ours, ours_batch);
    line("QLabel::setText (floor)", plain, plain_batch);
    std::printf("  p99 above the floor: %.3f ms (%zu and %zu samples above the two p99s)\n",
                percentile(ours, 0.99) - percentile(plain, 0.99), ours.size() - size_t(0.99 * ours.size()),
                plain.size() - size_t(0.99 * plain.size()));
    std::printf("  target: p99 at most 2 ms above the floor\n\n");
}

// --- 5. the 400-widget window (cold child processes) ---------------------------------------
double process_cpu_ms() {
    timespec cpu{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &cpu);
    return cpu.tv_sec * 1e3 + cpu.tv_nsec / 1e6;
}

constexpr int kinds = 9, per_kind = 44;  // 396 widgets

QPoint cell(int kind, int i) { return {kind * 130, (i % 44) * 20}; }

// One widget of each kind of ours, at cell (kind, i).
QWidget* make_ours(QWidget* parent, int kind, int i) {
    const QPoint at = cell(kind, i);
    const int x = at.x(), y = at.y();
    const QString text = QStringLiteral("W %1").arg(i);
    switch (kind) {
    case 0: {
        CaptionView* l = make_label(parent, i);
        l->setGeometry(x, y, 120, 18);
        return l;
    }
    case 1: return new Button(parent, {.text = text, .x = x, .y = y, .width = 120, .height = 18, .font_size = qint64(10)});
    case 2: return new EntryField(parent, {.text = text, .x = x, .y = y, .width = 120, .height = 18});
    case 3: return new TickMark(parent, {.text = text, .x = x, .y = y, .width = 120, .height = 18});
    case 4: return new OptionDot(parent, {.text = text, .x = x, .y = y, .width = 120, .height = 18});
    case 5: return new Toggle(parent, {.x = x, .y = y, .width = 40, .height = 18});
    case 6: return new CountEntry(parent, {.x = x, .y = y, .width = 120, .height = 18});
    case 7: return new FillMeter(parent, {.x = x, .y = y, .width = 120, .height = 18, .value = 30});
    default: return new OptionColumn(parent, {.x = x, .y = y, .width = 120, .height = 18, .items = {text}});
    }
}

// What a plain widget needs to look like one of ours: its sheet, font and (for the toggle) the
// knob's sheet and place; written by the parent process so that neither child is warmed.
struct Look {
    QString sheet, font, knob_sheet;
    QRect knob;
};

QString look_file_path(const QString& dir) { return dir + QStringLiteral("/looks"); }

void write_looks(const QString& path) {
    QWidget scratch;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    QDataStream out(&f);
    for (int k = 0; k < kinds; ++k) {
        QWidget* w = make_ours(&scratch, k, 0);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        Look look{w->styleSheet(), w->font().toString(), {}, {}};
        if (auto* t = qobject_cast<Toggle*>(w)) {
            look.knob_sheet = t->slider->styleSheet();
            look.knob = t->slider->geometry();
        }
        out << look.sheet << look.font << look.knob_sheet << look.knob;
    }
}

std::vector<Look> read_looks(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QDataStream in(&f);
    std::vector<Look> looks(kinds);
    for (Look& l : looks) in >> l.sheet >> l.font >> l.knob_sheet >> l.knob;
    return looks;
}

QWidget* make_plain(QWidget* parent, int kind, int i, const Look& look) {
    const QPoint at = cell(kind, i);
    const QString text = QStringLiteral("W %1").arg(i);
    QWidget* w = nullptr;
    switch (kind) {
    case 0: {
        auto* l = new QLabel(text, parent);
        l->setAlignment(Qt::AlignCenter);
        l->setAttribute(Qt::WA_StyledBackground, true);
        w = l;
        break;
    }
    case 1: w = new QPushButton(text, parent); break;
    case 2: w = new QLineEdit(text, parent); break;
    case 3: w = new QCheckBox(text, parent); break;
    case 4: w = new QRadioButton(text, parent); break;
    case 5: {
        auto* b = new QPushButton(parent);
        b->setCheckable(true);
        auto* knob = new QWidget(b);
        knob->setGeometry(look.knob);
        knob->setStyleSheet(look.knob_sheet);
        w = b;
        break;
    }
    case 6: w = new QSpinBox(parent); break;
    case 7: {
        auto* p = new QProgressBar(parent);
        p->setValue(30);
        p->setTextVisible(false);
        w = p;
        break;
    }
    default: {
        auto* l = new QListWidget(parent);
        l->addItem(text);
        w = l;
    }
    }
    w->setGeometry(at.x(), at.y(), kind == 5 ? 40 : 120, 18);
    QFont font;
    font.fromString(look.font);
    w->setFont(font);
    w->setStyleSheet(look.sheet);
    return w;
}

int run_window(bool plain, const QString& looks_path) {
    const std::vector<Look> looks = plain ? read_looks(looks_path) : std::vector<Look>();
    QElapsedTimer t;
    t.start();
    const double cpu_start_ms = process_cpu_ms();
    QWidget window;
    window.resize(kinds * 130, 900);
    for (int k = 0; k < kinds; ++k)
        for (int i = 0; i < per_kind; ++i) plain ? make_plain(&window, k, i, looks[k]) : make_ours(&window, k, i);
    window.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // the progress bars' first pass
    window.grab();                      // the first full paint
    const double cpu_ms = process_cpu_ms() - cpu_start_ms;
    std::printf("%.3f %.3f %ld\n", t.nsecsElapsed() / 1e6, cpu_ms, peak_rss_kb());
    return 0;
}

struct WindowRun {
    double ms = 0, cpu_ms = 0;
    long rss_kb = 0;
};

WindowRun run_child(const QString& self, bool plain, const QString& looks) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {plain ? QStringLiteral("--window=plain") : QStringLiteral("--window=ours"), looks});
    child.waitForFinished(60000);
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 3) {
        std::fprintf(stderr, "window child failed\n");
        return {};
    }
    return {f[0].toDouble(), f[1].toDouble(), f[2].toLong()};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench_window(const QString& self) {
    QTemporaryDir dir;
    const QString looks = look_file_path(dir.path());
    write_looks(looks);
    const int pairs = 9;
    std::vector<double> ours_ms, plain_ms, ours_cpu, plain_cpu, ratio, cpu_ratio;
    long ours_rss = 0, plain_rss = 0;
    for (int i = 0; i < pairs; ++i) {
        const WindowRun o = run_child(self, false, looks), p = run_child(self, true, looks);
        if (o.ms <= 0 || p.ms <= 0) return;
        ours_ms.push_back(o.ms);
        plain_ms.push_back(p.ms);
        ours_cpu.push_back(o.cpu_ms);
        plain_cpu.push_back(p.cpu_ms);
        ratio.push_back(o.ms / p.ms);
        cpu_ratio.push_back(o.cpu_ms / p.cpu_ms);
        ours_rss = std::max(ours_rss, o.rss_kb);
        plain_rss = std::max(plain_rss, p.rss_kb);
    }
    std::printf("5. window of %d widgets of %d kinds (label, button, text box, check box, radio, toggle, spin box,\n"
                "   progress bar, list box), built and shown in a cold process (median of %d process pairs)\n",
                kinds * per_kind, kinds, pairs);
    std::printf("  %-28s %10s %10s %14s\n", "", "wall (ms)", "CPU (ms)", "peak RSS (MB)");
    std::printf("  %-28s %10.1f %10.1f %14.1f\n", "ours", median(ours_ms), median(ours_cpu), ours_rss / 1024.0);
    std::printf("  %-28s %10.1f %10.1f %14.1f\n", "plain Qt (floor)", median(plain_ms), median(plain_cpu),
                plain_rss / 1024.0);
    std::printf("  ratio                        %9.2fx %9.2fx\n\n", median(ratio), median(cpu_ratio));
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    bool writes = true, panel = true, window = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window=ours") == 0) return run_window(false, QString());
        if (std::strcmp(argv[i], "--window=plain") == 0 && i + 1 < argc) return run_window(true, argv[i + 1]);
        if (std::strcmp(argv[i], "--only=writes") == 0) panel = window = false;
        if (std::strcmp(argv[i], "--only=panel") == 0) writes = window = false;
        if (std::strcmp(argv[i], "--only=window") == 0) writes = panel = false;
    }
    if (writes) bench_writes();
    if (panel) bench_panel();
    if (window) bench_window(QCoreApplication::applicationFilePath());
    return 0;
}
