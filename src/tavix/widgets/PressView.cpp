#include "tavix/widgets/PressView.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/print.h"
#include "tavix/shared/utils.h"
#include "tavix/shared/values.h"
#include "tavix/widgets/compiled_widget_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace tavix::widgets {

using namespace compiled;

namespace {

// --- the widget image directory ------------------------------------------------------------
// Private to the process (mkdtemp: a fresh name, owner-only access), made on first use and
// removed at exit. Made anew should something remove it while the process runs.
std::mutex image_dir_mutex;
std::unique_ptr<QTemporaryDir>& image_dir() {
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

QString image_directory() {
    std::lock_guard lock(image_dir_mutex);
    auto& dir = image_dir();
    if (!dir || !QFileInfo(dir->path()).isDir()) {
        auto fresh = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tavix-widgets-XXXXXX"));
        if (!fresh->isValid())
            throw std::runtime_error("cannot create the widget image directory under " +
                                     QDir::tempPath().toStdString() + ": " + fresh->errorString().toStdString());
        dir = std::move(fresh);
    }
    return dir->path();
}

const QString icon_file = QStringLiteral("temp_image");
const QString background_file = QStringLiteral("temp_bg_image");

// A file name no other load of the process has used: a button never shows a picture that
// another button (or its own earlier load) left under the same name, and Qt's pixmap cache,
// which keys on path, size and a modification time in whole seconds, never meets a name twice.
QString fresh_image_path(const QString& stem) {
    static std::atomic<quint64> serial{0};
    return image_directory() + u'/' + stem + u'_' + QString::number(++serial) + QStringLiteral(".png");
}

// --- image steps --------------------------------------------------------------------------
// The resource directory joined with a name by the ordinary rule: an absolute name stands
// for itself.
QString resource_path(const QVariant& name) {
    if (!is_text(name))
        throw TypeError("an image name must be a text, not '" + kind_name(name).toStdString() + "'");
    const QString file = name.toString();
    const QString dir = utils::RESOURCES_DIR();
    if (QDir::isAbsolutePath(file) || dir.isEmpty()) return file;
    return dir.endsWith(u'/') ? dir + file : dir + u'/' + file;
}

QImage open_image(const QString& path) {
    QImageReader reader(path);
    QImage image;
    if (!reader.read(&image))
        throw std::runtime_error("cannot open " + repr(QVariant(path)).toStdString() + ": " +
                                 reader.errorString().toStdString());
    return image;
}

QImage scaled_exactly(const QImage& image, const QVariant& width, const QVariant& height) {
    const int w = signal_int(width), h = signal_int(height);
    if (w <= 0 || h <= 0)
        throw std::invalid_argument("cannot scale an image to " + std::to_string(w) + " x " + std::to_string(h) +
                                    " pixels");
    return image.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The url of a style-sheet rule: unquoted when the path allows it, else a quoted string.
QString css_url(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._~+-]+$"));
    if (plain.match(path).hasMatch()) return path;
    QString quoted = path;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return u'"' + quoted + u'"';
}

// Writes the intermediate PNG under a fresh name and reads it back; the button then owns
// the file at `path`. A failure leaves no file behind.
QPixmap through_file(const QImage& image, const QString& stem, QString& path) {
    const QString file = fresh_image_path(stem);
    QImageWriter writer(file, "png");
    if (!writer.write(image)) {
        QFile::remove(file);
        throw std::runtime_error("cannot write " + repr(QVariant(file)).toStdString() + ": " +
                                 writer.errorString().toStdString());
    }
    try {
        const QPixmap pixmap = QPixmap::fromImage(open_image(file));
        if (pixmap.isNull()) throw std::runtime_error("cannot read back " + repr(QVariant(file)).toStdString());
        path = file;
        return pixmap;
    } catch (...) {
        QFile::remove(file);
        throw;
    }
}

// Replaces the file a button owned by a new one (or none).
void replace_file(QString& owned, const QString& next) {
    if (!owned.isEmpty() && owned != next) QFile::remove(owned);
    owned = next;
}

void report(const char* prefix, const std::exception& e) {
    print_line(QLatin1String(prefix) + QString::fromUtf8(e.what()));
}

} // namespace

PressView::PressView(QWidget* parent, const QVariant& id, const QVariant& back_color, const QVariant& fore_color,
                     const QVariant& border_size, const QVariant& border_color, bool border_enabled,
                     const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                     bool border_radius_enabled, const QVariant& bg_image_name, const QVariant& image_path,
                     const QVariant& image_align, const QString& text_font, const QVariant& text_font_align,
                     const QVariant& text_size, bool is_text_bold, bool is_text_italic, bool is_text_underline,
                     bool read_only, int width, int height, const QString& type, int pos_x, int pos_y,
                     const QVariant& text, const QVariant& z_index, bool image_enabled, const QVariant& rowCol)
    : QPushButton(parent) {
    sink_ = connect_update_signals(this);
    look_ = new LookMemo(this);

    this->id = id;
    this->border_color = utils::color_to_rgba(border_color);
    this->bl = bl;
    this->br = br;
    this->tl = tl;
    this->tr_ = tr;
    this->border_radius_enabled = border_radius_enabled;
    this->fore_color = utils::color_to_rgba(fore_color);
    this->back_color = utils::color_to_rgba(back_color);
    this->image = image_path;
    this->image_align = image_align;
    this->image_enabled = image_enabled;
    this->bgImagename = bg_image_name;
    this->border_enabled = border_enabled;
    this->border_size = border_size;
    this->text_font = text_font;
    this->text_font_align = text_font_align;
    this->text_size = text_size;
    this->read_only = read_only;
    this->width_ = width;
    this->height_ = height;
    this->type = type;
    this->text_ = text;
    this->pos_x = pos_x;
    this->pos_y = pos_y;
    this->z_index = z_index;
    this->rowCol = rowCol;

    properties = leading_entries(id, width, height, back_color, pos_x, pos_y);
    properties.insert(QStringLiteral("border"), border_table(bl, br, tl, tr, border_radius_enabled, border_enabled,
                                                             border_size, border_color));
    properties.insert(QStringLiteral("image"), image_table(image_enabled, image_path, image_align, width, height));
    properties.insert(QStringLiteral("textFont"), font_table(is_text_bold, is_text_italic, is_text_underline, text_size,
                                                             text_font, text_font_align));
    properties.insert(QStringLiteral("text"), text);
    properties.insert(QStringLiteral("foreColor"), fore_color);
    properties.insert(QStringLiteral("zIndex"), z_index);
    properties.insert(QStringLiteral("readOnly"), read_only);

    Q_EMIT updateGeometrySignal(pos_x, pos_y, width, height);
    Q_EMIT updateTextSignal(text_form(text));
    Q_EMIT updateFontSignal(create_font());
    {
        const UpdateSink::Batch batch(*sink_);
        update_style();
        update_border();
        update_alignment(text_font_align);
    }
    setAttribute(Qt::WA_TranslucentBackground, !read_only);
    if (image_enabled && truth(image_path)) load_image(image_path);
    if (truth(bg_image_name)) load_bg_image(bg_image_name);
}

QFont PressView::create_font() const { return look_->font(properties); }

void PressView::update_style() { Q_EMIT updateStyleSheetSignal(look_->base_style(properties)); }

void PressView::update_border() {
    const QString rules = look_->border_rules(properties);
    Q_EMIT updateStyleSheetSignal(look_->joined(sink_->sheet(), rules));
}

void PressView::update_text(const QVariant& text) {
    store(properties, QStringLiteral("text"), text);
    Q_EMIT updateTextSignal(shown_text(text));
}

void PressView::update_alignment(const QVariant& alignment) {
    const AlignmentWords words = alignment_words(alignment).value_or(AlignmentWords{"center", "center"});
    const QLatin1String horizontal(words.horizontal), vertical(words.vertical);
    QString rule;
    if (is_text(alignment) && alignment.toString().contains(QLatin1String("Middle"))) {
        rule = QStringLiteral("text-align: ") + horizontal + u';';
    } else {
        auto padding = [](bool flush) { return flush ? QStringLiteral("0px") : QStringLiteral("auto"); };
        rule = QStringLiteral("padding-top: ") + padding(vertical == QLatin1String("top")) +
               QStringLiteral("; padding-bottom: ") + padding(vertical == QLatin1String("bottom")) +
               QStringLiteral("; padding-left: ") + padding(horizontal == QLatin1String("left")) +
               QStringLiteral("; padding-right: ") + padding(horizontal == QLatin1String("right")) +
               QStringLiteral("; text-align: ") + horizontal + u';';
    }
    Q_EMIT updateStyleSheetSignal(sink_->sheet() + rule);
}

void PressView::load_image(const QVariant& image_path) {
    try {
        const QImage source = open_image(resource_path(image_path));
        const PropertyTree image = properties.table(QStringLiteral("image"));
        const QImage scaled = scaled_exactly(source, image.at(QStringLiteral("width")), image.at(QStringLiteral("height")));
        QString file;
        image_pixmap = through_file(scaled, icon_file, file);
        replace_file(_icon_file, file);
        if (truth(properties.table(QStringLiteral("image")).at(QStringLiteral("enabled")))) show_icon(true);
    } catch (const std::exception& e) {
        report("Error loading image: ", e);
    }
}

void PressView::load_bg_image(const QVariant& bg_image_name) {
    try {
        const QImage source = open_image(resource_path(bg_image_name));
        const QImage scaled =
            scaled_exactly(source, properties.at(QStringLiteral("width")), properties.at(QStringLiteral("height")));
        QString file;
        bg_image_pixmap = through_file(scaled, background_file, file);
        // Rules the sheet already holds for the previous file now name the new one.
        const QString previous = background_image_rule();
        replace_file(_bg_file, file);
        QString sheet = styleSheet();
        if (!previous.isEmpty()) sheet.replace(previous, background_image_rule());
        Q_EMIT updateStyleSheetSignal(sheet + background_image_rule());
    } catch (const std::exception& e) {
        report("Error loading background image: ", e);
    }
}

PressView::~PressView() {
    replace_file(_icon_file, QString());
    replace_file(_bg_file, QString());
}

QString PressView::background_image_rule() const {
    if (_bg_file.isEmpty()) return QString();
    return QStringLiteral("background-image: url(") + css_url(_bg_file) + QStringLiteral(");");
}

void PressView::show_icon(bool shown) {
    if (shown && image_pixmap) {
        setIcon(QIcon(*image_pixmap));
        setIconSize(image_pixmap->size());
    } else {
        setIcon(QIcon(QPixmap()));
    }
}

void PressView::print_current_styles() const {
    print_line(QStringLiteral("Current Styles:"));
    print_line(styleSheet());
}

void PressView::print_properties() const {
    print_line(QStringLiteral("Button Properties:"));
    for (const auto& [key, value] : properties.entries()) {
        if (!PropertyTree::is_tree(value)) {
            print_line(key + QStringLiteral(": ") + text_form(value));
            continue;
        }
        print_line(key + u':');
        for (const auto& [sub_key, sub_value] : PropertyTree::from_variant(value).entries())
            print_line(QStringLiteral("    ") + sub_key + QStringLiteral(": ") + text_form(sub_value));
    }
}

void PressView::process_set_property(const QString& property_name, const QVariant& value,
                                     const QVariant& sub_property) {
    if (truth(sub_property)) {
        if (is_text(sub_property)) process_sub_property(property_name, value, sub_property.toString());
        return;
    }
    if (property_name == u"width" || property_name == u"height") {
        properties.insert(property_name, value);
        const int x = signal_int(properties.at(QStringLiteral("posX")));
        const int y = signal_int(properties.at(QStringLiteral("posY")));
        const int w = signal_int(properties.at(QStringLiteral("width")));
        const int h = signal_int(properties.at(QStringLiteral("height")));
        Q_EMIT updateGeometrySignal(x, y, w, h);
    } else if (property_name == u"posX" || property_name == u"posY") {
        properties.insert(property_name, value);
        const int x = signal_int(properties.at(QStringLiteral("posX")));
        const int y = signal_int(properties.at(QStringLiteral("posY")));
        Q_EMIT updateMoveSignal(x, y);
    } else if (property_name == u"backColor" || property_name == u"foreColor") {
        properties.insert(property_name, utils::color_to_rgba(value));
        update_style();
    } else if (property_name == u"text") {
        update_text(value);
    } else if (property_name == u"background") {
        const QString rule = background_image_rule();
        QString sheet = styleSheet();
        if (truth(value) && bg_image_pixmap && !rule.isEmpty()) {
            sheet += rule;
        } else if (!rule.isEmpty()) {
            sheet.remove(rule);
        }
        Q_EMIT updateStyleSheetSignal(sheet);
    } else if (property_name == u"bgImageName") {
        load_bg_image(value);
    }
}

void PressView::process_sub_property(const QString& property_name, const QVariant& value,
                                     const QString& sub_property) {
    if (property_name == u"image") {
        if (sub_property == u"enabled") {
            properties.table(QStringLiteral("image")).insert(sub_property, value);
            show_icon(truth(value));
        } else if (sub_property == u"imageAlign") {
            properties.table(QStringLiteral("image")).insert(sub_property, value);
        } else if (sub_property == u"imageName") {
            load_image(value);
        } else if (sub_property == u"width" || sub_property == u"height") {
            PropertyTree image = properties.table(QStringLiteral("image"));
            image.insert(sub_property, value);
            const QVariant name = image.at(QStringLiteral("imageName"));
            if (truth(name)) load_image(name);
        }
    } else if (property_name == u"textFont") {
        if (sub_property == u"textAlign")
            update_alignment(value);
        else
            Q_EMIT updateFontSignal(create_font());
    } else if (property_name == u"border") {
        update_border();
    }
}

void PressView::update_styles() { restyle(*this, *sink_); }

void PressView::set_property(const QString& property_name, const QVariant& value) {
    properties.set_path(property_name, value);
    update_styles();
    apply_side_effect(property_name, value);
}

void PressView::apply_side_effect(const QString& property_name, const QVariant& value) {
    if (apply_shared_side_effect(*this, property_name, value)) {
        if (property_name == u"zIndex") raise();
    } else if (property_name == u"readOnly") {
        setAttribute(Qt::WA_TranslucentBackground, !truth(value));
        setEnabled(!truth(value));
    }
}

void PressView::set_image_visibility(const QVariant& enabled) {
    properties.table(QStringLiteral("image")).insert(QStringLiteral("enabled"), enabled);
    show_icon(truth(enabled));
}

void PressView::set_image(const QVariant& image_path) {
    properties.table(QStringLiteral("image")).insert(QStringLiteral("imageName"), image_path);
    load_image(image_path);
}

QVariant PressView::get_property(const QString& property_name) const { return properties.get_path(property_name); }

void PressView::set_zindex() {
    QWidget* parent = parentWidget();
    if (!parent) return;
    std::vector<PressView*> buttons;
    for (QObject* child : parent->children())
        if (auto* button = qobject_cast<PressView*>(child)) buttons.push_back(button);
    std::stable_sort(buttons.begin(), buttons.end(), [](PressView* a, PressView* b) { return a->y() < b->y(); });
    for (PressView* button : buttons) button->lower();
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it)
        if (greater((*it)->z_index, z_index)) (*it)->raise();
}

} // namespace tavix::widgets
