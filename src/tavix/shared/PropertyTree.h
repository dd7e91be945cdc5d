#pragma once
// An ordered tree of named values. Leaves are QVariants; inner nodes are tables that keep
// insertion order. A PropertyTree is a shared handle to one table: copies refer to the same
// table, and a table read from the tree (get_path, at) is the live table, so writing into it
// changes the tree. Only the GUI thread that owns a widget touches its tree.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

namespace tavix {

class PropertyTree {
public:
    using Entry = std::pair<QString, QVariant>;

    PropertyTree();  // a new empty table
    PropertyTree(std::initializer_list<Entry> entries);

    // --- one level -------------------------------------------------------------------
    int size() const;
    bool isEmpty() const { return size() == 0; }
    bool contains(const QString& key) const;
    QStringList keys() const;  // insertion order
    const std::vector<Entry>& entries() const;
    // The value under key, or fallback when absent.
    QVariant value(const QString& key, const QVariant& fallback = QVariant()) const;
    // The value under key; a plain KeyError naming the key when absent.
    QVariant at(const QString& key) const;
    // The table under key: KeyError when absent, TypeError when the entry is not a table.
    PropertyTree table(const QString& key) const;
    // Stores value under key, replacing an entry in its place or appending a new one.
    // A QVariantMap is stored as a new table. A table that contains this one (or is it) is
    // refused with std::invalid_argument, leaving the tree unchanged.
    void insert(const QString& key, const QVariant& value);
    bool remove(const QString& key);

    // --- paths ("/"-separated, empty names kept) ----------------------------------------
    // The value at path. A missing entry: KeyError "Property '<path>' not found in
    // properties."; a level that is not a table: TypeError.
    QVariant get_path(const QString& path) const;
    // Stores value at path, creating missing tables on the way. A level that is not a
    // table: TypeError; tables created before it stay. A value that would make the tree hold
    // itself: std::invalid_argument, tree unchanged.
    void set_path(const QString& path, const QVariant& value);

    // --- whole tree ---------------------------------------------------------------------
    bool is_same(const PropertyTree& other) const { return node_ == other.node_; }
    // Changes with every write into this one table (not into the tables below it): a reader
    // that keeps what it built from a table can tell whether the table has changed since.
    quint64 generation() const { return node_->generation; }
    bool operator==(const PropertyTree& other) const;  // same names, order and values
    bool operator!=(const PropertyTree& other) const { return !(*this == other); }
    PropertyTree deep_copy() const;
    QString repr() const;        // {'id': 'x', 'border': {'radius': {...}}} in order

    QVariant toVariant() const { return QVariant::fromValue(*this); }
    static bool is_tree(const QVariant& v);
    // The table a QVariant holds (PropertyTree, or a QVariantMap copied into a new table);
    // TypeError for any other kind.
    static PropertyTree from_variant(const QVariant& v);

private:
    struct Node {
        std::vector<Entry> entries;
        quint64 generation = 0;
    };
    std::shared_ptr<Node> node_;
    Entry* find(const QString& key) const;
    static Entry* find_in(const Node* node, QStringView key);
    static bool reaches(const QVariant& value, const Node* target);
};

} // namespace tavix

Q_DECLARE_METATYPE(tavix::PropertyTree)
