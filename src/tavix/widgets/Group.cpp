#include "tavix/widgets/Group.h"

namespace tavix::widgets {

// No identifier; the border parameters keep their defaults.
Group::Group(QWidget* parent, const Options& o)
    : FramedCluster(parent, QVariant(), o.background, o.width, o.height, QStringLiteral("Group"), o.x, o.y, o.text,
                    o.z_index) {}

} // namespace tavix::widgets
