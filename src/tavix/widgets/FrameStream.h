#pragma once
// The video core widget: a QVideoWidget that plays its `source` (a file path, or a URL such
// as file:///..., http://..., rtsp://...) through Qt Multimedia, from construction on. No
// source (the empty text) shows an empty black frame. A source that is missing or cannot be
// played shows the empty frame as well and prints one line,
//     "FrameStream: cannot play '<source>': <reason>"
// once per source set, and emits sourceFailed with that reason; nothing is thrown. A failure
// found while the view is being constructed is printed at once and emitted from the event
// loop, so a receiver connected right after construction gets it (unless another source has
// been set by then). The media player is made with the first source that gets as far as it.
// GUI thread only.
#include <QString>
#include <QVariant>
#include <QVideoWidget>

class QMediaPlayer;

namespace tavix::widgets {

class FrameStream : public QVideoWidget {
    Q_OBJECT
public:
    // A zIndex above 0 raises the view once, now. type is kept only.
    FrameStream(QWidget* parent, const QVariant& id, int width, int height, const QString& type, int pos_x,
                int pos_y, const QString& source, const QVariant& zIndex, const QVariant& rowCol = QVariant());
    ~FrameStream() override;

    // Plays another source from its start; the empty text stops and shows the empty frame.
    void set_source(const QString& source);
    QString current_source() const { return _source; }
    void play();
    void pause();
    void stop();
    // The player, or nullptr while no source has reached one.
    QMediaPlayer* player() const { return _player; }

    // What the view was given, as given. `width_` and `height_` stand for `width` and
    // `height`, whose names QWidget holds.
    QVariant id;
    int width_, height_;
    QString type;
    int pos_x, pos_y;
    QString source;
    QVariant zIndex;
    QVariant rowCol;

Q_SIGNALS:
    // The source set last cannot be played; reason says why.
    void sourceFailed(const QString& reason);

private:
    void fail(const QString& reason);
    QMediaPlayer* ensure_player();
    QString _source;
    // Counts the sources set, so a failure emitted later is dropped once another source is set.
    quint64 _source_serial = 0;
    bool _constructed = false;
    bool _reported = false;
    QMediaPlayer* _player = nullptr;
};

} // namespace tavix::widgets
