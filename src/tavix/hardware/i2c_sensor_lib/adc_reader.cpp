#include "tavix/hardware/i2c_sensor_lib/adc_reader.h"

#include <stdexcept>
#include <string>

namespace tavix::hardware {

ADS1115Wrapper::ADS1115Wrapper(std::unique_ptr<platform::ADS1115> ads) : ads_(std::move(ads)) {}

ADS1115Wrapper::~ADS1115Wrapper() {
    for (auto& slot : inputs_) delete slot.load(std::memory_order_relaxed);
}

const platform::AnalogIn* ADS1115Wrapper::channel_input(int channel) const {
    if (channel < 0 || channel >= static_cast<int>(inputs_.size())) return nullptr;
    return inputs_[channel].load(std::memory_order_acquire);
}

std::vector<int> ADS1115Wrapper::channels() const {
    std::vector<int> out;
    for (int ch = 0; ch < static_cast<int>(inputs_.size()); ++ch)
        if (channel_input(ch)) out.push_back(ch);
    return out;
}

double ADS1115Wrapper::read_adc(int channel) {
    const platform::AnalogIn* input = channel_input(channel);
    if (!input) {
        std::lock_guard lock(create_mutex_);
        input = channel_input(channel);
        if (!input) {
            std::unique_ptr<platform::AnalogIn> made;
            try {
                made = std::make_unique<platform::AnalogIn>(*ads_, channel);
            } catch (const std::exception& e) {
                throw std::runtime_error("Failed to initialize channel " + std::to_string(channel) + ": " + e.what());
            }
            // The driver accepts only P0..P3, so the channel has a slot.
            input = made.get();
            inputs_[channel].store(made.release(), std::memory_order_release);
        }
    }
    return input->voltage();
}

} // namespace tavix::hardware
