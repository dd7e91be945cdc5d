#include "tavix/widgets/Panel.h"

namespace tavix::widgets {

// No identifier and the default border table.
Panel::Panel(QWidget* parent, const Options& o)
    : PlainSurface(parent, QVariant(), o.background, o.width, o.height, QStringLiteral("Panel"), o.x, o.y, o.text,
                   o.z_index, QVariant()) {}

} // namespace tavix::widgets
