#pragma once
// The friendly parameters of the public Panel and Group, with their defaults:
//   Panel(parent, {.x = 10, .y = 20, .width = 120, .background = "#ffffff"})
#include <QString>
#include <QVariant>

namespace tavix::widgets {

struct ContainerOptions {
    QVariant x = qint64(0);
    QVariant y = qint64(0);
    QVariant width = qint64(300);
    QVariant height = qint64(200);
    QVariant text = QString(QStringLiteral(""));
    QVariant background = QString(QStringLiteral("#f0f0f0"));
    QVariant z_index = qint64(0);
};

} // namespace tavix::widgets
