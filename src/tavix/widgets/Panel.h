#pragma once
// Public panel: a panel surface with friendly defaults.
#include "tavix/widgets/ContainerOptions.h"
#include "tavix/widgets/PlainSurface.h"

namespace tavix::widgets {

class Panel : public PlainSurface {
    Q_OBJECT
public:
    using Options = ContainerOptions;
    explicit Panel(QWidget* parent, const Options& options = {});
};

} // namespace tavix::widgets
