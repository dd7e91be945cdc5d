// Edge callbacks on the GPIO event thread use the sensor while the GUI thread changes it:
// the polarity (decided by whichever thread reads first) and the threshold are shared.
#include "threshold_fixture.h"

#include <atomic>

namespace tavix::test::threshold {
namespace {

TEST(ThresholdThreads, EdgeCallbacksReadTheSensorWhileTheGuiThreadWritesIt) {
    auto chip = converter();
    chip->set_voltage(0, 1.0);
    // Polarity left to sampling: the first read of either thread decides it.
    auto s = std::make_unique<HallProbe>(
        HallProbe::Options{.digital_pin = 17, .digital_active_low = std::nullopt, .channel = 0});
    HallProbe* sensor = s.get();
    std::atomic<int> edges{0};
    std::atomic<int> polls{0};
    std::atomic<int> detected{0};
    std::atomic<int> odd{0};
    s->add_event_listener("both", 0, [sensor, &edges, &polls, &detected, &odd](std::optional<int> channel) {
        if (!channel) {
            ++polls;  // the same callback hears the GUI thread's polls
            return;
        }
        // The threshold first, before any lock of the board orders this thread after the
        // GUI thread's last write.
        if (sensor->threshold().value_or(0.0) > 5.0) ++odd;
        if (sensor->is_magnet_detected()) ++detected;
        if (!sensor->read_analog_voltage()) ++odd;
        ++edges;
    });
    for (int i = 0; i < 20; ++i) {
        sim::set_input(17, i % 2);
        // Writes with no board call in between, while the edge's callback reads.
        for (int k = 0; k < 200; ++k) s->set_threshold(0.01 * k);
        (void)s->read_digital_value();
        s->_update_event();
    }
    sim::flush();
    EXPECT_EQ(edges.load(), 20);
    EXPECT_GT(polls.load(), 0);
    EXPECT_EQ(odd.load(), 0);
    EXPECT_TRUE(s->digital_polarity().has_value());
}

} // namespace
} // namespace tavix::test::threshold
