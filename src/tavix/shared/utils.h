#pragma once
// Colour conversion and the resource directory used by the widgets.
#include <QString>
#include <QVariant>

namespace tavix::shared::utils {

// A colour as the application writes it ("#808080", "#abc", "#80808080" with alpha last,
// "rgba(42, 245, 152, 1)", "rgb(1, 2, 3)") to the text a Qt style sheet takes:
// "rgba(r, g, b, a)" with a from 0 to 1. No value gives the empty text. Anything else that
// is no colour raises std::invalid_argument.
QString color_to_rgba(const QVariant& color);

// Directory of image resources ("resources" by default); process-wide, settable.
QString RESOURCES_DIR();
void set_RESOURCES_DIR(const QString& dir);

} // namespace tavix::shared::utils

namespace tavix {
namespace utils = shared::utils;
}
