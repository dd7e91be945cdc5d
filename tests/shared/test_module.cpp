#include "tavix/shared/module.h"
#include "tavix/shared/print.h"
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

using namespace tavix;

TEST(ModuleTable, NamedTablesAndDestroyedObjects) {
    Module& m = Module::named("test_module_a");
    EXPECT_EQ(&m, &Module::named("test_module_a"));
    auto obj = std::make_unique<QObject>();
    m.set("sensor", obj.get());
    m.set("absent", nullptr);
    EXPECT_EQ(m.get("sensor"), obj.get());
    EXPECT_TRUE(m.contains("absent"));
    EXPECT_EQ(m.get("absent"), nullptr);
    EXPECT_FALSE(m.contains("other"));
    obj.reset();
    EXPECT_TRUE(m.contains("sensor"));
    EXPECT_EQ(m.get("sensor"), nullptr);
    EXPECT_EQ(m.names(), (QStringList{"sensor", "absent"}));
    m.clear();
}

TEST(PrintLine, LinesOfThreadsStayWhole) {
    test::CaptureOutput out;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) print_line(QString("thread %1 line %2").arg(t).arg(i));
        });
    for (auto& th : threads) th.join();
    const QStringList lines = out.lines();
    ASSERT_EQ(lines.size(), 800);
    for (const QString& l : lines) EXPECT_TRUE(l.startsWith("thread ")) << l.toStdString();
}
