// The bit-level reader against a simulated sensor: the start signal, decoding by type, the
// failures with their log lines, the 2.0 s cache, and reads from several threads.
#include "climate_fixture.h"

#include "tavix/shared/interrupt.h"

#include <QScopeGuard>

#include <thread>

namespace tavix::test::climate {
namespace {

using Model = sim::DHT::Model;
using Frame = sim::DHT::Frame;

struct ReaderTest : ClimateTest {};

// How many inputs the last journal entry stands for, and its text.
sim::JournalEntry last_input() {
    const auto entries = sim::journal();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->op == "input") return *it;
    return {};
}

bool journal_has(const std::string& op) {
    for (const auto& e : sim::journal())
        if (e.op == op) return true;
    return false;
}

TEST_F(ReaderTest, DecodesEachTypeAndChecksTheFrame) {
    struct Case {
        const char* name;
        Model model;
        int type;
        std::array<std::uint8_t, 5> bytes;
        ReadingPair expected;
        QStringList lines;  // after "Raw bytes: ..."
    };
    const Case cases[] = {
        {"DHT11", Model::DHT11, 11, {45, 3, 23, 5, 76}, {45.3, 23.5},
         {"DEBUG - Successful read: T=23.5°C, H=45.3%"}},
        {"DHT11 below zero", Model::DHT11, 11, {40, 0, 0x85, 3, 0xB0}, {40.0, -5.3},
         {"DEBUG - Successful read: T=-5.3°C, H=40.0%"}},
        {"DHT22", Model::DHT22, 22, {0x02, 0x8C, 0x01, 0x5F, 0xEE}, {65.2, 35.1},
         {"DEBUG - Successful read: T=35.1°C, H=65.2%"}},
        {"DHT22 below zero", Model::DHT22, 22, {0x02, 0x8C, 0x80, 0x65, 0x73}, {65.2, -10.1},
         {"DEBUG - Successful read: T=-10.1°C, H=65.2%"}},
        {"any other type code reads by the DHT22 rules", Model::DHT22, 5, {0x02, 0x8C, 0x01, 0x5F, 0xEE},
         {65.2, 35.1}, {"DEBUG - Successful read: T=35.1°C, H=65.2%"}},
        {"the checksum keeps the low 8 bits", Model::DHT11, 11, {200, 100, 0, 0, 44}, {},
         {"WARNING - Invalid humidity reading: 210.0%"}},
        {"checksum mismatch", Model::DHT11, 11, {200, 100, 0, 0, 43}, {},
         {"WARNING - Checksum mismatch: calculated=44, received=43", "WARNING - Bytes: [200, 100, 0, 0, 43]"}},
        {"humidity 100.0 passes", Model::DHT22, 22, {0x03, 0xE8, 0x00, 0xC8, 0xB3}, {100.0, 20.0},
         {"DEBUG - Successful read: T=20.0°C, H=100.0%"}},
        {"humidity 100.1 fails", Model::DHT22, 22, {0x03, 0xE9, 0x00, 0xC8, 0xB4}, {},
         {"WARNING - Invalid humidity reading: 100.1%"}},
        {"DHT11 -20.0 passes", Model::DHT11, 11, {50, 0, 0x94, 0, 0xC6}, {50.0, -20.0},
         {"DEBUG - Successful read: T=-20.0°C, H=50.0%"}},
        {"DHT11 60.0 passes", Model::DHT11, 11, {50, 0, 60, 0, 110}, {50.0, 60.0},
         {"DEBUG - Successful read: T=60.0°C, H=50.0%"}},
        {"DHT11 60.1 fails", Model::DHT11, 11, {50, 0, 60, 1, 111}, {},
         {"WARNING - Invalid DHT11 temperature: 60.1°C"}},
        {"DHT22 -40.0 passes", Model::DHT22, 22, {0x01, 0xF4, 0x81, 0x90, 0x06}, {50.0, -40.0},
         {"DEBUG - Successful read: T=-40.0°C, H=50.0%"}},
        {"DHT22 80.0 passes", Model::DHT22, 22, {0x01, 0xF4, 0x03, 0x20, 0x18}, {50.0, 80.0},
         {"DEBUG - Successful read: T=80.0°C, H=50.0%"}},
        {"DHT22 80.1 fails", Model::DHT22, 22, {0x01, 0xF4, 0x03, 0x21, 0x19}, {},
         {"WARNING - Invalid DHT22 temperature: 80.1°C"}},
        {"type 5 checks the DHT22 range", Model::DHT22, 5, {0x01, 0xF4, 0x03, 0x21, 0x19}, {},
         {"WARNING - Invalid DHT22 temperature: 80.1°C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        auto device = sim::attach_dht(kPin, c.model);
        device->push({.bytes = c.bytes});
        clear_log();
        DHTReader reader(kPin, c.type);
        EXPECT_EQ(reader.read(), c.expected);
        QStringList bytes;
        for (auto b : c.bytes) bytes << QString::fromStdString(std::to_string(b));
        EXPECT_EQ(log_lines(), QStringList{"DEBUG - Raw bytes: [" + bytes.join(", ") + "]"} + c.lines);
        EXPECT_EQ(device->answers(), 1);
    }
}

TEST_F(ReaderTest, AHighOfMoreThan40usIsAOne) {
    struct Case {
        Clock::duration high;
        const char* raw;
        ReadingPair expected;
    };
    const Case cases[] = {
        {40us, "DEBUG - Raw bytes: [0, 0, 0, 0, 0]", {0.0, 0.0}},
        {40500ns, "DEBUG - Raw bytes: [0, 0, 0, 0, 1]", {}},
    };
    for (const auto& c : cases) {
        dht->push({.bytes = {0, 0, 0, 0, 0}, .high_times = {{39, c.high}}});
        clear_log();
        DHTReader reader(kPin);
        EXPECT_EQ(reader.read(), c.expected);
        EXPECT_EQ(log_lines().value(0), c.raw);
    }
}

TEST_F(ReaderTest, TimeoutsGiveUpAfter10000PollsWithTheirLine) {
    struct Case {
        const char* name;
        sim::DHT::Mode mode;
        Frame frame;
        const char* line;
        int level;  // what the failing wait kept reading
        // Reads of that level in a row: 10001 by the failing wait, and the read that ended
        // the wait before it, which read the same level.
        int reads;
    };
    const Case cases[] = {
        {"no answer", sim::DHT::Mode::Silent, {}, "DEBUG - Timeout waiting for sensor response (initial HIGH)", 1,
         10001},
        {"stuck low", sim::DHT::Mode::StuckLow, {}, "DEBUG - Timeout waiting for sensor response (LOW)", 0, 10002},
        {"no bits, line let go", sim::DHT::Mode::Answer, {.bits = 0},
         "DEBUG - Timeout waiting for sensor response (HIGH)", 1, 10002},
        {"no bits, line held low", sim::DHT::Mode::Answer, {.bits = 0, .level_after_cut = 0},
         "DEBUG - Timeout on bit 0 (LOW period)", 0, 10002},
        {"cut after 17 bits, line let go", sim::DHT::Mode::Answer, {.bits = 17},
         "DEBUG - Timeout on bit 16 (HIGH period)", 1, 10002},
        {"cut after 17 bits, line held low", sim::DHT::Mode::Answer, {.bits = 17, .level_after_cut = 0},
         "DEBUG - Timeout on bit 17 (LOW period)", 0, 10002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::reset();
        auto device = sim::attach_dht(kPin, Model::DHT22);
        device->set_mode(c.mode);
        device->push(c.frame);
        clear_log();
        DHTReader reader(kPin);
        EXPECT_EQ(reader.read(), ReadingPair{});
        EXPECT_EQ(log_lines(), QStringList{c.line});
        const sim::JournalEntry input = last_input();
        EXPECT_EQ(input.result, std::to_string(c.level));
        EXPECT_EQ(input.count, c.reads);
    }
}

TEST_F(ReaderTest, TheStartSignalDrivesThePinThenReleasesItToThePullUp) {
    DHTReader reader(kPin);
    sim::clear_journal();
    const Clock::time_point begin = Clock::now();
    ASSERT_TRUE(reader.read().temperature);
    const auto j = sim::journal();
    ASSERT_GE(j.size(), 4u);
    EXPECT_EQ(j[0].text, "setup(4, OUT)");
    EXPECT_EQ(j[1].text, "output(4, HIGH)");
    EXPECT_EQ(j[2].text, "output(4, LOW)");
    EXPECT_EQ(j[3].text, "setup(4, IN, pull_up_down=PUD_UP)");
    EXPECT_EQ(j[0].at, begin);
    EXPECT_EQ(j[2].at - j[1].at, 500ms);
    EXPECT_EQ(j[3].at - j[2].at, 20ms);
    EXPECT_EQ(sim::pin_state(kPin).direction, gpio::IN);
    EXPECT_EQ(sim::pin_state(kPin).pull, gpio::PUD_UP);
}

TEST_F(ReaderTest, AnswersFromTheLastMeasurementForTwoSecondsFromItsStart) {
    DHTReader reader(kPin);
    EXPECT_FALSE(reader.last_read_time());  // never measured: the first read measures
    dht->set_reading(40.0, 21.0);
    const ReadingPair first = reader.read();
    ASSERT_EQ(first, (ReadingPair{40.0, 21.0}));
    const Clock::time_point start = *reader.last_read_time();
    dht->set_reading(41.0, 22.0);

    sim::advance(start + 1900ms - Clock::now());
    sim::clear_journal();
    clear_log();
    EXPECT_EQ(reader.temperature(), 21.0);
    EXPECT_EQ(reader.humidity(), 40.0);
    EXPECT_TRUE(sim::journal().empty());
    EXPECT_TRUE(log_lines().isEmpty());

    sim::advance(start + 2s - Clock::now());
    EXPECT_EQ(reader.read(), (ReadingPair{41.0, 22.0}));
    EXPECT_EQ(dht->answers(), 2);
}

TEST_F(ReaderTest, AFailureKeepsTheCacheAndTheNextReadMeasuresAtOnce) {
    DHTReader reader(kPin);
    const ReadingPair good = reader.read();
    ASSERT_TRUE(good.temperature);
    sim::advance(2s);
    dht->set_mode(sim::DHT::Mode::Silent);
    EXPECT_EQ(reader.read(), ReadingPair{});
    EXPECT_EQ(reader.last_reading(), good);

    dht->set_mode(sim::DHT::Mode::Answer);
    sim::inject_failure({.op = "setup", .pin = kPin, .once = true, .message = "line busy"});
    clear_log();
    EXPECT_EQ(reader.read(), ReadingPair{});
    EXPECT_EQ(log_lines(), (QStringList{"ERROR - DHT read exception: line busy", "std::runtime_error: line busy"}));

    EXPECT_EQ(reader.read(), good);  // measured at once: the failures left no start time
    EXPECT_EQ(dht->answers(), 2);
}

TEST_F(ReaderTest, OnlyTheFirstReaderOfTheProcessSelectsTheNumbering) {
    DHTReader first(kPin);
    sim::clear_journal();
    DHTReader second(kPin + 1, DHTReader::DHT11);
    EXPECT_FALSE(journal_has("setmode"));
    EXPECT_FALSE(journal_has("setwarnings"));
}

TEST_F(ReaderTest, ExitReleasesThePinAndEndsTheReader) {
    DHTReader unused(kPin + 1);
    unused.exit();  // a pin never set up
    EXPECT_TRUE(unused.released());

    DHTReader reader(kPin);
    ASSERT_TRUE(reader.read().temperature);
    EXPECT_TRUE(sim::pin_state(kPin).in_use);
    reader.exit();
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
    sim::advance(2s);
    sim::clear_journal();
    EXPECT_EQ(reader.read(), ReadingPair{});
    EXPECT_TRUE(sim::journal().empty());
    reader.exit();
    EXPECT_TRUE(sim::journal().empty());
}

TEST_F(ReaderTest, ReadsFromTwoThreadsTakeTurns) {
    DHTReader reader(kPin);
    ReadingPair a, b;
    std::thread one([&] { a = reader.read(); });
    std::thread two([&] { b = reader.read(); });
    one.join();
    two.join();
    EXPECT_EQ(a, (ReadingPair{50.0, 22.0}));
    EXPECT_EQ(b, a);  // the second answered from the first, within its 2.0 s
    EXPECT_EQ(dht->answers(), 1);
}

TEST_F(ReaderTest, ExitCutsAStartSignalShortInRealTime) {
    sim::set_virtual_clock(false);
    DHTReader reader(kPin);
    ReadingPair result{50.0, 50.0};
    std::thread measuring([&] { result = reader.read(); });
    ASSERT_TRUE(wait_until([] { return sim::output_level(kPin) == 1; }));
    reader.exit();  // during the 0.5 s high
    measuring.join();
    EXPECT_EQ(result, ReadingPair{});
    EXPECT_EQ(dht->answers(), 0);
    EXPECT_FALSE(sim::pin_state(kPin).in_use);
}

TEST_F(ReaderTest, SigintEndsTheStartSignalAndTheReadGivesUp) {
    const auto cleared = qScopeGuard([] { tavix::detail::clear_interrupt(); });
    {
        SCOPED_TRACE("virtual clock, interrupt already set");
        DHTReader reader(kPin);
        tavix::request_interrupt();
        const Clock::time_point before = Clock::now();
        EXPECT_EQ(reader.read(), ReadingPair{});
        EXPECT_LT(Clock::now() - before, 20ms) << "no 0.52 s start signal";
        EXPECT_EQ(dht->answers(), 0);
        tavix::detail::clear_interrupt();
    }
    {
        SCOPED_TRACE("real time, interrupt during the high");
        sim::set_virtual_clock(false);
        DHTReader reader(kPin + 1);
        auto other = sim::attach_dht(kPin + 1, Model::DHT22);
        ReadingPair result{50.0, 50.0};
        std::thread measuring([&] { result = reader.read(); });
        ASSERT_TRUE(wait_until([] { return sim::output_level(kPin + 1) == 1; }));
        tavix::request_interrupt();
        measuring.join();
        EXPECT_EQ(result, ReadingPair{});
        EXPECT_EQ(other->answers(), 0);
    }
}

TEST(DHTDecode, FrameFromBits) {
    std::array<std::uint8_t, 40> bits{};
    const std::array<std::uint8_t, 5> bytes{0x02, 0x8C, 0x80, 0x65, 0x73};
    for (int i = 0; i < 40; ++i) bits[static_cast<std::size_t>(i)] = (bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
    const DHTFrame f = DHTReader::decode(bits, DHTReader::DHT22);
    EXPECT_EQ(f.bytes, bytes);
    EXPECT_EQ(f.status, DHTFrame::Status::Ok);
    EXPECT_EQ(f.humidity, 65.2);
    EXPECT_EQ(f.temperature, -10.1);
    bits[39] = 0;
    const DHTFrame flipped = DHTReader::decode(bits, DHTReader::DHT22);
    EXPECT_EQ(flipped.status, DHTFrame::Status::ChecksumMismatch);
    EXPECT_EQ(flipped.checksum, 0x73);
    EXPECT_EQ(flipped.bytes[4], 0x72);
}

} // namespace
} // namespace tavix::test::climate
