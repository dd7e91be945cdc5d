// A released display stays released: nothing reaches the bus after clean-up, an operation in
// flight on another thread stops at its next byte, the destructor waits for every operation in
// flight, a display may be destroyed from its own receiver, and once the program's handlers are
// held (the application ends) a clean-up signals nothing and a worker's writes end quietly.
#include "char_display_fixture.h"

#include "tavix/app.h"
#include "tavix/shared/interrupt.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <span>
#include <thread>

namespace tavix::test::char_display {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using E = hardware::LCDSignalEmitter;

// The operations that send bytes, each a row.
struct Call {
    const char* name;
    std::function<void(CharDisplay&)> run;
};
const Call kCalls[] = {
    {"set_cursor", [](CharDisplay& l) { l.set_cursor(1, 1); }},
    {"write_at", [](CharDisplay& l) { l.write_at(0, 0, "late"); }},
    {"clear", [](CharDisplay& l) { l.clear(); }},
    {"create_char", [](CharDisplay& l) { l.create_char(0, {1, 2, 3, 4, 5, 6, 7, 8}); }},
};

TEST(CharDisplayReleased, ACleanupWhileTheHandlersAreHeldSignalsNothing) {
    for (bool by_registry : {false, true}) {
        SCOPED_TRACE(by_registry ? "registry" : "held cleanup()");
        test::run_reset_hooks();
        BackpackDisplay d;
        SignalLog log(*d.lcd);
        if (by_registry) {
            get_registry().register_(QStringLiteral("lcd"), d.lcd.get());
            detail::cleanup_registry_reporting();  // holds the handlers while it releases
        } else {
            const detail::HandlerHoldScope held;
            d.lcd->cleanup();
        }
        EXPECT_EQ(CharDisplay::instance_count(), 0);
        // The next init's `cleared` comes after any the clean-up would have left pending.
        d.lcd->init();
        settle(*d.lcd);
        EXPECT_EQ(log.seen, QStringList{"cleared()"});
    }
}

// A writer thread writing over and over; it counts the errors it meets instead of ending.
struct Writer {
    CharDisplay& lcd;
    std::atomic<bool> stop = false;
    std::atomic<int> writes = 0;
    std::atomic<bool> failed = false;
    std::string error;  // the first, read after join()
    std::thread thread;

    explicit Writer(CharDisplay& l) : lcd(l) {
        thread = std::thread([this] {
            while (!stop) {
                try {
                    lcd.write(QString(20, QLatin1Char('x')));
                    ++writes;
                } catch (const std::exception& e) {
                    if (!failed) error = e.what();
                    failed = true;
                    std::this_thread::yield();
                }
            }
        });
    }
    void join() {
        stop = true;
        thread.join();
    }
};

TEST(CharDisplayReleased, AWriterInFlightStopsAtItsNextByteAndNothingFollowsTheCleanup) {
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        AnyDisplay d(parallel);
        sim::HD44780& c = d.controller();
        Writer writer(d.lcd());
        EXPECT_TRUE(wait_until([&] { return c.data_writes().size() >= 10; }));
        d.lcd().cleanup();
        const std::size_t ops_after_cleanup = c.ops().size();
        const std::size_t bytes_after_cleanup = d.backpack ? d.backpack->backpack->writes().size() : 0;
        // The writer goes on trying; each attempt fails at its first byte.
        EXPECT_TRUE(wait_until([&] { return writer.failed.load(); }));
        writer.join();
        EXPECT_EQ(writer.error, parallel ? "LCD GPIO pins are not set up: call init() first"
                                         : "LCD I2C bus is not set up: call init() first");
        // Display off and clear went out together, whole, and nothing after them.
        const std::vector<Op> ops = c.ops();
        ASSERT_GE(ops.size(), 2u);
        EXPECT_EQ(ops.size(), ops_after_cleanup);
        EXPECT_THAT(std::vector<Op>(ops.end() - 2, ops.end()), ElementsAre(I(0x08), I(0x01)));
        EXPECT_FALSE(c.nibble_pending());
        EXPECT_EQ(CharDisplay::instance_count(), 0);
        if (d.backpack) {
            EXPECT_EQ(d.backpack->backpack->writes().size(), bytes_after_cleanup);
            EXPECT_EQ(d.backpack->backpack->writes().back(), 0x00);
            EXPECT_FALSE(d.backpack->backpack->backlight());
            EXPECT_TRUE(BusBroker::claimed_addrs().empty());
        } else {
            for (int pin : {kRS, kEN, kD4, kD5, kD6, kD7}) EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;
        }
    }
}

TEST(CharDisplayReleased, ANewDisplayAtTheAddressGetsNoByteOfAStaleWriter) {
    BackpackDisplay d;
    Writer writer(*d.lcd);
    EXPECT_TRUE(wait_until([&] { return d.controller().data_writes().size() >= 10; }));
    d.lcd->cleanup();
    CharDisplay next({.address = 0x27});
    next.init();
    settle(next);
    d.controller().clear_ops();
    next.write_at(1, 0, "new");
    EXPECT_TRUE(wait_until([&] { return writer.failed.load(); }));
    writer.join();
    EXPECT_EQ(next.addr(), 0x27);
    EXPECT_EQ(d.controller().screen(), (std::vector<std::string>{panel_row(16), panel_row(16, {{0, "new"}})}));
    EXPECT_THAT(d.controller().data_writes(), ElementsAre('n', 'e', 'w'));
}

TEST(CharDisplayReleased, AtTheApplicationsEndAWriterInFlightEndsQuietly) {
    // The README's worker at Ctrl+C: the registry cleans the display up, or the program deletes
    // it, while a worker writes; the worker's writes return normally, without their signal.
    for (bool by_destructor : {false, true}) {
        SCOPED_TRACE(by_destructor ? "deleted" : "registry clean-up");
        test::run_reset_hooks();
        BackpackDisplay d;
        std::atomic<int> signalled = 0;
        QObject::connect(&d.lcd->signals, &E::textWritten, [&] { ++signalled; });
        std::atomic<int> writes = 0;
        std::string error;
        std::atomic<bool> stop = false;
        std::thread worker([&, lcd = d.lcd.get()] {
            try {
                // One long text once the display is to be deleted, else one after another.
                do {
                    lcd->write(QString(by_destructor ? 80 : 20, QLatin1Char('x')));
                    ++writes;
                } while (!stop && !by_destructor);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        EXPECT_TRUE(wait_until([&] { return d.controller().data_writes().size() >= 30; }));
        const int before = signalled;
        {
            const detail::HandlerHoldScope held;
            if (by_destructor) {
                d.lcd.reset();
            } else {
                get_registry().register_(QStringLiteral("lcd"), d.lcd.get());
                get_registry().cleanup();
                const int now = writes;
                EXPECT_TRUE(wait_until([&] { return writes > now + 3; }));  // quiet returns
                stop = true;
            }
            worker.join();
        }
        EXPECT_EQ(error, "");
        EXPECT_LE(signalled, before + 1);  // one may have been on its way as the hold began
        EXPECT_FALSE(d.backpack->backlight());
        EXPECT_FALSE(d.controller().nibble_pending());
        EXPECT_TRUE(BusBroker::claimed_addrs().empty());
    }
}

// Forwards to the backpack, but parks the thread that makes the park_at-th write off the test's
// thread until open() (or 10 s of real time): that thread is then inside a byte of an operation,
// holding the bus lock.
class WriteGate : public sim::I2CDevice {
public:
    WriteGate(std::shared_ptr<sim::LcdBackpack> backpack, int park_at)
        : backpack_(std::move(backpack)), park_at_(park_at) {}

    bool write(std::span<const std::uint8_t> data) override {
        if (std::this_thread::get_id() != test_thread_ && writes_++ == park_at_) {
            parked_ = true;
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!open_ && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(100us);
        }
        return backpack_->write(data);
    }
    bool read(std::span<std::uint8_t> data) override { return backpack_->read(data); }
    bool wait_parked() {
        return wait_until([this] { return parked_.load(); });
    }
    void open() { open_ = true; }

private:
    const std::shared_ptr<sim::LcdBackpack> backpack_;
    const std::thread::id test_thread_ = std::this_thread::get_id();
    const int park_at_;
    std::atomic<int> writes_ = 0;
    std::atomic<bool> parked_ = false;
    std::atomic<bool> open_ = false;
};

TEST(CharDisplayReleased, TheDestructorWaitsForEveryOperationInFlightOnAnotherThread) {
    // Each operation is parked inside its first byte while another thread destroys the display.
    for (const Call& call : kCalls) {
        SCOPED_TRACE(call.name);
        test::run_reset_hooks();
        BackpackDisplay d;
        auto gate = std::make_shared<WriteGate>(d.backpack, 1);
        sim::i2c().attach(0x27, gate);
        std::string error;
        std::thread worker([&] {
            try {
                call.run(*d.lcd);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        ASSERT_TRUE(gate->wait_parked());
        std::atomic<bool> destroyed = false;
        std::thread destroyer([&] {
            d.lcd.reset();
            destroyed = true;
        });
        // Lets the destroyer reach the bus lock the worker holds; the claims below hold either way.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(destroyed);
        gate->open();
        destroyer.join();
        worker.join();
        // The worker's byte went whole; the display went dark after it, and the operation's
        // later bytes found the bus closed.
        EXPECT_TRUE(error.empty() || error == "LCD I2C bus is not set up: call init() first") << error;
        EXPECT_FALSE(d.controller().nibble_pending());
        EXPECT_FALSE(d.controller().display_on());
        EXPECT_EQ(d.backpack->writes().back(), 0x00);
        EXPECT_TRUE(BusBroker::claimed_addrs().empty());
        process_events();  // a deferred `cleared` died with the display
    }
}

TEST(CharDisplayReleased, TheDestructorWaitsForAnOperationInAReceiverOnAnotherThread) {
    for (bool by_write_at : {false, true}) {
        SCOPED_TRACE(by_write_at ? "write_at" : "set_cursor");
        test::run_reset_hooks();
        BackpackDisplay d;
        std::atomic<bool> in_receiver = false, release = false;
        QObject::connect(&d.lcd->signals, &E::cursorMoved, [&] {
            in_receiver = true;
            while (!release) std::this_thread::sleep_for(100us);
        });
        std::string error;
        std::thread worker([&] {
            try {
                if (by_write_at)
                    d.lcd->write_at(1, 2, "late");
                else
                    d.lcd->set_cursor(2, 1);
            } catch (const std::exception& e) {
                error = e.what();
            }
        });
        ASSERT_TRUE(wait_until([&] { return in_receiver.load(); }));
        std::atomic<bool> destroyed = false;
        std::thread destroyer([&] {
            d.lcd.reset();
            destroyed = true;
        });
        // The clean-up part of the destruction goes through (the worker holds no lock)...
        EXPECT_TRUE(wait_until([&] { return !d.controller().display_on(); }));
        // ...and then it waits for the worker's operation.
        std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(destroyed);
        release = true;
        destroyer.join();
        worker.join();
        EXPECT_EQ(error, by_write_at ? "LCD I2C bus is not set up: call init() first" : "");
        EXPECT_TRUE(d.controller().data_writes().empty());  // write_at's text never went out
    }
}

TEST(CharDisplayReleased, ADisplayDestroyedFromItsOwnReceiverReturnsFromTheOperation) {
    struct Row {
        const char* name;
        bool on_worker;
        std::function<void(CharDisplay&)> run;
        std::function<QMetaObject::Connection(E&, std::function<void()>)> connect;
    };
    const auto on_text = [](E& s, std::function<void()> f) { return QObject::connect(&s, &E::textWritten, f); };
    const auto on_cursor = [](E& s, std::function<void()> f) { return QObject::connect(&s, &E::cursorMoved, f); };
    const auto on_backlight = [](E& s, std::function<void()> f) {
        return QObject::connect(&s, &E::backlightChanged, f);
    };
    const auto on_cleared = [](E& s, std::function<void()> f) { return QObject::connect(&s, &E::cleared, f); };
    const Row rows[] = {
        {"textWritten of write", false, [](CharDisplay& l) { l.write("Hi"); }, on_text},
        {"textWritten of write_at", false, [](CharDisplay& l) { l.write_at(1, 0, "Hi"); }, on_text},
        {"textWritten on a worker thread", true, [](CharDisplay& l) { l.write_at(1, 0, "Hi"); }, on_text},
        {"cursorMoved of write_at", false, [](CharDisplay& l) { l.write_at(1, 0, "Hi"); }, on_cursor},
        {"backlightChanged", false, [](CharDisplay& l) { l.set_backlight(false); }, on_backlight},
        {"cleared, from the event loop", false, [](CharDisplay& l) { l.clear(); }, on_cleared},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::run_reset_hooks();
        BackpackDisplay d;
        CharDisplay* lcd = d.lcd.get();
        row.connect(lcd->signals, [&] { d.lcd.reset(); });
        if (row.on_worker)
            std::thread([&] { row.run(*lcd); }).join();
        else
            row.run(*lcd);
        EXPECT_TRUE(wait_until([&] { return d.lcd == nullptr; }));
        EXPECT_FALSE(d.controller().display_on());
        EXPECT_TRUE(BusBroker::claimed_addrs().empty());
        EXPECT_EQ(CharDisplay::instance_count(), 0);
        if (std::string(row.name) == "cursorMoved of write_at") {
            EXPECT_TRUE(d.controller().data_writes().empty());  // the text was not sent after it
        }
    }
}

} // namespace
} // namespace tavix::test::char_display
