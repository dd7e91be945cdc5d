#include "tavix/shared/PropertyTree.h"

#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <cstring>
#include <stdexcept>

namespace tavix {

namespace {
const int property_tree_type = [] {
    const int id = qRegisterMetaType<PropertyTree>("tavix::PropertyTree");
    QMetaType::registerEqualsComparator<PropertyTree>();
    return id;
}();

QVariant stored_form(const QVariant& value) {
    if (value.userType() == QMetaType::QVariantMap) return PropertyTree::from_variant(value).toVariant();
    return value;
}

[[noreturn]] void not_a_table(const QVariant& v, const QString& name) {
    throw TypeError("'" + kind_name(v).toStdString() + "' object at '" + name.toStdString() +
                    "' is not a table");
}
} // namespace

PropertyTree::PropertyTree() : node_(std::make_shared<Node>()) {}

PropertyTree::PropertyTree(std::initializer_list<Entry> entries) : PropertyTree() {
    for (const auto& e : entries) insert(e.first, e.second);
}

int PropertyTree::size() const { return static_cast<int>(node_->entries.size()); }

PropertyTree::Entry* PropertyTree::find(const QString& key) const { return find_in(node_.get(), key); }

PropertyTree::Entry* PropertyTree::find_in(const Node* node, QStringView key) {
    // Lengths first: most names differ there, and the characters are compared in place. A null
    // key has no characters at all (a null pointer memcmp must not see), and equals "".
    for (auto& e : const_cast<Node*>(node)->entries)
        if (e.first.size() == key.size() &&
            (key.isEmpty() || std::memcmp(e.first.constData(), key.data(), key.size() * sizeof(QChar)) == 0))
            return &e;
    return nullptr;
}

bool PropertyTree::contains(const QString& key) const { return find(key) != nullptr; }

QStringList PropertyTree::keys() const {
    QStringList out;
    for (const auto& e : node_->entries) out << e.first;
    return out;
}

const std::vector<PropertyTree::Entry>& PropertyTree::entries() const { return node_->entries; }

QVariant PropertyTree::value(const QString& key, const QVariant& fallback) const {
    if (const Entry* e = find(key)) return e->second;
    return fallback;
}

QVariant PropertyTree::at(const QString& key) const {
    if (const Entry* e = find(key)) return e->second;
    throw KeyError(tavix::repr(QVariant(key)).toStdString());
}

PropertyTree PropertyTree::table(const QString& key) const {
    const QVariant v = at(key);
    if (!is_tree(v)) not_a_table(v, key);
    return v.value<PropertyTree>();
}

bool PropertyTree::reaches(const QVariant& value, const Node* target) {
    if (is_tree(value)) {
        const auto& node = value.value<PropertyTree>().node_;
        if (node.get() == target) return true;
        for (const auto& e : node->entries)
            if (reaches(e.second, target)) return true;
    } else if (value.userType() == QMetaType::QVariantList) {
        // Walked as const: a shared list is not copied. Only tables and lists can reach.
        const QVariantList items = value.toList();
        for (const QVariant& item : items) {
            const int type = item.userType();
            if ((type == property_tree_type || type == QMetaType::QVariantList) && reaches(item, target)) return true;
        }
    }
    return false;
}

void PropertyTree::insert(const QString& key, const QVariant& value) {
    const QVariant stored = stored_form(value);
    // A table that holds itself, directly or through its entries, would make every walk of
    // the tree (printing, copying, comparing) endless.
    if (reaches(stored, node_.get()))
        throw std::invalid_argument("a table cannot be stored inside itself (at '" + key.toStdString() + "')");
    ++node_->generation;
    if (Entry* e = find(key)) {
        e->second = stored;
        return;
    }
    node_->entries.emplace_back(key, stored);
}

bool PropertyTree::remove(const QString& key) {
    auto& es = node_->entries;
    for (auto it = es.begin(); it != es.end(); ++it) {
        if (it->first == key) {
            es.erase(it);
            ++node_->generation;
            return true;
        }
    }
    return false;
}

QVariant PropertyTree::get_path(const QString& path) const {
    const QStringList names = path.split(u'/');
    QVariant current = toVariant();
    for (const QString& name : names) {
        if (!is_tree(current)) not_a_table(current, name);
        const PropertyTree level = current.value<PropertyTree>();
        const Entry* e = level.find(name);
        if (!e) throw KeyError("Property '" + path.toStdString() + "' not found in properties.");
        current = e->second;
    }
    return current;
}

void PropertyTree::set_path(const QString& path, const QVariant& value) {
    // One name: a write into this table, with the same check.
    if (!path.contains(u'/')) {
        insert(path, value);
        return;
    }
    // The names are walked in place: a write into a deep entry makes no list of them.
    const QStringView whole(path);
    const qsizetype last_slash = whole.lastIndexOf(u'/');
    const auto for_each_level = [&](auto&& step) {
        for (qsizetype from = 0; from <= last_slash;) {
            const qsizetype slash = whole.indexOf(u'/', from);
            if (!step(whole.mid(from, slash - from))) return;
            from = slash + 1;
        }
    };
    const QVariant stored = stored_form(value);
    // A write that would make a cycle is refused before any missing table is made. The
    // tables made on the way hang below the deepest existing one, so the value must not
    // reach that one. Only a table or a list can reach a table.
    if (stored.userType() == property_tree_type || stored.userType() == QMetaType::QVariantList) {
        const Node* deepest = node_.get();
        for_each_level([&](QStringView name) {
            const Entry* e = find_in(deepest, name);
            if (!e || !is_tree(e->second)) return false;
            deepest = static_cast<const PropertyTree*>(e->second.constData())->node_.get();
            return true;
        });
        if (reaches(stored, deepest))
            throw std::invalid_argument("a table cannot be stored inside itself (at '" + path.toStdString() + "')");
    }
    Node* level = node_.get();
    for_each_level([&](QStringView name) {
        Entry* e = find_in(level, name);
        if (!e) {
            ++level->generation;
            level->entries.emplace_back(name.toString(), PropertyTree().toVariant());
            e = &level->entries.back();
        }
        if (!is_tree(e->second)) not_a_table(e->second, name.toString());
        level = static_cast<const PropertyTree*>(e->second.constData())->node_.get();
        return true;
    });
    const QStringView key = whole.mid(last_slash + 1);
    ++level->generation;
    if (Entry* e = find_in(level, key))
        e->second = stored;
    else
        level->entries.emplace_back(key.toString(), stored);
}

bool PropertyTree::operator==(const PropertyTree& other) const {
    if (node_ == other.node_) return true;
    const auto& a = node_->entries;
    const auto& b = other.node_->entries;
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first) return false;
        const bool ta = is_tree(a[i].second), tb = is_tree(b[i].second);
        if (ta != tb) return false;
        if (ta) {
            if (a[i].second.value<PropertyTree>() != b[i].second.value<PropertyTree>()) return false;
        } else if (a[i].second != b[i].second) {
            return false;
        }
    }
    return true;
}

PropertyTree PropertyTree::deep_copy() const {
    PropertyTree out;
    for (const auto& [k, v] : node_->entries)
        out.node_->entries.emplace_back(k, is_tree(v) ? v.value<PropertyTree>().deep_copy().toVariant() : v);
    return out;
}

QString PropertyTree::repr() const {
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto& [k, v] : node_->entries) {
        if (!first) out += QStringLiteral(", ");
        first = false;
        out += tavix::repr(QVariant(k)) + QStringLiteral(": ") + tavix::repr(v);
    }
    return out + u'}';
}

bool PropertyTree::is_tree(const QVariant& v) { return v.userType() == property_tree_type; }

PropertyTree PropertyTree::from_variant(const QVariant& v) {
    if (is_tree(v)) return v.value<PropertyTree>();
    if (v.userType() == QMetaType::QVariantMap) {
        PropertyTree out;
        const QVariantMap m = v.toMap();
        for (auto it = m.begin(); it != m.end(); ++it) out.insert(it.key(), it.value());
        return out;
    }
    throw TypeError("'" + kind_name(v).toStdString() + "' object is not a table");
}

} // namespace tavix
