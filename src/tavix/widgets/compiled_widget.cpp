#include "tavix/widgets/compiled_widget_p.h"

#include "tavix/shared/print.h"

#include <QStringBuilder>

#include <cstring>
#include <stdexcept>
#include <string>


namespace tavix::widgets::compiled {


bool greater(const QVariant& a, const QVariant& b) {
    const bool na = is_number(a) || is_bool(a), nb = is_number(b) || is_bool(b);
    if (na && nb) {
        if (is_float(a) || is_float(b)) return a.toDouble() > b.toDouble();
        return a.toLongLong() > b.toLongLong();
    }
    if (is_text(a) && is_text(b)) return a.toString() > b.toString();
    throw TypeError("'>' not supported between instances of '" + kind_name(a).toStdString() + "' and '" +
                    kind_name(b).toStdString() + "'");
}

int signal_int(const QVariant& v) {
    if (is_bool(v)) return v.toBool() ? 1 : 0;
    if (!is_whole(v))
        throw TypeError("a whole number is required, not '" + kind_name(v).toStdString() + "' (" +
                        text_form(v).toStdString() + ")");
    return qt_int(v.toLongLong());
}

bool signal_bool(const QVariant& v) {
    if (!is_bool(v)) throw TypeError("a bool is required, not '" + kind_name(v).toStdString() + "'");
    return v.toBool();
}

QString signal_text(const QVariant& v) {
    if (!is_text(v)) throw TypeError("a str is required, not '" + kind_name(v).toStdString() + "'");
    return v.toString();
}

void run_guarded(const char* where, const std::function<void()>& f) {
    try {
        f();
    } catch (...) {
        print_line(QStringLiteral("Error in ") + QLatin1String(where) + QStringLiteral(": ") +
                   QString::fromStdString(error_text(std::current_exception())));
    }
}

QString base_style(const PropertyTree& properties) {
    const QVariant& back = entry_or_raise(properties, u"backColor");
    const QVariant& fore = entry_or_raise(properties, u"foreColor");
    const QVariant& size = entry_or_raise(table_or_raise(properties, u"textFont"), u"fontSize");
    QString out;
    out.reserve(96);
    out += QLatin1String("background-color: ");
    append_text_form(out, back);
    out += QLatin1String(";color: ");
    append_text_form(out, fore);
    out += QLatin1String(";font-size: ");
    append_text_form(out, size);
    out += QLatin1String("px;");
    return out;
}

QString border_rules(const PropertyTree& properties) {
    QString out;
    append_border_rules(out, properties);
    return out;
}

void append_border_rules(QString& out, const PropertyTree& properties) {
    const PropertyTree& border = table_or_raise(properties, u"border");
    if (!truth(entry_or_raise(border, u"borderEnabled"))) {
        out += QLatin1String("border: none;border-radius: 0px;");
        return;
    }
    out.reserve(out.size() + 192);  // the longest rules, with room for wide numbers and colours
    const QVariant& size = entry_or_raise(border, u"borderSize");
    if (greater(size, QVariant(qint64(0))))
        append_border_rule(out, size, entry_or_raise(border, u"borderColor"));
    else
        out += QLatin1String("border: none;");
    const PropertyTree& radius = table_or_raise(border, u"radius");
    if (truth(entry_or_raise(radius, u"enabled")))
        append_radius_rules(out, radius);
    else
        out += QLatin1String("border-radius: 0px;");
}

QString list_base_style(const PropertyTree& properties) {
    const QVariant& back = entry_or_raise(properties, u"backColor");
    const QVariant& fore = entry_or_raise(properties, u"foreColor");
    const QVariant& size = entry_or_raise(table_or_raise(properties, u"textFont"), u"fontSize");
    return QStringLiteral("\n\t\t\tQListWidget {\n\t\t\t\tbackground-color: ") % text_form(back) %
           QStringLiteral(";\n\t\t\t\tcolor: ") % text_form(fore) % QStringLiteral(";\n\t\t\t\tfont-size: ") %
           text_form(size) % QStringLiteral("px;\n\t\t\t\tpadding: 5px;\n\t\t\t}            \n\t\t");
}

QString list_border_rules(const PropertyTree& properties) {
    return block_border_rules(u"QListWidget", properties);
}

QString block_border_rules(QStringView selector, const PropertyTree& properties) {
    QString out = selector % QLatin1String(" { ");
    append_border_rules(out, properties);
    out += QLatin1String(" } ");
    return out;
}

PublicBorder public_border(const QVariant& border_size, const QVariantList& border_radius) {
    PublicBorder out{qint64(0), qint64(0), qint64(0), qint64(0), false, false};
    if (!border_radius.isEmpty()) {
        if (border_radius.size() != 4)
            throw std::invalid_argument("border_radius needs four corner radii (top left, top right, bottom left, "
                                        "bottom right), got " +
                                        std::to_string(border_radius.size()));
        out.tl = border_radius[0];
        out.tr = border_radius[1];
        out.bl = border_radius[2];
        out.br = border_radius[3];
        out.radius_enabled = true;
    }
    out.border_enabled = greater(border_size, QVariant(qint64(0)));
    return out;
}

QFont make_font(const PropertyTree& properties) {
    const PropertyTree& f = table_or_raise(properties, u"textFont");
    const QVariant& family = entry_or_raise(f, u"fontFamily");
    const QVariant& size = entry_or_raise(f, u"fontSize");
    if (!is_text(family))
        throw TypeError("font family must be a text, not '" + kind_name(family).toStdString() + "'");
    if (!is_number(size) && !is_bool(size))
        throw TypeError("font size must be a number, not '" + kind_name(size).toStdString() + "'");
    QFont font(family.toString());
    // Qt ignores (and warns about) sizes that are not above 0; so does this.
    if (is_float(size)) {
        if (size.toDouble() > 0) font.setPointSizeF(size.toDouble());
    } else if (const int points = signal_int(size); points > 0) {
        font.setPointSize(points);
    }
    font.setBold(truth(entry_or_raise(f, u"bold")));
    font.setItalic(truth(entry_or_raise(f, u"italic")));
    font.setUnderline(truth(entry_or_raise(f, u"underline")));
    return font;
}

std::optional<AlignmentWords> alignment_words(const QVariant& name) {
    if (!is_text(name)) return std::nullopt;
    static const struct {
        const char* name;
        AlignmentWords words;
    } table[] = {
        {"TopLeft", {"left", "top"}},         {"TopCenter", {"center", "top"}},
        {"TopRight", {"right", "top"}},       {"MiddleLeft", {"left", "center"}},
        {"MiddleCenter", {"center", "center"}}, {"MiddleRight", {"right", "center"}},
        {"BottomLeft", {"left", "bottom"}},   {"BottomCenter", {"center", "bottom"}},
        {"BottomRight", {"right", "bottom"}},
    };
    const QString text = name.toString();
    for (const auto& row : table)
        if (text == QLatin1String(row.name)) return row.words;
    return std::nullopt;
}

Qt::Alignment alignment_flags(const QVariant& name) {
    const auto words = alignment_words(name);
    if (!words) return Qt::AlignTop | Qt::AlignLeft;
    const QLatin1String h(words->horizontal), v(words->vertical);
    const Qt::Alignment horizontal = h == QLatin1String("left")    ? Qt::AlignLeft
                                     : h == QLatin1String("right") ? Qt::AlignRight
                                                                   : Qt::AlignHCenter;
    const Qt::Alignment vertical = v == QLatin1String("top")      ? Qt::AlignTop
                                   : v == QLatin1String("bottom") ? Qt::AlignBottom
                                                                  : Qt::AlignVCenter;
    return vertical | horizontal;
}

Qt::Alignment middle_alignment(const PropertyTree& properties, const QVariant& name) {
    QString text = is_text(name) ? name.toString() : QString();
    if (truth(properties.value(QStringLiteral("rightToLeft"), false))) {
        if (text == u"MiddleLeft")
            text = QStringLiteral("MiddleRight");
        else if (text == u"MiddleRight")
            text = QStringLiteral("MiddleLeft");
    }
    if (text == u"MiddleCenter") return Qt::AlignVCenter | Qt::AlignHCenter;
    if (text == u"MiddleRight") return Qt::AlignVCenter | Qt::AlignRight;
    return Qt::AlignVCenter | Qt::AlignLeft;  // "MiddleLeft" and every other value
}

PropertyTree leading_entries(const QVariant& id, int width, int height, const QVariant& back_color, int pos_x,
                                    int pos_y) {
    return PropertyTree{{QStringLiteral("id"), id},           {QStringLiteral("width"), qint64(width)},
                        {QStringLiteral("height"), qint64(height)}, {QStringLiteral("backColor"), back_color},
                        {QStringLiteral("posX"), qint64(pos_x)},    {QStringLiteral("posY"), qint64(pos_y)}};
}

QVariant font_table(bool bold, bool italic, bool underline, const QVariant& font_size, const QString& family,
                           const QVariant& text_align) {
    return PropertyTree{{QStringLiteral("bold"), bold},           {QStringLiteral("italic"), italic},
                        {QStringLiteral("underline"), underline}, {QStringLiteral("fontSize"), font_size},
                        {QStringLiteral("fontFamily"), family},   {QStringLiteral("textAlign"), text_align}}
        .toVariant();
}

QVariant border_table(const QVariant& bl, const QVariant& br, const QVariant& tl, const QVariant& tr,
                             bool radius_enabled, bool border_enabled, const QVariant& border_size,
                             const QVariant& border_color) {
    const PropertyTree radius{{QStringLiteral("bottomLeft"), bl},
                              {QStringLiteral("bottomRight"), br},
                              {QStringLiteral("topLeft"), tl},
                              {QStringLiteral("topRight"), tr},
                              {QStringLiteral("enabled"), radius_enabled}};
    return PropertyTree{{QStringLiteral("radius"), radius.toVariant()},
                        {QStringLiteral("borderEnabled"), border_enabled},
                        {QStringLiteral("borderSize"), border_size},
                        {QStringLiteral("borderColor"), border_color}}
        .toVariant();
}

QVariant image_table(const QVariant& enabled, const QVariant& name, const QVariant& align, int width,
                            int height) {
    return PropertyTree{{QStringLiteral("enabled"), enabled},
                        {QStringLiteral("imageName"), name},
                        {QStringLiteral("imageAlign"), align},
                        {QStringLiteral("width"), qint64(width)},
                        {QStringLiteral("height"), qint64(height)}}
        .toVariant();
}

const QVariant* entry_in(const PropertyTree& table, QStringView key, int& hint) {
    const auto& entries = table.entries();
    if (hint < int(entries.size()) && same_key(entries[hint].first, key)) return &entries[hint].second;
    for (int i = 0; i < int(entries.size()); ++i) {
        if (same_key(entries[i].first, key)) {
            hint = i;
            return &entries[i].second;
        }
    }
    return nullptr;
}

const PropertyTree* table_in(const QVariant* value) {
    if (!value || !PropertyTree::is_tree(*value)) return nullptr;
    return static_cast<const PropertyTree*>(value->constData());
}

bool same_leaf(const QVariant& a, const QVariant& b) {
    const int type = a.userType();
    if (type != b.userType()) return false;
    if (type == QMetaType::QString)
        return *static_cast<const QString*>(a.constData()) == *static_cast<const QString*>(b.constData());
    if (type == QMetaType::LongLong)
        return *static_cast<const qint64*>(a.constData()) == *static_cast<const qint64*>(b.constData());
    if (PropertyTree::is_tree(a)) return false;
    if (type == QMetaType::Double) {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    return a == b;
}

QString shown_text(const QVariant& value) {
    if (value.userType() == QMetaType::QString) return *static_cast<const QString*>(value.constData());
    return text_form(value);
}

void store(PropertyTree& table, const QString& key, const QVariant& value) {
    const QVariant* held = entry_in(table, key);
    if (held && same_leaf(*held, value)) return;
    table.insert(key, value);
}

namespace {
// No entry but `nested` holds a table: a stamp of this table then covers every value read from it.
bool flat(const PropertyTree& table, QStringView nested = {}) {
    for (const auto& [key, value] : table.entries())
        if (PropertyTree::is_tree(value) && (nested.isEmpty() || key != nested)) return false;
    return true;
}
} // namespace

void TableStamp::take(const PropertyTree& table) {
    table_ = table;
    generation_ = table.generation();
}

bool TableStamp::holds(const QVariant* value) const {
    const PropertyTree* table = table_in(value);
    return table && table_ && table->is_same(*table_) && unchanged();
}

QString LookMemo::base_style(const PropertyTree& properties) {
    const QVariant* back = entry_in(properties, u"backColor", hints_.back);
    const QVariant* fore = entry_in(properties, u"foreColor", hints_.fore);
    if (base_.valid && back && fore && same_leaf(*back, base_.back) && same_leaf(*fore, base_.fore) &&
        base_.text_font.holds(entry_in(properties, u"textFont", hints_.text_font)))
        return base_.text;
    base_.valid = false;
    base_.text = compiled::base_style(properties);
    // Built, so the three entries are there and `textFont` is a table.
    const PropertyTree& text_font = *table_in(entry_in(properties, u"textFont", hints_.text_font));
    base_.back = *back;
    base_.fore = *fore;
    base_.text_font.take(text_font);
    base_.valid = flat(text_font);
    return base_.text;
}

QString LookMemo::border_rules(const PropertyTree& properties) {
    if (rules_.valid && rules_.border.holds(entry_in(properties, u"border", hints_.border)) &&
        (!rules_.radius.taken() || rules_.radius.unchanged()))
        return rules_.text;
    rules_.valid = false;
    rules_.text = compiled::border_rules(properties);
    const PropertyTree& border = *table_in(entry_in(properties, u"border", hints_.border));
    rules_.border.take(border);
    rules_.radius.clear();
    bool followed = flat(border, u"radius");
    // The corners are read only when the border is on.
    if (truth(border.at(QStringLiteral("borderEnabled")))) {
        const PropertyTree& radius = *table_in(entry_in(border, u"radius"));
        rules_.radius.take(radius);
        followed = followed && flat(radius);
    }
    rules_.valid = followed;
    return rules_.text;
}

QFont LookMemo::font(const PropertyTree& properties) {
    if (font_.valid && font_.text_font.holds(entry_in(properties, u"textFont", hints_.text_font))) return font_.font;
    font_.valid = false;
    font_.font = make_font(properties);
    const PropertyTree& text_font = *table_in(entry_in(properties, u"textFont", hints_.text_font));
    font_.text_font.take(text_font);
    font_.valid = flat(text_font);
    return font_.font;
}

QString LookMemo::joined(const QString& sheet, const QString& rules) {
    const bool same = (sheet.isSharedWith(joined_.sheet) || sheet == joined_.sheet) &&
                      (rules.isSharedWith(joined_.rules) || rules == joined_.rules);
    if (!same || joined_.text.isNull()) {
        joined_.text = sheet + rules;
        joined_.sheet = sheet;
        joined_.rules = rules;
    }
    return joined_.text;
}

bool LookMemo::mask_unchanged(const PropertyTree& properties, QSize size) const {
    return mask_.valid && size == mask_.size && mask_.border.holds(entry_in(properties, u"border", hints_.border)) &&
           mask_.radius.unchanged();
}

void LookMemo::mask_taken(const PropertyTree& properties, QSize size) {
    mask_.valid = false;
    const PropertyTree* border = table_in(entry_in(properties, u"border", hints_.border));
    const PropertyTree* radius = border ? table_in(entry_in(*border, u"radius")) : nullptr;
    if (!radius || !flat(*border, u"radius") || !flat(*radius)) return;
    mask_.border.take(*border);
    mask_.radius.take(*radius);
    mask_.size = size;
    mask_.valid = true;
}

} // namespace tavix::widgets::compiled
