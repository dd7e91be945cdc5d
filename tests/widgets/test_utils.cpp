// Colour conversion: the converted text must mean to a Qt style sheet exactly what the
// application's text means, so each case is also rendered both ways.
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "widget_fixture.h"  // one printer for QString in every file of this test

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

using tavix::utils::color_to_rgba;

namespace {
// The pixel a style-sheet background colour gives over white.
QRgb rendered(const QString& colour) {
    QWidget w;
    w.setAttribute(Qt::WA_StyledBackground);
    w.resize(4, 4);
    w.setStyleSheet(QStringLiteral("background-color: ") + colour + u';');
    QImage img(4, 4, QImage::Format_ARGB32);
    img.fill(Qt::white);
    w.render(&img);
    return img.pixel(2, 2);
}
} // namespace

TEST(ColorToRgba, ConvertsWhatAStyleSheetReadsTheSameWay) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"#808080", "rgba(128, 128, 128, 1)"},
        {"#abc", "rgba(170, 187, 204, 1)"},
        {"#FFF", "rgba(255, 255, 255, 1)"},
        {"#80ff0000", "rgba(255, 0, 0, 0.502)"},  // Qt reads eight digits as #AARRGGBB
        {"rgba(42, 245, 152, 1)", "rgba(42, 245, 152, 1)"},
        {"rgba(0,0,255,0.5)", "rgba(0, 0, 255, 0.5)"},
        {"rgba(0, 0, 255, 1.0)", "rgba(0, 0, 255, 1)"},
        {"rgba(0, 0, 255, 0)", "rgba(0, 0, 255, 0)"},
        {"rgba(0, 0, 255, 128)", "rgba(0, 0, 255, 0.502)"},  // above 1: Qt's 0..255 scale
        {"rgba(0, 0, 255, 0.027)", "rgba(0, 0, 255, 0.024)"},  // Qt keeps 6 of 6.885
        {"  rgba( 1 , 2 , 3 , .25 )  ", "rgba(1, 2, 3, 0.25)"},
        {"rgb(1, 2, 3)", "rgba(1, 2, 3, 1)"},
        {"red", "rgba(255, 0, 0, 1)"},
        {"transparent", "rgba(0, 0, 0, 0)"},
    };
    for (const auto& c : cases) {
        const QString out = color_to_rgba(QString::fromUtf8(c.in));
        EXPECT_EQ(out.toStdString(), c.out) << c.in;
        EXPECT_EQ(rendered(QString::fromUtf8(c.in).trimmed()), rendered(out)) << c.in;
    }
}

TEST(ColorToRgba, EveryAlphaSurvivesTheRoundTripThroughQt) {
    for (int a = 0; a < 256; ++a) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "#%02x0000ff", a);
        const QString out = color_to_rgba(QString::fromLatin1(hex));
        ASSERT_EQ(rendered(QString::fromLatin1(hex)), rendered(out)) << hex << " -> " << out.toStdString();
    }
}

TEST(ColorToRgba, NoValueGivesEmptyText) { EXPECT_EQ(color_to_rgba(QVariant()), QString()); }

TEST(ColorToRgba, RejectsWhatIsNoColour) {
    const QVariant bad[] = {
        QString(""),          QString("#12345"),           QString("#ggg"),
        QString("#abcd"),     QString("rgba(0, 0, 300, 1)"), QString("rgba(0, 0, 255, 1.5)"),
        QString("rgba(0, 0, 255, 256)"), QString("rgba(1, 2)"), QString("rgba(1, 2, 3, 4, 5)"),
        QString("rgba(-1, 0, 0, 1)"), QString("rgba(0, 0, 255, 1e-1)"), QString("hsl(1, 2, 3)"),
        QString("notacolour"), QString("dark blue"), QVariant(qint64(12)), QVariant(true),
    };
    for (const QVariant& v : bad) {
        try {
            color_to_rgba(v);
            ADD_FAILURE() << "accepted " << tavix::repr(v).toStdString();
        } catch (const std::invalid_argument& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(tavix::repr(v).toStdString() + " is not a colour"), std::string::npos) << what;
        }
    }
}

TEST(ResourcesDir, DefaultsToResourcesAndCanBeSet) {
    EXPECT_EQ(tavix::utils::RESOURCES_DIR(), QStringLiteral("resources"));
    tavix::utils::set_RESOURCES_DIR(QStringLiteral("/opt/app/img"));
    EXPECT_EQ(tavix::utils::RESOURCES_DIR(), QStringLiteral("/opt/app/img"));
    tavix::utils::set_RESOURCES_DIR(QStringLiteral("resources"));
}
