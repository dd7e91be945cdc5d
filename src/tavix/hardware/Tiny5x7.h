#pragma once
// A fixed 5x7 bitmap font for 8-row LED matrices: 41 glyphs (space, "!", "-", ".", the
// digits, the capital letters, "?"). A character is looked up by its upper-case form; one
// without a glyph of its own (lower-case letters map to capitals) draws "?". Every character
// takes one cell of `width` columns, cells `spacing` columns apart.
//
// A plain value object: any number of calls from any thread, as long as the picture drawn
// into is not used elsewhere meanwhile.
#include "tavix/hardware/MonoFrame.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tavix::hardware {

class Tiny5x7 {
public:
    // Seven row values, top row first; bit 4 (0x10) is the leftmost column.
    using Glyph = std::array<std::uint8_t, 7>;

    static constexpr const char* description = "Fixed 5x7 bitmap font rendered into an 8-pixel-high row.";

    explicit Tiny5x7(int spacing = 1) : spacing(spacing) {}

    int spacing;
    int width = 5;
    int height = 7;

    // The glyph a character (a Unicode code point) draws.
    static const Glyph& glyph(char32_t character);
    // The glyph of the table entry for exactly this character, if it has one.
    static std::optional<Glyph> table_entry(char32_t character);

    // (width in pixels, height in pixels): (0, height) for the empty text, else
    // (width + spacing) * (n - 1) + width for n characters, held within the int range.
    std::pair<int, int> size(const QString& text) const;
    // The width of size(), computed in 64 bits and not held.
    std::int64_t text_width(const QString& text) const;
    // Lights the glyph pixels of each character, the first glyph's top-left corner at pos,
    // one cell further right per character. Pixels outside the picture are skipped, wherever
    // pos and the spacing put them; nothing is darkened.
    void draw(MonoFrame& img, std::pair<int, int> pos, const QString& text) const;
};

} // namespace tavix::hardware
