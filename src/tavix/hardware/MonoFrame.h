#pragma once
// A 1-bit picture for the LED matrix: a QImage in Format_Mono whose colour index 1 is lit.
// Pixel (x, y) is column x from the left and row y from the top. Values read back as 255
// (lit) or 0 (dark); writing any value but 0 lights a pixel.
//
// Copies share their pixels until one of them is written (Qt's implicit sharing), so a
// paste of a whole picture costs no copy.
#include "tavix/platform/mono_bitmap.h"

#include <QImage>
#include <QStringList>

namespace tavix::hardware {

class MonoFrame {
public:
    // width x height, every pixel dark. A size of 0 (or less) in either direction gives an
    // empty picture that has no pixels. A picture too large to hold in one image (more than
    // 2^31 - 1 bytes of packed rows) is std::length_error.
    MonoFrame(int width, int height);
    // The picture thresholded to 1 bit: light colours lit, dark ones dark (the picture as it
    // is when it is 1-bit already, whatever its colour table).
    static MonoFrame from_image(const QImage& image);

    int width() const { return _width; }
    int height() const { return _height; }

    // Outside the picture: putpixel does nothing, getpixel reads 0.
    void putpixel(int x, int y, int value);
    int getpixel(int x, int y) const;
    bool lit(int x, int y) const { return getpixel(x, y) != 0; }

    // The box from (left, top) to (right, bottom), right and bottom exclusive, as a new
    // picture of (right - left) x (bottom - top); pixels of the box outside this picture are
    // dark. The source is unchanged. Any coordinates are accepted: a box without columns or
    // rows gives an empty picture, one too large to hold is std::length_error.
    MonoFrame crop(int left, int top, int right, int bottom) const;
    // Copies source onto this picture with its top-left corner at (x, y); only the pixels that
    // fall inside this picture change, wherever (x, y) lies.
    void paste(const MonoFrame& source, int x = 0, int y = 0);
    // Every pixel dark.
    void clear();

    const QImage& image() const { return _image; }
    platform::MonoBitmap bitmap() const;

    // The lit pixels as text rows, '#' lit and '.' dark (for tests and diagnostics).
    QStringList rows() const;

private:
    explicit MonoFrame(QImage image);

    int _width;
    int _height;
    QImage _image;  // null when the picture has no pixels
};

} // namespace tavix::hardware
