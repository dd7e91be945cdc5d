#include "tavix/widgets/FrameStream.h"

#include "tavix/shared/print.h"
#include "tavix/widgets/surface_support_p.h"

#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>

namespace tavix::widgets {

FrameStream::FrameStream(QWidget* parent, const QVariant& id, int width, int height, const QString& type, int pos_x,
                         int pos_y, const QString& source, const QVariant& zIndex, const QVariant& rowCol)
    : QVideoWidget(parent),
      id(id),
      width_(width),
      height_(height),
      type(type),
      pos_x(pos_x),
      pos_y(pos_y),
      source(source),
      zIndex(zIndex),
      rowCol(rowCol) {
    // The empty frame: black, also before the first picture and after a failure. A sheet of
    // its own, since a window's sheet without selector would paint it too.
    setStyleSheet(QStringLiteral("background-color: #000000;"));
    setAttribute(Qt::WA_StyledBackground);
    setGeometry(pos_x, pos_y, width, height);
    surface::raise_for(this, zIndex);
    set_source(source);
    _constructed = true;
}

FrameStream::~FrameStream() {
    // The player leaves before the view it draws into.
    if (_player) {
        _player->stop();
        _player->setVideoOutput(static_cast<QVideoWidget*>(nullptr));
        delete _player;
    }
}

QMediaPlayer* FrameStream::ensure_player() {
    if (_player) return _player;
    _player = new QMediaPlayer(this, QMediaPlayer::VideoSurface);
    _player->setVideoOutput(this);
    connect(_player, qOverload<QMediaPlayer::Error>(&QMediaPlayer::error), this, [this](QMediaPlayer::Error e) {
        if (e != QMediaPlayer::NoError) fail(_player->errorString().isEmpty() ? QStringLiteral("playback failed")
                                                                               : _player->errorString());
    });
    connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::InvalidMedia) fail(QStringLiteral("not a playable video"));
    });
    return _player;
}

void FrameStream::set_source(const QString& source) {
    _source = source;
    ++_source_serial;
    _reported = false;
    if (_player) {
        _player->stop();
        _player->setMedia(QMediaContent());
    }
    update();
    if (source.isEmpty()) return;

    const QUrl url = source.contains(QStringLiteral("://")) ? QUrl(source) : QUrl::fromLocalFile(source);
    if (!url.isValid()) return fail(QStringLiteral("not a valid URL"));
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        if (!file.exists()) return fail(QStringLiteral("no such file"));
        if (!file.isFile() || !file.isReadable()) return fail(QStringLiteral("not a readable file"));
    }
    QMediaPlayer* player = ensure_player();
    if (!player->isAvailable())
        return fail(QStringLiteral("no media service (Qt Multimedia's GStreamer plugin is missing)"));
    player->setMedia(QUrl(url.isLocalFile() ? QUrl::fromLocalFile(QFileInfo(url.toLocalFile()).absoluteFilePath()) : url));
    player->play();
}

void FrameStream::play() {
    if (_player && !_reported && !_source.isEmpty()) _player->play();
}

void FrameStream::pause() {
    if (_player) _player->pause();
}

void FrameStream::stop() {
    if (_player) _player->stop();
}

void FrameStream::fail(const QString& reason) {
    // Called from the player's own signals too: the player is left alone here, it has
    // stopped by itself.
    if (_reported) return;
    _reported = true;
    update();
    print_line(QStringLiteral("FrameStream: cannot play '") + _source + QStringLiteral("': ") + reason);
    if (_constructed) {
        Q_EMIT sourceFailed(reason);
        return;
    }
    // Nobody can be connected yet: the signal waits for the event loop. Dropped with the view.
    QMetaObject::invokeMethod(
        this,
        [this, serial = _source_serial, reason] {
            if (serial == _source_serial) Q_EMIT sourceFailed(reason);
        },
        Qt::QueuedConnection);
}

} // namespace tavix::widgets
