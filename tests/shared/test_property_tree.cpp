#include "tavix/shared/PropertyTree.h"
#include "tavix/shared/errors.h"
#include "tavix/shared/values.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tavix;

namespace {
PropertyTree sample() {
    return PropertyTree{
        {"id", QString("lbl")},
        {"text", QString("hi")},
        {"textFont", PropertyTree{{"bold", false}, {"fontSize", qint64(12)}}.toVariant()},
        {"border", PropertyTree{{"radius", PropertyTree{{"bottomLeft", qint64(4)}, {"topLeft", qint64(12)}}.toVariant()},
                                {"borderEnabled", true}}.toVariant()},
    };
}
} // namespace

TEST(PropertyTree, KeepsInsertionOrderAndReplacesInPlace) {
    PropertyTree t = sample();
    EXPECT_EQ(t.keys(), (QStringList{"id", "text", "textFont", "border"}));
    t.insert("text", qint64(5));
    t.insert("zIndex", qint64(1));
    EXPECT_EQ(t.keys(), (QStringList{"id", "text", "textFont", "border", "zIndex"}));
    EXPECT_EQ(t.at("text"), QVariant(qint64(5)));
}

TEST(PropertyTree, PathReadGivesLiveTables) {
    PropertyTree t = sample();
    EXPECT_EQ(t.get_path("border/radius/topLeft"), QVariant(qint64(12)));
    PropertyTree radius = PropertyTree::from_variant(t.get_path("border/radius"));
    radius.insert("topLeft", qint64(99));
    EXPECT_EQ(t.get_path("border/radius/topLeft"), QVariant(qint64(99)));
}

TEST(PropertyTree, MissingPathNamesWholePath) {
    PropertyTree t = sample();
    for (const char* path : {"textFont/borderSize", "nope", "border/radius/x/y", "border/"}) {
        try {
            t.get_path(path);
            FAIL() << path;
        } catch (const KeyError& e) {
            EXPECT_EQ(std::string(e.what()), "Property '" + std::string(path) + "' not found in properties.");
        }
    }
}

TEST(PropertyTree, LevelThatIsNoTableIsATypeError) {
    PropertyTree t = sample();
    EXPECT_THROW(t.get_path("text/more"), TypeError);
    EXPECT_THROW(t.set_path("text/more", qint64(1)), TypeError);
}

TEST(PropertyTree, WriteCreatesMissingTablesAndReplacesAnyKind) {
    PropertyTree t = sample();
    t.set_path("a/b/c", qint64(3));
    EXPECT_EQ(t.get_path("a/b/c"), QVariant(qint64(3)));
    t.set_path("", QString("empty"));
    EXPECT_EQ(t.get_path(""), QVariant(QString("empty")));
    // Empty names are names too; a null path is the empty name, which is there already.
    for (const QString& path : {QString("x//y"), QString("x//z"), QString("w/"), QString("a/b/d"), QString()}) {
        t.set_path(path, QString(path + "!"));
        EXPECT_EQ(t.get_path(path), QVariant(QString(path + "!"))) << path.toStdString();
    }
    EXPECT_EQ(t.get_path(""), QVariant(QString("!")));
    EXPECT_EQ(t.keys().count(""), 1);
    EXPECT_EQ(t.value(QString()), QVariant(QString("!")));
    EXPECT_TRUE(t.contains(QString()));
    EXPECT_EQ(t.get_path("x//y"), QVariant(QString("x//y!")));
    EXPECT_EQ(t.get_path("a/b/c"), QVariant(qint64(3)));
    PropertyTree lead;
    lead.set_path("/a", true);
    EXPECT_EQ(lead.repr(), "{'': {'a': True}}");
    t.set_path("border", qint64(7));  // a table replaced by a plain value
    EXPECT_EQ(t.get_path("border"), QVariant(qint64(7)));
    EXPECT_THROW(t.get_path("border/radius"), TypeError);
    t.set_path("border", QVariantMap{{"borderEnabled", false}});  // a map becomes a table
    EXPECT_TRUE(PropertyTree::is_tree(t.get_path("border")));
    EXPECT_EQ(t.get_path("border/borderEnabled"), QVariant(false));
    PropertyTree c = t.table("a");
    EXPECT_THROW(t.table("id"), TypeError);
    EXPECT_THROW(t.at("missing"), KeyError);
    EXPECT_TRUE(c.is_same(PropertyTree::from_variant(t.get_path("a"))));
}

TEST(PropertyTree, EqualityAndCopies) {
    PropertyTree a = sample();
    PropertyTree b = a.deep_copy();
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.is_same(b));
    b.set_path("border/radius/topLeft", qint64(1));
    EXPECT_NE(a, b);
    EXPECT_EQ(a.toVariant(), a.toVariant());
}

// A tree that held itself would make printing, copying and comparing recurse without end.
TEST(PropertyTree, RefusesWritesThatMakeACycle) {
    PropertyTree root{{"id", "w"}};
    root.set_path("border/radius/enabled", true);
    PropertyTree border = root.table("border");
    PropertyTree radius = border.table("radius");
    struct Case {
        const char* name;
        std::function<void()> write;
    };
    const Case cases[] = {
        {"itself by key", [&] { root.insert("self", root.toVariant()); }},
        {"ancestor by key", [&] { radius.insert("up", root.toVariant()); }},
        {"parent by path", [&] { root.set_path("border/radius/up", border.toVariant()); }},
        {"itself at a new path", [&] { root.set_path("a/b", root.toVariant()); }},
        {"inside a list", [&] { radius.insert("list", QVariantList{qint64(1), border.toVariant()}); }},
    };
    const QString before = root.repr();
    for (const auto& c : cases) {
        EXPECT_THROW(c.write(), std::invalid_argument) << c.name;
        EXPECT_EQ(root.repr(), before) << c.name << ": the tree is unchanged";
    }
    // A copy of a table, or a sibling table, is no cycle.
    root.insert("copy", border.deep_copy().toVariant());
    root.set_path("other/radius", radius.toVariant());
    EXPECT_EQ(root.deep_copy(), root);
}
