#pragma once
// Colour conversion and the resource directory used by the widgets.
#include <QString>
#include <QVariant>

namespace tavix::shared::utils {

// A colour as the application writes it, read the way a Qt 5 style sheet reads the same
// text, to the canonical style-sheet text "rgba(r, g, b, a)" with a from 0 to 1 (written
// so that Qt reads back exactly the same 8-bit alpha). Accepted:
//   "#RGB", "#RRGGBB", "#AARRGGBB" (alpha first, as Qt), "#RRRGGGBBB", "#RRRRGGGGBBBB";
//   "rgb(r, g, b)" and "rgba(r, g, b, a)" with whole r, g, b from 0 to 255 and an alpha
//   that is a fraction from 0 to 1 or a whole number from 2 to 255 (Qt's 0..255 scale);
//   Qt's colour names ("red", "transparent").
// No value gives the empty text. Any other value or text raises std::invalid_argument.
QString color_to_rgba(const QVariant& color);

// Directory of image resources ("resources" by default); process-wide, settable.
QString RESOURCES_DIR();
void set_RESOURCES_DIR(const QString& dir);

} // namespace tavix::shared::utils

namespace tavix {
namespace utils = shared::utils;
}
