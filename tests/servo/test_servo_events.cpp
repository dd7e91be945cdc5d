// The servo's events: the ServoEvent record, publication through signals then listeners,
// listeners by type and by name, and what the window binder does with a servo.
#include "servo_fixture.h"

#include "tavix/app.h"
#include "tavix/screen.h"
#include "tavix/shared/interrupt.h"
#include "tavix/shared/module.h"

#include <gmock/gmock.h>

#include <chrono>
#include <stdexcept>

namespace tavix::test::servo {
namespace {

using ::testing::ElementsAre;

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(ServoEventRecord, MissingDataAndTimeAreFilledInGivenOnesKept) {
    const double before = wall_seconds();
    const ServoEvent bare(EventType::ON_MOVE_START, "pan");
    const double after = wall_seconds();
    EXPECT_EQ(bare.event_id, EventType::ON_MOVE_START);
    EXPECT_EQ(bare.component_id, "pan");
    EXPECT_TRUE(bare.data.isEmpty());
    EXPECT_GE(bare.timestamp, before);
    EXPECT_LE(bare.timestamp, after);

    const QVariantMap data{{"angle", 12.0}};
    const ServoEvent full(EventType::ON_MOVE_ABORT, "tilt", data, 0.0);
    EXPECT_EQ(full.data, data);
    EXPECT_EQ(full.timestamp, 0.0);
    EXPECT_TRUE(ServoEvent(EventType::STOP, "x", QVariantMap{}, 5.5).data.isEmpty());
}

TEST(ServoEventRecord, TypesAndModesPrintWithTheirEnumerationsName) {
    struct Row {
        EventType type;
        const char* text;
    };
    for (const Row& row : {Row{EventType::MOVE_TO, "EventType.MOVE_TO"}, Row{EventType::GET_SPEED, "EventType.GET_SPEED"},
                           Row{EventType::ON_MOVE_START, "EventType.ON_MOVE_START"},
                           Row{EventType::ON_MOVE_ABORT, "EventType.ON_MOVE_ABORT"}})
        EXPECT_EQ(hardware::event_type_text(row.type), row.text);
    EXPECT_EQ(hardware::servo_mode_text(ServoMode::POSITIONAL), "ServoMode.POSITIONAL");
    EXPECT_EQ(static_cast<int>(EventType::ON_MOVE_ABORT), 11);
    EXPECT_EQ(static_cast<int>(ServoMode::POSITIONAL), 2);
}

TEST(ServoPublishing, EachEventGoesToItsSignalFirstThenToItsListenersInOrder) {
    struct Row {
        EventType type;
        const char* signal;  // nullptr: no signal
    };
    const Row rows[] = {{EventType::ON_MOVE_START, "signal ON_MOVE_START"},
                        {EventType::ON_MOVE_COMPLETE, "signal ON_MOVE_COMPLETE"},
                        {EventType::ON_MOVE_ABORT, "signal ON_MOVE_ABORT"},
                        {EventType::STOP, nullptr},
                        {EventType::SET_ANGLE, nullptr}};
    for (const Row& row : rows) {
        AngleDrive servo("positional", kPin, "arm");
        QStringList order;
        QObject context;
        for (auto signal : {&ServoMotor::move_started, &ServoMotor::move_completed, &ServoMotor::move_aborted})
            QObject::connect(&servo, signal, &context,
                             [&](const ServoEvent& e) { order << "signal " + hardware::event_type_text(e.event_id).mid(10); });
        for (const char* name : {"first", "second"})
            servo.add_event_listener(row.type, [&order, name](const ServoEvent& e) {
                order << QString("%1 %2").arg(name, e.component_id);
            });
        servo._emit_event(row.type, {{"k", 1}});
        QStringList expected;
        if (row.signal) expected << row.signal;
        expected << "first arm" << "second arm";
        EXPECT_EQ(order, expected) << hardware::event_type_text(row.type).toStdString();
    }
}

TEST(ServoPublishing, SignalReceiversAndListenersGetTheSameRecord) {
    AngleDrive servo("positional", kPin, "arm");
    std::vector<ServoEvent> via_signal, via_listener;
    QObject context;
    QObject::connect(&servo, &ServoMotor::move_completed, &context, [&](const ServoEvent& e) { via_signal.push_back(e); });
    servo.add_event_listener(EventType::ON_MOVE_COMPLETE, [&](const ServoEvent& e) { via_listener.push_back(e); });
    const QVariantMap data{{"final_angle", 33.0}};
    servo._emit_event(EventType::ON_MOVE_COMPLETE, data);
    servo._emit_event(EventType::ON_MOVE_COMPLETE);
    ASSERT_EQ(via_signal.size(), 2u);
    ASSERT_EQ(via_listener.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(via_signal[i].timestamp, via_listener[i].timestamp);
        EXPECT_EQ(via_signal[i].data, via_listener[i].data);
        EXPECT_EQ(via_listener[i].component_id, "arm");
    }
    EXPECT_EQ(via_listener[0].data, data);
    EXPECT_TRUE(via_listener[1].data.isEmpty());
}

TEST(ServoPublishing, EndEventsClearIsMovingBeforeTheListenersRun) {
    for (EventType type : {EventType::ON_MOVE_COMPLETE, EventType::ON_MOVE_ABORT}) {
        AngleDrive servo("positional", kPin);
        servo.start();
        ASSERT_TRUE(servo.is_moving());
        std::optional<bool> seen;
        servo.add_event_listener(type, [&](const ServoEvent&) { seen = servo.is_moving(); });
        servo._emit_event(type);
        EXPECT_EQ(seen, false);
    }
    AngleDrive servo("positional", kPin);
    servo._emit_event(EventType::ON_MOVE_START);
    EXPECT_FALSE(servo.is_moving()) << "publishing a start changes nothing";
}

TEST(ServoPublishing, QueuedReceiversGetACopyOfTheRecord) {
    AngleDrive servo("positional", kPin, "arm");
    QObject receiver;
    std::vector<ServoEvent> received;
    QObject::connect(&servo, &ServoMotor::move_aborted, &receiver, [&](const ServoEvent& e) { received.push_back(e); },
                     Qt::QueuedConnection);
    servo._emit_event(EventType::ON_MOVE_ABORT, {{"reason", "stop_called"}});
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(wait_until([&] { return !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].component_id, "arm");
    EXPECT_EQ(event_text(received[0]), "ON_MOVE_ABORT {'reason': 'stop_called'}");
}

TEST(ServoListeners, ACallbackFiledTwiceRunsTwiceAndRemovalGoesById) {
    AngleDrive servo("positional", kPin);
    int calls = 0;
    const ServoMotor::Callback count = [&](const ServoEvent&) { ++calls; };
    const auto first = servo.add_event_listener(EventType::ON_MOVE_COMPLETE, count);
    const auto second = servo.add_event_listener(EventType::ON_MOVE_COMPLETE, count);
    EXPECT_NE(first, second);
    EXPECT_NE(first, 0u);
    servo._emit_event(EventType::ON_MOVE_COMPLETE);
    EXPECT_EQ(calls, 2);

    EXPECT_FALSE(servo.remove_event_listener(EventType::ON_MOVE_ABORT, first)) << "filed under another type";
    EXPECT_FALSE(servo.remove_event_listener(EventType::ON_MOVE_COMPLETE, second + 100));
    EXPECT_FALSE(servo.remove_event_listener(7, first)) << "a key never used";
    EXPECT_TRUE(servo.remove_event_listener(EventType::ON_MOVE_COMPLETE, first));
    EXPECT_FALSE(servo.remove_event_listener(EventType::ON_MOVE_COMPLETE, first)) << "already removed";
    servo._emit_event(EventType::ON_MOVE_COMPLETE);
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(servo.remove_event_listener(EventType::ON_MOVE_COMPLETE, second));
    EXPECT_EQ(servo.listener_count(EventType::ON_MOVE_COMPLETE), 0);
}

TEST(ServoListeners, AListenerAddedOrRemovedDuringAPublicationCountsFromTheNextOne) {
    AngleDrive servo("positional", kPin);
    QStringList calls;
    std::optional<ServoMotor::ListenerId> late;
    ServoMotor::ListenerId victim = 0;
    servo.add_event_listener(EventType::ON_MOVE_START, [&](const ServoEvent&) {
        calls << "adder";
        if (!late) late = servo.add_event_listener(EventType::ON_MOVE_START, [&](const ServoEvent&) { calls << "late"; });
        servo.remove_event_listener(EventType::ON_MOVE_START, victim);
    });
    victim = servo.add_event_listener(EventType::ON_MOVE_START, [&](const ServoEvent&) { calls << "victim"; });
    servo._emit_event(EventType::ON_MOVE_START);
    servo._emit_event(EventType::ON_MOVE_START);
    EXPECT_EQ(calls, (QStringList{"adder", "victim", "adder", "late"}));
}

TEST(ServoListeners, AFailingCallbackIsPrintedAndTheOthersStillRun) {
    CaptureOutput out;
    AngleDrive servo("positional", kPin);
    QStringList calls;
    servo.add_event_listener(EventType::ON_MOVE_ABORT, [&](const ServoEvent&) { calls << "first"; });
    servo.add_event_listener(EventType::ON_MOVE_ABORT, [&](const ServoEvent&) -> void { throw std::runtime_error("bad servo"); });
    servo.add_event_listener(EventType::ON_MOVE_ABORT, ServoMotor::Callback{});
    servo.add_event_listener(EventType::ON_MOVE_ABORT, [&](const ServoEvent&) { calls << "third"; });
    EXPECT_NO_THROW(servo._emit_event(EventType::ON_MOVE_ABORT));
    EXPECT_EQ(calls, (QStringList{"first", "third"}));
    EXPECT_EQ(out.lines(), (QStringList{"Error in event callback for EventType.ON_MOVE_ABORT: bad servo",
                                        "Error in event callback for EventType.ON_MOVE_ABORT: bad_function_call"}));
}

TEST(ServoListeners, CommandTypesAndOtherKeysAreKeptAndNeverCalled) {
    AngleDrive servo("positional", kPin);
    int calls = 0;
    const ServoMotor::Callback count = [&](const ServoEvent&) { ++calls; };
    for (int t = static_cast<int>(EventType::MOVE_TO); t <= static_cast<int>(EventType::GET_SPEED); ++t)
        servo.add_event_listener(static_cast<EventType>(t), count);
    servo.add_event_listener(gpio::RISING, count);
    servo.add_event_listener(gpio::BOTH, count);
    EXPECT_EQ(servo.listener_count(gpio::RISING), 1);
    EXPECT_EQ(servo.listener_count(EventType::SWEEP), 1);
    EXPECT_EQ(servo.listener_count(static_cast<int>(EventType::SWEEP)), 0) << "an integer is no EventType";

    servo.set_angle(0);
    servo.start();
    fire(servo.completion_timer());
    servo.start();
    servo.stop();
    servo.move_to(std::nullopt, 10, 100);
    ASSERT_TRUE(wait_final_hold(servo));
    EXPECT_EQ(calls, 0);
}

TEST(AngleDriveOn, NamesInAnyCaseAndTheCancelledAliasFileTheirType) {
    struct Row {
        const char* name;
        std::optional<EventType> type;
    };
    const Row rows[] = {
        {"ON_MOVE_START", EventType::ON_MOVE_START},   {"on_move_start", EventType::ON_MOVE_START},
        {"On_Move_Complete", EventType::ON_MOVE_COMPLETE}, {"ON_MOVE_ABORT", EventType::ON_MOVE_ABORT},
        {"ON_MOVE_CANCELLED", EventType::ON_MOVE_ABORT}, {"on_move_cancelled", EventType::ON_MOVE_ABORT},
        {"ON_MOVE_STOP", std::nullopt},                {" ON_MOVE_START", std::nullopt},
        {"", std::nullopt},                            {"ON_COLOR_CHANGE", std::nullopt},
    };
    for (const Row& row : rows) {
        AngleDrive servo("positional", kPin);
        int calls = 0;
        const auto id = servo.on(row.name, [&] { ++calls; });
        EXPECT_EQ(id.has_value(), row.type.has_value()) << row.name;
        for (EventType type : {EventType::ON_MOVE_START, EventType::ON_MOVE_COMPLETE, EventType::ON_MOVE_ABORT}) {
            EXPECT_EQ(servo.listener_count(type), row.type == type ? 1 : 0) << row.name;
            servo._emit_event(type);
        }
        EXPECT_EQ(calls, row.type ? 1 : 0) << row.name;
        if (row.type) {
            EXPECT_TRUE(servo.remove_event_listener(*row.type, *id));
        }
    }
}

TEST(AngleDriveOn, HandlersTakeNoArgumentOrTheEvent) {
    AngleDrive servo("positional", kPin, "pan");
    int bare = 0;
    std::vector<ServoEvent> events;
    servo.on("ON_MOVE_START", [&] { ++bare; });
    servo.on("ON_MOVE_START", [&](const ServoEvent& e) { events.push_back(e); });
    const double before = wall_seconds();
    servo.set_angle(45);
    servo.start();
    EXPECT_EQ(bare, 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].component_id, "pan");
    EXPECT_EQ(event_text(events[0]), "ON_MOVE_START {'angle': 45.0}");
    EXPECT_GE(events[0].timestamp, before);
    EXPECT_LE(events[0].timestamp, wall_seconds());
}

TEST(AngleDriveOn, AFailingHandlerIsPrintedLikeAnyListener) {
    CaptureOutput out;
    AngleDrive servo("positional", kPin);
    servo.on("on_move_cancelled", []() -> void { throw std::logic_error("oops"); });
    servo.start();
    servo.stop();
    EXPECT_EQ(out.lines(), QStringList{"Error in event callback for EventType.ON_MOVE_ABORT: oops"});
}

// While the program's handlers are held (the registry's clean-up, the application ending) the
// servo's clean-up still stops the move it finds, but publishes nothing: no signal, no
// listener, no handler filed by name, nor anything queued that arrives after the hold.
TEST(ServoPublishing, NothingIsPublishedWhileTheHandlersAreHeld) {
    enum class Move { Start, Smooth, Spin };
    struct Case {
        const char* name;
        Move move;
        bool destroyed;  // under the hold; otherwise the registry's clean-up
    };
    const Case cases[] = {
        {"a positional start, registry", Move::Start, false},
        {"a smooth move, registry", Move::Smooth, false},
        {"a continuous spin, registry", Move::Spin, false},
        {"a positional start, destroyed", Move::Start, true},
        {"a smooth move, destroyed", Move::Smooth, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::run_reset_hooks();
        std::shared_ptr<StepGate> gate;
        if (c.move == Move::Smooth) gate = StepGate::attach(1);
        auto* servo = new AngleDrive(c.move == Move::Spin ? "continuous" : "positional", kPin);
        EventLog log(*servo);
        int by_name = 0;
        for (const char* name : {"ON_MOVE_START", "ON_MOVE_COMPLETE", "ON_MOVE_ABORT"})
            servo->on(name, [&] { ++by_name; });
        switch (c.move) {
        case Move::Start:
            servo->set_angle(30);
            servo->start();
            break;
        case Move::Spin:
            servo->set_speed(0.5);
            servo->start();
            break;
        case Move::Smooth:
            servo->move_to(std::nullopt, 0);
            gate->hold(servo->movement_worker());
            ASSERT_TRUE(gate->wait_parked());
            ASSERT_TRUE(wait_until([&] { return log.count(EventType::ON_MOVE_START) == 1; }));
            break;
        }
        ASSERT_TRUE(servo->is_moving());
        ASSERT_EQ(by_name, 1) << "the start was published";
        log.order.clear();
        by_name = 0;
        if (c.destroyed) {
            const tavix::detail::HandlerHoldScope held;
            delete std::exchange(servo, nullptr);
        } else {
            get_registry().register_("servo", servo);
            tavix::detail::cleanup_registry_reporting();
            EXPECT_FALSE(servo->is_moving());
        }
        process_events();
        EXPECT_TRUE(log.order.isEmpty()) << log.order.join(", ").toStdString();
        EXPECT_EQ(by_name, 0);
        EXPECT_FALSE(sim::pin_state(kPin).in_use);
        delete servo;
    }
}

class ServoWindow : public Screen {
    Q_OBJECT
public:
    using Screen::Screen;
    int rises = 0;
public Q_SLOTS:
    void arm_rise() { ++rises; }
};

TEST(ServoBinding, TheWindowRecordsAServoHandlerAndNeverCallsIt) {
    AngleDrive servo("positional", kPin);
    Module::named("main").set("arm", &servo);
    auto window = Screen::create<ServoWindow>();
    const QString key = QString::number(window->_identity()) + ".arm_rise";
    EXPECT_TRUE(Screen::_event_handlers().contains(key));
    EXPECT_EQ(servo.listener_count(gpio::RISING), 0) << "the servo offers no edge listener";
    servo.start();
    fire(servo.completion_timer());
    process_events();
    EXPECT_EQ(window->rises, 0);
}

} // namespace
} // namespace tavix::test::servo

#include "test_servo_events.moc"
