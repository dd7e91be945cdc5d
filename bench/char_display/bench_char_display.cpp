// Writing a full 20x4 screen (four write_at calls of 20 characters: 4 instructions and 80
// data bytes) through a PCF8574 backpack on the simulated I2C bus, and over the simulated
// parallel pins.
//
// Our own time: the display's fixed sleeps (EN held 1 ms and, on I2C, 0.5 ms after it falls;
// 2 ms after each instruction; 2 s after each text) advance the board's virtual clock and
// take no real time, so the wall time of a screen is the display driver, the I2C bus or GPIO
// layer with its journal, and the simulated chips. Best of several rounds. Target: under
// 20 us of our own time per byte.
//
// Real time against the bus minimum: one screen with the sleeps running for real. Each byte's
// cost is the time from the controller taking the previous byte (or from the call, for the
// first byte of a text) to its taking this one. Its floor is the byte's transfer on the bus
// plus the controller's execution time of the byte before it, from the HD44780U datasheet
// (37 us; 1.52 ms for clear display and return home, at 270 kHz):
//   I2C: 9 bits (8 and the acknowledge) for every byte the transfers put on the bus, address
//     bytes included, at 100 kHz, the PCF8574's highest clock and the bus's default rate;
//   parallel: one enable cycle (1000 ns) for each of the byte's two nibbles.
// The whole screen, with its four 2 s text holds, is set against the sum of its bytes' floors.
//
// Usage: bench_char_display [--no-real]   (--no-real skips the real-clock screens, ~17 s)
#include "../board/bench_stats.h"

#include "tavix/hardware/CharDisplay.h"
#include "tavix/platform/clock.h"
#include "tavix/platform/sim/i2c_sim.h"
#include "tavix/platform/sim/sim_board.h"
#include "tavix/platform/sim/sim_hd44780.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using tavix::hardware::CharDisplay;
using tavix::platform::Clock;
namespace sim = tavix::platform::sim;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kCols = 20, kRows = 4;
constexpr int kInstructions = kRows, kDataBytes = kCols * kRows, kBytes = kInstructions + kDataBytes;
constexpr int kScreensPerRound = 25, kRounds = 9;
constexpr int kAddress = 0x27;

// The bus minimum (see the top of the file).
constexpr double kI2cHz = 100'000;
constexpr double kBitsPerBusByte = 9;
constexpr double kEnableCycleUs = 1.0;
constexpr double kExecUs = 37, kClearHomeExecUs = 1520;

struct Bus {
    const char* name;
    bool i2c;
    std::unique_ptr<CharDisplay> lcd;
    sim::HD44780* controller;
    double byte_ms;    // fixed sleeps per byte
    int byte_sleeps;   // how many sleeps make them up
};

QString row_text(int screen, int row) {
    std::string text(kCols, static_cast<char>('A' + (screen + row) % 26));
    text[0] = static_cast<char>('0' + row);
    return QString::fromStdString(text);
}

void write_screen(CharDisplay& lcd, int screen) {
    for (int row = 0; row < kRows; ++row) lcd.write_at(row, 0, row_text(screen, row));
}

bool screen_shown(const sim::HD44780& controller, int screen) {
    for (int row = 0; row < kRows; ++row)
        if (controller.row(row) != row_text(screen, row).toStdString()) return false;
    return true;
}

double nominal_sleep_ms(const Bus& bus) {
    return kBytes * bus.byte_ms + kInstructions * CharDisplay::CMD_DELAY_MS + kRows * 2000.0;
}

// Our own time per screen on the virtual clock, best round, in microseconds.
double virtual_screen_us(Bus& bus) {
    double best = 1e300;
    int screen = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto t0 = Steady::now();
        for (int i = 0; i < kScreensPerRound; ++i) write_screen(*bus.lcd, screen++);
        const double us = std::chrono::duration<double, std::micro>(Steady::now() - t0).count() / kScreensPerRound;
        best = std::min(best, us);
    }
    if (!screen_shown(*bus.controller, screen - 1)) std::printf("!! %s: the screen does not show the text\n", bus.name);
    return best;
}

double us_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

// The controller's execution time of an operation, us.
double exec_us(const sim::HD44780::Op& op) {
    const bool clear_or_home = op.kind == sim::HD44780::Op::Instruction && (op.value == 0x01 || (op.value & 0xFE) == 0x02);
    return clear_or_home ? kClearHomeExecUs : kExecUs;
}

// Bytes the I2C transfers to the display put on the bus since the journal was cleared,
// address bytes included.
std::size_t bus_bytes() {
    std::size_t n = 0;
    for (const auto& t : sim::i2c().journal())
        if (t.address == kAddress) n += 1 + t.written.size() + t.read.size();
    return n;
}

struct RealScreen {
    std::vector<double> byte_us;  // each byte's cost
    double byte_floor_us = 0;     // mean floor of a byte
    double bus_us = 0;            // of which the bus transfer
    double screen_us = 0;         // the whole screen, text holds included
    double screen_floor_us = 0;
};

// One screen in real time; each byte's cost and floor.
RealScreen real_screen(Bus& bus) {
    RealScreen r;
    double floor_sum = 0;
    const Clock::time_point start = Clock::now();
    for (int row = 0; row < kRows; ++row) {
        bus.controller->clear_ops();
        sim::i2c().clear_journal();
        Clock::time_point previous = Clock::now();
        bus.lcd->write_at(row, 0, row_text(1000, row));
        const auto ops = bus.controller->ops();
        if (ops.empty()) continue;
        const double bus_us = bus.i2c ? static_cast<double>(bus_bytes()) * kBitsPerBusByte / kI2cHz * 1e6 /
                                            static_cast<double>(ops.size())
                                      : 2 * kEnableCycleUs;
        r.bus_us = bus_us;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            r.byte_us.push_back(us_between(previous, ops[i].at));
            floor_sum += bus_us + (i > 0 ? exec_us(ops[i - 1]) : 0.0);
            previous = ops[i].at;
        }
    }
    r.screen_us = us_between(start, Clock::now());
    if (!screen_shown(*bus.controller, 1000)) std::printf("!! %s: the screen does not show the text\n", bus.name);
    r.screen_floor_us = floor_sum;
    r.byte_floor_us = r.byte_us.empty() ? 0 : floor_sum / static_cast<double>(r.byte_us.size());
    return r;
}

} // namespace

int main(int argc, char** argv) {
    ::setenv("TAVIX_BOARD", "sim", 1);
    const bool real = !(argc > 1 && std::strcmp(argv[1], "--no-real") == 0);
    QCoreApplication app(argc, argv);
    sim::set_virtual_clock(true);

    auto backpack = sim::attach_lcd_backpack(0x27, {}, kCols, kRows);
    auto wires = sim::attach_parallel_lcd({.rs = 25, .en = 24, .d4 = 23, .d5 = 17, .d6 = 18, .d7 = 22}, kCols, kRows);
    Bus buses[] = {
        {"I2C backpack", true, std::make_unique<CharDisplay>(CharDisplay::Options{.address = 0x27, .cols = kCols, .rows = kRows}),
         &backpack->controller(), 3.0, 4},
        {"parallel bus", false, std::make_unique<CharDisplay>(CharDisplay::Options{.cols = kCols, .rows = kRows, .rs_pin = 25,
                                                                             .en_pin = 24, .d4_pin = 23, .d5_pin = 17,
                                                                             .d6_pin = 18, .d7_pin = 22}),
         &wires->controller(), 2.0, 2},
    };
    for (Bus& bus : buses) bus.lcd->init();

    std::printf("Full %dx%d screen: %d bytes (%d cursor instructions, %d characters), texts written with write_at.\n",
                kCols, kRows, kBytes, kInstructions, kDataBytes);
    std::printf("Our own time, fixed sleeps taken out on the virtual clock (best of %d rounds of %d screens):\n",
                kRounds, kScreensPerRound);
    for (Bus& bus : buses) {
        const double us = virtual_screen_us(bus);
        std::printf("  %-13s %9.1f us per screen  %6.2f us per byte   (target < 20 us per byte)\n", bus.name, us,
                    us / kBytes);
    }
    for (Bus& bus : buses)
        if (bus.controller->busy_violations() != 0)
            std::printf("!! %s: %d transfers reached a busy controller\n", bus.name, bus.controller->busy_violations());

    if (real) {
        sim::set_virtual_clock(false);
        sim::i2c().record(true);
        std::printf("\nOne screen in real time, the fixed sleeps running for real, against the bus minimum: each\n"
                    "byte's transfer (I2C: 9 bits a bus byte at %.0f kHz; parallel: %.0f us an enable cycle per nibble)\n"
                    "plus the controller's execution time of the byte before it (%.0f us; %.2f ms for clear and home):\n",
                    kI2cHz / 1000, kEnableCycleUs, kExecUs, kClearHomeExecUs / 1000);
        for (Bus& bus : buses) {
            const RealScreen r = real_screen(bus);
            const double p50 = bench::quantile(r.byte_us, 0.5);
            const double max = r.byte_us.empty() ? 0 : *std::max_element(r.byte_us.begin(), r.byte_us.end());
            std::printf("  %-13s per byte p50 %.1f us, max %.1f us (%zu bytes, %zu beyond p50); floor %.1f us\n"
                        "  %-13s (%.1f bus + %.1f controller): p50 %.1fx the floor\n",
                        bus.name, p50, max, r.byte_us.size(), bench::beyond(r.byte_us.size(), 0.5), r.byte_floor_us, "",
                        r.bus_us, r.byte_floor_us - r.bus_us, p50 / std::max(r.byte_floor_us, 0.001));
            std::printf("  %-13s whole screen with its %d text holds of 2 s: %.1f ms, %.2f ms per byte; floor %.2f ms:\n"
                        "  %-13s %.0fx the floor\n",
                        "", kRows, r.screen_us / 1000, r.screen_us / 1000 / kBytes, r.screen_floor_us / 1000, "",
                        r.screen_us / std::max(r.screen_floor_us, 0.001));
            const double overhead_us = r.screen_us - nominal_sleep_ms(bus) * 1000.0;
            const int sleeps = kBytes * bus.byte_sleeps + kInstructions + kRows;
            std::printf("  %-13s beyond the nominal sleeps (%.0f ms): %.1f us, %.2f us per byte (%d sleeps, the OS's\n"
                        "  %-13s oversleep included)\n",
                        "", nominal_sleep_ms(bus), overhead_us, overhead_us / kBytes, sleeps, "");
        }
    }
    for (Bus& bus : buses) bus.lcd->cleanup();
    return 0;
}
