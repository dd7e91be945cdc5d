// A released display stays released: nothing reaches the bus after clean-up, an operation in
// flight on another thread stops at its next byte, the destructor waits for every operation in
// flight, a display may be destroyed from its own receiver or on another thread, and once the
// program's handlers are held a clean-up signals nothing and a worker's writes end quietly. At
// the application's end a released display stays released for good, and one still set up
// carries out every call.
#include "char_display_fixture.h"

#include "tavix/app.h"
#include "tavix/shared/interrupt.h"

#include <gmock/gmock.h>

#include <atomic>
#include <functional>
#include <optional>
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
// The rest of what a program may call: with kCalls, every operation of the display, and the
// arguments that fail on a display in use.
const Call kMoreCalls[] = {
    {"init", [](CharDisplay& l) { l.init(); }},
    {"write", [](CharDisplay& l) { l.write("Again"); }},
    {"set_backlight", [](CharDisplay& l) { l.set_backlight(true); }},
    {"cleanup", [](CharDisplay& l) { l.cleanup(); }},
    {"init twice", [](CharDisplay& l) { l.init(); l.init(); }},
    {"set_cursor to a row without a start", [](CharDisplay& l) { l.set_rows(5); l.set_cursor(0, 4); }},
    {"create_char short of rows", [](CharDisplay& l) { l.create_char(1, {1, 2}); }},
    {"set_cols with no number", [](CharDisplay& l) { l.set_cols("wide"); }},
};

// The application's end as the app begins it: the handlers held for good and the interrupt raised.
void begin_ending() {
    detail::begin_shutdown();
    request_interrupt();
}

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
        // Not the application's end (one of two windows closed): the display may be set up again.
        // The next init's `cleared` comes after any the clean-up would have left pending.
        d.lcd->init();
        settle(*d.lcd);
        EXPECT_EQ(log.seen, QStringList{"cleared()"});
        EXPECT_TRUE(d.lcd->is_initialized());
        EXPECT_TRUE(d.controller().display_on());
        EXPECT_EQ(BusBroker::claimed_addrs(), std::set<int>{0x27});
        EXPECT_EQ(CharDisplay::instance_count(), 1);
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
    // it, while a worker writes; the worker's writes return normally, without their signal. The
    // same while a registry clean-up holds the handlers outside the end.
    struct Row {
        bool by_destructor;
        bool ending;
    };
    for (const Row& row : {Row{false, false}, Row{true, false}, Row{false, true}, Row{true, true}}) {
        const bool by_destructor = row.by_destructor;
        SCOPED_TRACE(std::string(by_destructor ? "deleted" : "registry clean-up") +
                     (row.ending ? ", application ending" : ", handlers held"));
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
            std::optional<detail::HandlerHoldScope> held;
            if (row.ending)
                begin_ending();
            else
                held.emplace();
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


TEST(CharDisplayEnding, ADisplayReleasedAtTheEndStaysReleasedWhateverAJobCalls) {
    // The README's job after Ctrl+C or a close: the display was released by the registry's
    // clean-up (or the program's own cleanup()) while the application ends; the job calls on.
    struct Way {
        const char* name;
        bool parallel;
        bool by_registry;
    };
    const Way ways[] = {{"registry, I2C", false, true},
                        {"registry, parallel", true, true},
                        {"own cleanup(), I2C", false, false}};
    std::vector<const Call*> calls;
    for (const Call& c : kCalls) calls.push_back(&c);
    for (const Call& c : kMoreCalls) calls.push_back(&c);
    for (const Way& way : ways) {
        for (const Call* call : calls) {
            SCOPED_TRACE(std::string(way.name) + ": " + call->name);
            test::run_reset_hooks();
            AnyDisplay d(way.parallel);
            CharDisplay& lcd = d.lcd();
            SignalLog log(lcd);
            begin_ending();
            if (way.by_registry) {
                get_registry().register_(QStringLiteral("lcd"), &lcd);
                detail::cleanup_registry_reporting();
            } else {
                lcd.cleanup();
            }
            ASSERT_EQ(CharDisplay::instance_count(), 0);
            sim::clear_journal();
            sim::i2c().record(true);
            d.controller().clear_ops();
            CaptureOutput out;
            const Clock::time_point t0 = Clock::now();
            std::string error;
            std::thread job([&] {
                try {
                    call->run(lcd);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            });
            job.join();
            process_events();
            EXPECT_EQ(error, "");
            EXPECT_TRUE(sim::i2c().journal().empty());
            EXPECT_TRUE(journal_calls("setup").empty());
            EXPECT_TRUE(journal_calls("output").empty());
            EXPECT_TRUE(d.controller().ops().empty());
            EXPECT_EQ(ms_since(t0), 0);  // no hold, no wait
            EXPECT_TRUE(out.lines().isEmpty());
            EXPECT_TRUE(log.seen.isEmpty());
            EXPECT_EQ(CharDisplay::instance_count(), 0);
            EXPECT_FALSE(lcd.is_initialized() || lcd.hardware_setup_done());
            EXPECT_FALSE(d.controller().display_on());
            if (way.parallel) {
                EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
                for (int pin : {kRS, kEN, kD4, kD5, kD6, kD7}) EXPECT_FALSE(sim::pin_state(pin).in_use) << pin;
            } else {
                EXPECT_TRUE(BusBroker::claimed_addrs().empty());
                EXPECT_FALSE(d.backpack->backpack->backlight());
            }
        }
    }
}

TEST(CharDisplayEnding, AFarewellOnADisplayStillSetUpIsShownWholeWithoutTheHold) {
    // A display the program did not register, written in its aboutToQuit: every byte reaches
    // the controller and write() returns without its 2 s hold, signalling nothing. (The
    // registry's clean-up releases every GPIO pin, so on the parallel bus the farewell comes
    // before it.)
    struct Row {
        bool parallel;
        qint64 bytes_ms;  // clear, cursor move, three characters
    };
    for (const Row& row : {Row{false, 5 + 5 + 3 * 3}, Row{true, 4 + 4 + 3 * 2}}) {
        SCOPED_TRACE(row.parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        BackpackDisplay registered(0x3F);
        AnyDisplay d(row.parallel);
        CharDisplay& lcd = d.lcd();
        lcd.write_at(0, 0, "Running");
        SignalLog log(lcd);
        begin_ending();
        if (!row.parallel) {
            get_registry().register_(QStringLiteral("other"), registered.lcd.get());
            detail::cleanup_registry_reporting();
            ASSERT_FALSE(registered.controller().display_on());
        }

        d.controller().clear_ops();
        const Clock::time_point t0 = Clock::now();
        lcd.clear();
        lcd.set_cursor(0, 1);
        lcd.write("Bye");
        EXPECT_EQ(ms_since(t0), row.bytes_ms);
        EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x01), I(0xC0), D('B'), D('y'), D('e')));
        EXPECT_EQ(d.controller().screen(), (std::vector<std::string>{panel_row(16), panel_row(16, {{0, "Bye"}})}));
        EXPECT_TRUE(d.controller().display_on());
        if (d.backpack) {
            EXPECT_TRUE(d.backpack->backpack->backlight());
        }
        process_events();
        EXPECT_TRUE(log.seen.isEmpty());
        EXPECT_EQ(CharDisplay::instance_count(), row.parallel ? 2 : 1);
    }
}

TEST(CharDisplayEnding, ACallOnADisplayNotSetUpStillFailsAtTheEnd) {
    // Neither released at the end nor set up: nothing is dropped in silence.
    for (bool parallel : {false, true}) {
        SCOPED_TRACE(parallel ? "parallel" : "I2C");
        test::run_reset_hooks();
        std::shared_ptr<sim::ParallelLcd> wires;
        std::shared_ptr<sim::LcdBackpack> backpack;
        if (parallel)
            wires = attach_parallel();
        else
            backpack = sim::attach_lcd_backpack(0x27);
        sim::HD44780& controller = wires ? wires->controller() : backpack->controller();
        CharDisplay lcd(parallel ? parallel_options() : CharDisplay::Options{.address = 0x27});
        begin_ending();
        const std::string expected = parallel ? "LCD GPIO pins are not set up: call init() first"
                                              : "LCD I2C bus is not set up: call init() first";
        EXPECT_EQ(error_text<std::runtime_error>([&] { lcd.write("Bye"); }), expected);
        EXPECT_EQ(error_text<std::runtime_error>([&] { lcd.clear(); }), expected);
        // Set up during the end, it works in full.
        lcd.init();
        lcd.write_at(1, 0, "Bye");
        EXPECT_EQ(controller.text(1, 0, 3), "Bye");
        EXPECT_EQ(CharDisplay::instance_count(), 1);
    }
}


// ---- deleted on another thread

// A display on either bus, made on this (the GUI) thread; `other` puts it on the second backpack
// (0x3F) or the second set of pins.
struct Wired {
    std::shared_ptr<sim::LcdBackpack> backpack;
    std::shared_ptr<sim::ParallelLcd> wires;
    std::unique_ptr<CharDisplay> lcd;
    Wired(bool parallel, bool other) {
        if (parallel && other) {
            wires = sim::attach_parallel_lcd({.rs = 5, .en = 6, .d4 = 13, .d5 = 19, .d6 = 26, .d7 = 21}, 16, 2);
            lcd = std::make_unique<CharDisplay>(
                CharDisplay::Options{.rs_pin = 5, .en_pin = 6, .d4_pin = 13, .d5_pin = 19, .d6_pin = 26, .d7_pin = 21});
        } else if (parallel) {
            wires = attach_parallel();
            lcd = std::make_unique<CharDisplay>(parallel_options());
        } else {
            const int address = other ? 0x3F : 0x27;
            backpack = sim::attach_lcd_backpack(address);
            lcd = std::make_unique<CharDisplay>(CharDisplay::Options{.address = address});
        }
    }
    sim::HD44780& controller() { return wires ? wires->controller() : backpack->controller(); }
};

// Lets the event loop run the deferred steps that are due.
void run_due_steps() {
    wait_until([] { return false; }, std::chrono::milliseconds(10));
}

TEST(CharDisplayDeletedElsewhere, AnotherDisplaysSetUpAndCleanUpOnTheGuiThreadRaceNothing) {
    // A display with its deferred steps pending (`cleared`, the return home of a second init)
    // is deleted on a worker while another display is set up and released on the GUI thread:
    // the class-wide count, the pins held and the address claims come out right, and the
    // deferred steps find the deleted display gone.
    struct Row {
        const char* name;
        bool deleted_parallel;
        bool other_parallel;
    };
    const Row rows[] = {{"both I2C", false, false}, {"parallel deleted", true, false}, {"I2C deleted", false, true},
                        {"both parallel", true, true}};
    for (const Row& row : rows) {
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(row.name) + ", round " + std::to_string(round));
            test::run_reset_hooks();
            Wired deleted(row.deleted_parallel, false);
            Wired other(row.other_parallel, true);
            int cleared = 0;
            QObject::connect(&deleted.lcd->signals, &E::cleared, [&] { ++cleared; });
            deleted.lcd->init();
            deleted.lcd->init();
            std::atomic<bool> go = false;
            std::thread worker([&] {
                while (!go) std::this_thread::yield();
                deleted.lcd.reset();
            });
            go = true;
            other.lcd->init();
            other.lcd->write_at(1, 0, "other");
            other.lcd->cleanup();
            worker.join();
            run_due_steps();
            EXPECT_EQ(cleared, 0);
            EXPECT_EQ(CharDisplay::instance_count(), 0);
            EXPECT_TRUE(CharDisplay::gpio_pins_used().empty());
            EXPECT_TRUE(BusBroker::claimed_addrs().empty());
            EXPECT_FALSE(deleted.controller().display_on());
            EXPECT_THAT(other.controller().data_writes(), ElementsAre('o', 't', 'h', 'e', 'r'));
            EXPECT_FALSE(other.controller().display_on());
        }
    }
}

TEST(CharDisplayDeletedElsewhere, TheRegistryReleasesADisplayAWorkerDeletesOnceOrPassesOverIt) {
    // Either the registry's clean-up releases the display and its deletion waits for it, or the
    // deletion comes first and the registry passes over it: the display goes dark once.
    for (bool ending : {false, true}) {
        for (int round = 0; round < 30; ++round) {
            SCOPED_TRACE(std::string(ending ? "application ending" : "handlers held") + ", round " +
                         std::to_string(round));
            test::run_reset_hooks();
            BackpackDisplay d;
            get_registry().register_(QStringLiteral("lcd"), d.lcd.get());
            std::atomic<bool> go = false;
            std::thread worker([&, lcd = std::move(d.lcd)]() mutable {
                while (!go) std::this_thread::yield();
                lcd.reset();
            });
            if (ending) begin_ending();
            go = true;
            detail::cleanup_registry_reporting();
            worker.join();
            EXPECT_THAT(d.controller().ops(), ElementsAre(I(0x08), I(0x01)));
            EXPECT_FALSE(d.backpack->backlight());
            EXPECT_TRUE(BusBroker::claimed_addrs().empty());
            EXPECT_EQ(CharDisplay::instance_count(), 0);
        }
    }
}

} // namespace
} // namespace tavix::test::char_display
