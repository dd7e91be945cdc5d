#include "tavix/hardware/MonoFrame.h"

#include <QColor>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace tavix::hardware {

namespace {
const QVector<QRgb> kColours{qRgb(0, 0, 0), qRgb(255, 255, 255)};

// The size of a box edge from a to b (b exclusive): none when b <= a, else b - a, which may
// not fit an int.
std::int64_t span(int a, int b) { return std::max<std::int64_t>(std::int64_t{b} - a, 0); }

// Past its limits (rows padded to 32 bits counted in an int, a block of at most an int's
// worth of bytes) QImage gives a null image and a warning instead of failing.
void check_size(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return;
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    if (width > kMax - 31 || height > kMax || (width + 31) / 32 * 4 > kMax / height)
        throw std::length_error("MonoFrame: a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                                " pixels is too large");
}
} // namespace

MonoFrame::MonoFrame(int width, int height) : _width(std::max(width, 0)), _height(std::max(height, 0)) {
    check_size(_width, _height);
    if (_width > 0 && _height > 0) {
        _image = QImage(_width, _height, QImage::Format_Mono);
        if (_image.isNull()) throw std::bad_alloc();
        _image.setColorTable(kColours);
        _image.fill(0);
    }
}

MonoFrame::MonoFrame(QImage image) : _width(image.width()), _height(image.height()), _image(std::move(image)) {}

MonoFrame MonoFrame::from_image(const QImage& image) {
    if (image.isNull()) return MonoFrame(0, 0);
    QImage mono = image.format() == QImage::Format_Mono
                      ? image
                      : image.convertToFormat(QImage::Format_Mono, Qt::MonoOnly | Qt::ThresholdDither);
    // Index 1 must be the lit (light) colour.
    const QVector<QRgb> table = mono.colorTable();
    const bool swapped = table.size() == 2 && qGray(table[0]) > qGray(table[1]);
    if (swapped) mono.invertPixels();
    mono.setColorTable(kColours);
    return MonoFrame(std::move(mono));
}

void MonoFrame::putpixel(int x, int y, int value) {
    if (x < 0 || y < 0 || x >= _width || y >= _height) return;
    _image.setPixel(x, y, value ? 1 : 0);
}

int MonoFrame::getpixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= _width || y >= _height) return 0;
    return _image.pixelIndex(x, y) ? 255 : 0;
}

MonoFrame MonoFrame::crop(int left, int top, int right, int bottom) const {
    const std::int64_t w = span(left, right), h = span(top, bottom);
    check_size(w, h);
    const bool overlaps = left < _width && right > 0 && top < _height && bottom > 0;
    if (w == 0 || h == 0 || _image.isNull() || !overlaps) return MonoFrame(static_cast<int>(w), static_cast<int>(h));
    // QImage::copy sets the pixels outside the image to 0, which is dark here. With an overlap
    // and a size that fits, every offset it computes (-left, left + w) fits an int too.
    QImage part = _image.copy(left, top, static_cast<int>(w), static_cast<int>(h));
    part.setColorTable(kColours);
    return MonoFrame(std::move(part));
}

void MonoFrame::paste(const MonoFrame& source, int x, int y) {
    if (x == 0 && y == 0 && source._width == _width && source._height == _height) {
        _image = source._image;
        return;
    }
    // In 64 bits: the corner may lie anywhere, and corner plus size need not fit an int.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + source._width, _width);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + source._height, _height);
    for (std::int64_t ty = y0; ty < y1; ++ty)
        for (std::int64_t tx = x0; tx < x1; ++tx)
            _image.setPixel(static_cast<int>(tx), static_cast<int>(ty),
                            source._image.pixelIndex(static_cast<int>(tx - x), static_cast<int>(ty - y)));
}

void MonoFrame::clear() {
    if (!_image.isNull()) _image.fill(0);
}

platform::MonoBitmap MonoFrame::bitmap() const {
    if (_image.isNull()) return {};
    return {_image.constBits(), _image.bytesPerLine(), _width, _height};
}

QStringList MonoFrame::rows() const {
    QStringList out;
    for (int y = 0; y < _height; ++y) {
        QString row(_width, u'.');
        for (int x = 0; x < _width; ++x)
            if (lit(x, y)) row[x] = u'#';
        out << row;
    }
    return out;
}

} // namespace tavix::hardware
