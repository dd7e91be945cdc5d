#pragma once
// A simulated chain of MAX7219 chips with their 8x8 LED modules, for the simulated SPI bus:
//   sim::spi().attach(0, ChipSelect::native(0), chain = std::make_shared<SimMAX7219Chain>(4));
//
// The chain shifts what it receives as the real one does: bytes enter chip 0 (the one wired
// to the controller) and move on through the chain, each chip holding the last 16 bits that
// reached it; as the chip select rises every chip latches its word into the addressed
// register. A frame of fewer or more words than chips leaves the far chips with older words
// or pushes the first words out of the chain.
//
// grid() is what a viewer sees: the modules side by side, mounted as Mounting says (the same
// meanings as the driver's options), each chip's digit d lighting row d of its module, bit 7
// leftmost. A chip in shutdown is dark, one in display test fully lit; digits beyond the
// scan limit are dark, and a digit in code-B decoding shows no matrix pattern (dark).
#include "tavix/platform/sim/spi_sim.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::platform::sim {

// How the modules sit on the board. The defaults are the common four-in-one boards, the
// mounting LedMatrix's default options are made for.
struct SimMAX7219Mounting {
    int block_orientation = 90;  // degrees each module is turned clockwise
    bool reversed = true;        // the leftmost module is the last chip of the chain
};

class SimMAX7219Chain : public SPIPeripheral {
public:
    using Mounting = SimMAX7219Mounting;
    // The state of one chip as at power-up: shut down, one digit scanned, minimum intensity.
    struct Chip {
        std::array<std::uint8_t, 8> digits{};
        std::uint8_t decode_mode = 0;
        std::uint8_t intensity = 0;
        std::uint8_t scan_limit = 0;
        bool shutdown = true;
        bool display_test = false;
        int writes = 0;  // registers latched other than no-op
    };

    explicit SimMAX7219Chain(int chips, Mounting mounting = {});

    int chips() const { return static_cast<int>(chips_.size()); }
    Chip chip(int index) const;
    // 8 strings of 8 * chips characters, top row first: '#' lit, '.' dark.
    std::vector<std::string> grid() const;
    // Frames (chip-select assertions) so far, and bytes received.
    int frames() const;
    std::uint64_t bytes() const;

    void select(const SPISettings& settings) override;
    void exchange(std::span<const std::uint8_t> mosi, std::span<std::uint8_t> miso) override;
    void deselect() override;

private:
    mutable std::mutex mutex_;
    const Mounting mounting_;
    std::vector<Chip> chips_;
    // The chain's shift registers: [2k] low byte (data) and [2k + 1] high byte of chip k.
    std::vector<std::uint8_t> shift_;
    int frames_ = 0;
    std::uint64_t bytes_ = 0;
};

} // namespace tavix::platform::sim
