#pragma once
// Public group: a group box surface with friendly defaults and no border.
#include "tavix/widgets/ContainerOptions.h"
#include "tavix/widgets/FramedCluster.h"

namespace tavix::widgets {

class Group : public FramedCluster {
    Q_OBJECT
public:
    using Options = ContainerOptions;
    explicit Group(QWidget* parent, const Options& options = {});
};

} // namespace tavix::widgets
