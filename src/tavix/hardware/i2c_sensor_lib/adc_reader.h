#pragma once
// ADS1115Wrapper: simple access to the input voltages of one ADS1115 converter. The bus
// broker makes one per converter address and hands the same wrapper to every component that
// reads that converter; each caller holds the address's lock from the broker around
// read_adc, so conversions on one converter never overlap.
#include "tavix/platform/ads1115.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tavix::hardware {

class ADS1115Wrapper {
public:
    // No bus traffic, no checks.
    explicit ADS1115Wrapper(std::unique_ptr<platform::ADS1115> ads);
    ~ADS1115Wrapper();
    ADS1115Wrapper(const ADS1115Wrapper&) = delete;
    ADS1115Wrapper& operator=(const ADS1115Wrapper&) = delete;

    // The voltage of input `channel` (0..3) in volts, as the driver gives it. The first read
    // of a channel makes the driver's input object and keeps it; when that fails, the error
    // is std::runtime_error "Failed to initialize channel <n>: <driver's text>" and nothing is
    // kept. Errors of the conversion itself (bus errors) pass unchanged.
    double read_adc(int channel);

    platform::ADS1115& ads() const { return *ads_; }
    // The input object kept for a channel, or nullptr before its first successful read.
    const platform::AnalogIn* channel_input(int channel) const;
    // The channels that have an input object, ascending.
    std::vector<int> channels() const;

private:
    std::unique_ptr<platform::ADS1115> ads_;
    // One slot per input; written once under create_mutex_, read without a lock.
    std::array<std::atomic<platform::AnalogIn*>, 4> inputs_{};
    std::mutex create_mutex_;
};

} // namespace tavix::hardware
