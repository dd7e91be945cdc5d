#pragma once
// Shared by the threshold sensor tests: a table of the seven classes (names, texts, signals)
// and a fixture with simulated converters on the simulated bus.
#include "support/test_support.h"

#include "tavix/hardware/FlameProbe.h"
#include "tavix/hardware/FumeProbe.h"
#include "tavix/hardware/HallProbe.h"
#include "tavix/hardware/HeatSwitchProbe.h"
#include "tavix/hardware/ReedProbe.h"
#include "tavix/hardware/SoundProbe.h"
#include "tavix/hardware/TouchProbe.h"
#include "tavix/hardware/i2c_sensor_lib/bus_broker.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_ads1115.h"
#include "tavix/platform/sim/sim_board.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavix::test::threshold {

using namespace tavix::hardware;
namespace sim = tavix::platform::sim;

// What tells the classes apart.
template <class C>
struct Traits;

#define TAVIX_THRESHOLD_TRAITS(Class, Updated, Detection, Failure, Variant)              \
    template <>                                                                          \
    struct Traits<Class> {                                                               \
        static constexpr const char* name = #Class;                                      \
        static constexpr const char* updated_name = #Updated;                            \
        static constexpr const char* detection = #Detection;                             \
        static constexpr const char* failure = Failure;                                  \
        static constexpr const char* variant = Variant;                                  \
        static constexpr auto updated = &Class::Updated;                                 \
        static bool detected(const Class& c) { return c.Detection(); }                   \
    };

TAVIX_THRESHOLD_TRAITS(HallProbe, hallUpdated, is_magnet_detected, "KY-024 sensor init failed: ", "template")
TAVIX_THRESHOLD_TRAITS(ReedProbe, reedUpdated, is_magnet_detected, "KY-025 sensor init failed: ", "template")
TAVIX_THRESHOLD_TRAITS(FlameProbe, flameUpdated, is_flame_detected, "KY-026 sensor init failed: ", "template")
TAVIX_THRESHOLD_TRAITS(HeatSwitchProbe, tempUpdated, is_temp_in_range, "KY-028 sensor init failed: ", "template")
TAVIX_THRESHOLD_TRAITS(SoundProbe, soundUpdated, is_sound_detected, "KY-037 sensor init failed: ", "sound")
TAVIX_THRESHOLD_TRAITS(FumeProbe, gasUpdated, is_gas_detected, "Gas sensor init failed: ", "sound")
TAVIX_THRESHOLD_TRAITS(TouchProbe, touchUpdated, is_touched, "KY-036 sensor init failed: ", "touch")
#undef TAVIX_THRESHOLD_TRAITS

// Options of any of the seven, from the arguments they share.
struct Args {
    std::optional<int> digital_pin{};
    std::optional<int> channel{};
    QVariant threshold{};
    double gain = 1;
    int i2c_address = 0x48;
    std::optional<bool> analog_enabled{};
};
template <class C>
std::unique_ptr<C> make(const Args& a = {}) {
    return std::make_unique<C>(typename C::Options{.digital_pin = a.digital_pin,
                                                   .channel = a.channel,
                                                   .threshold = a.threshold,
                                                   .gain = a.gain,
                                                   .i2c_address = a.i2c_address,
                                                   .analog_enabled = a.analog_enabled});
}

// A converter answering at address, converting at once.
inline std::shared_ptr<sim::SimADS1115> converter(int address = 0x48) {
    auto chip = std::make_shared<sim::SimADS1115>();
    chip->set_instant(true);
    sim::i2c().attach(address, chip);
    return chip;
}
// How many times the GPIO call with this text was made since the board's last reset.
inline int count_of(const std::string& text) {
    int n = 0;
    for (const auto& e : sim::journal()) n += e.text == text ? e.count : 0;
    return n;
}
inline std::map<int, std::map<int, int>> claims() { return BusBroker::ads_channels(); }

struct ThresholdTest : ::testing::Test {};

using AllSeven = ::testing::Types<HallProbe, ReedProbe, FlameProbe, HeatSwitchProbe, SoundProbe, FumeProbe, TouchProbe>;
// The six of the comparator template (polarity, word-edge listener).
using TemplateSix = ::testing::Types<HallProbe, ReedProbe, FlameProbe, HeatSwitchProbe, SoundProbe, FumeProbe>;

struct ClassNames {
    template <class C>
    static std::string GetName(int) {
        return Traits<C>::name;
    }
};

} // namespace tavix::test::threshold
