// The simulated board in real time, as a desktop application meets it: scheduled changes on
// pins nobody watches for edges, and the simulated DHT sensor, whose host thread may be
// paused for longer than a whole bit while the answer must still come through.
#include "support/test_support.h"
#include "tavix/hardware/DHTReader.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/gpio.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_dht.h"
#include "platform/board_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace gpio = tavix::gpio;
namespace sim = tavix::platform::sim;
using tavix::hardware::DHTReader;
using tavix::platform::Clock;
using namespace std::chrono_literals;

namespace {

constexpr int kPin = 4;

// The host's start signal: the line held low for longer than either model needs, then let go.
void start_signal(int pin) {
    gpio::setup(pin, gpio::OUT);
    gpio::output(pin, gpio::LOW);
    Clock::sleep_for(20ms);
    gpio::setup(pin, gpio::IN, {.pull_up_down = gpio::PUD_UP});
}

// A host far slower than the sensor: a pause longer than any level of the answer before every
// poll. Each poll's level as '0' or '1'; the level the line rests at ends the text once.
std::string slow_polls(int pin) {
    std::string seen;
    int same = 0;
    while (seen.size() < 2000 && same < 20) {
        Clock::sleep_for(200us);
        const char c = gpio::input(pin) == gpio::HIGH ? '1' : '0';
        same = !seen.empty() && seen.back() == c ? same + 1 : 0;
        seen += c;
    }
    seen.resize(seen.size() - static_cast<std::size_t>(same));
    return seen;
}

// What slow_polls sees of a frame: the response low and high, then each bit's low and its
// high, one poll each, but two polls for a 1's high (it lasts 70 us from the second poll
// that sees it); then the rest of the answer.
std::string expected_polls(const sim::DHT::Frame& frame) {
    std::string s = "01";
    for (int i = 0; i < frame.bits; ++i) {
        const bool one = (frame.bytes[static_cast<std::size_t>(i / 8)] >> (7 - i % 8)) & 1;
        s += one ? "011" : "01";
    }
    if (frame.bits == 40) return s + "01";  // the end low, then the line let go
    if (frame.level_after_cut == 0) return s + "0";
    while (s.back() == '1') s.pop_back();  // the last high goes on
    return s + "1";
}

} // namespace

// A change on a pin without edge detection waits for the next look at the board, which
// applies it first: whatever comes after it in time still comes after it, and an edge
// detection set up before it is due sees it on time.
TEST(SimRealTime, ChangesNobodyWatchesAreAppliedBeforeWhatComesAfterThem) {
    sim::set_virtual_clock(false);
    gpio::setup(12, gpio::IN);
    sim::schedule_input(12, 1, 1ms);
    Clock::sleep_for(3ms);
    sim::set_input(12, 0);  // after the scheduled change: the line ends low
    EXPECT_EQ(sim::level(12), 0);

    sim::schedule_input(12, 1, 1ms);
    Clock::sleep_for(3ms);
    EXPECT_EQ(gpio::input(12), gpio::HIGH);

    // Due late enough that the detection is set up before it, even on a slow, loaded machine
    // (an emulated one in CI).
    gpio::setup(13, gpio::IN);
    sim::schedule_input(13, 1, 500ms);
    tavix::test::EdgeLog log;
    gpio::add_event_detect(13, gpio::RISING, log);
    EXPECT_TRUE(tavix::test::wait_until([&] { return log.count() == 1; }, 10s));
}

// A host that polls later than every level still sees each level of the answer, in order, and
// tells the bits apart by their highs.
TEST(SimDhtRealTime, AHostSlowerThanEveryPulseSeesEachLevelInOrder) {
    sim::set_virtual_clock(false);
    ASSERT_FALSE(Clock::is_virtual());
    const sim::DHT::Frame full = sim::DHT::Frame::data({0x02, 0x8C, 0x01, 0x5F});
    struct Case {
        const char* name;
        sim::DHT::Frame frame;
    } cases[] = {
        {"whole frame", full},
        {"cut after 17 bits, line high", {.bytes = full.bytes, .bits = 17, .level_after_cut = 1}},
        {"cut after 17 bits, line held low", {.bytes = full.bytes, .bits = 17, .level_after_cut = 0}},
        {"cut before the first bit, line held low", {.bytes = full.bytes, .bits = 0, .level_after_cut = 0}},
    };
    auto dht = sim::attach_dht(kPin, sim::DHT::Model::DHT22);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dht->push(c.frame);
        start_signal(kPin);
        EXPECT_EQ(slow_polls(kPin), expected_polls(c.frame));
    }
    EXPECT_EQ(dht->answers(), 4);
    // This host pauses around every 0's high: each answer with a 0 bit in it counts.
    EXPECT_EQ(dht->paused_answers(), 3);
}

// The reader's own timing (a high of more than 40 us is a 1) gets every reading of both
// models. Only a pause of the reader while it times a 0's high can spoil a bit, and the sensor
// counts the answers it sees such a pause in (paused_answers). It cannot see the reader once
// its last poll has returned: a pause just there can turn the last bit alone to a 1, which the
// checksum refuses. So a reading from an answer without a pause must be exact; a failed read,
// or a wrong reading from a paused answer, is made again, as the climate worker does at its
// next poll, and a reading that no attempt gets fails the test, unless the host paused the
// reader in every one of its answers: a busy machine can do that for seconds, and then the
// reading tells nothing of the reader. Some reading must come through all the same. After
// every answer the sensor lets the line go, though the reader stops polling at the last low.
TEST(SimDhtRealTime, TheReaderGetsEveryReadingOfBothModels) {
    constexpr int kAttempts = 20;
    sim::set_virtual_clock(false);
    struct Sensor {
        int pin;
        int type;
        std::shared_ptr<sim::DHT> dht;
    } sensors[] = {
        {4, DHTReader::DHT22, sim::attach_dht(4, sim::DHT::Model::DHT22)},
        {17, DHTReader::DHT11, sim::attach_dht(17, sim::DHT::Model::DHT11)},
    };
    // (humidity, temperature) in tenths; whole humidities on the DHT11.
    const int readings[8][2] = {{452, 235}, {1000, 0}, {3, -400}, {777, 599},
                                {501, 221}, {200, 600}, {950, -199}, {654, 351}};
    const auto tenths = [](double value) { return std::lround(value * 10); };
    int excused = 0;
    int every_answer_paused = 0;
    bool any_read = false;
    for (int i = 0; i < 8; ++i) {
        const Sensor& s = sensors[i % 2];
        const double humidity = (s.type == DHTReader::DHT11 ? readings[i][0] / 10 * 10 : readings[i][0]) / 10.0;
        const double temperature = readings[i][1] / 10.0;
        SCOPED_TRACE(testing::Message() << "reading " << i << ": " << humidity << " %RH, " << temperature << " C");
        s.dht->set_reading(humidity, temperature);
        int failed = 0;
        int paused = 0;
        bool read = false;
        for (int attempt = 0; attempt < kAttempts && !read; ++attempt) {
            const int paused_before = s.dht->paused_answers();
            DHTReader reader(s.pin, s.type);
            const tavix::hardware::ReadingPair got = reader.read();
            EXPECT_TRUE(tavix::test::wait_until([&] { return sim::level(s.pin) == gpio::HIGH; }))
                << "the line is held after attempt " << attempt;
            reader.exit();
            const bool was_paused = s.dht->paused_answers() != paused_before;
            const bool exact = got.humidity && got.temperature && tenths(*got.humidity) == tenths(humidity) &&
                               tenths(*got.temperature) == tenths(temperature);
            if (!was_paused && got.humidity) {
                ASSERT_TRUE(got.temperature);
                EXPECT_DOUBLE_EQ(*got.humidity, humidity);
                EXPECT_DOUBLE_EQ(*got.temperature, temperature);
                read = true;
            } else if (exact) {
                read = true;  // a paused answer may come through whole all the same
            } else {
                ++(was_paused ? paused : failed);
            }
        }
        if (!read && paused == kAttempts) {
            ++every_answer_paused;
            continue;
        }
        ASSERT_TRUE(read) << "no reading in " << kAttempts << " attempts: " << failed << " failed, " << paused
                          << " from paused answers";
        any_read = true;
        excused += failed + paused;
    }
    EXPECT_TRUE(any_read) << "no reading came through: the reader was paused in every answer";
    RecordProperty("reads_made_again", excused);
    RecordProperty("readings_with_every_answer_paused", every_answer_paused);
}
