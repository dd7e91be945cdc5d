#pragma once
// A simulated DHT11 / DHT22 (AM2302) temperature and humidity sensor on one pin of the
// simulated board.
//
// The data line is open-drain with the host's pull-up: the sensor only pulls it low or lets
// it go. Once the host has held the line low (at least 18 ms for a DHT11, 1 ms for a DHT22)
// and released it (set it up as an input), the sensor answers on the board's clock: 30 us
// later it pulls the line low for 80 us, lets it go for 80 us, then sends 40 bits, the most
// significant first, each a 50 us low followed by a high of 26 us (0) or 70 us (1), and ends
// with 50 us low. Each answer sends the next scripted frame; the last one keeps coming.
//
//     auto dht = sim::attach_dht(4, sim::DHT::Model::DHT22);
//     dht->set_reading(45.0, 22.5);                          // 45.0 %RH, 22.5 °C every time
//     dht->push(sim::DHT::Frame::data({2, 140, 1, 95}));     // then this one (checksum added)
//     dht->push({.bytes = {0, 0, 0, 0, 0}, .bits = 17});     // then a frame cut after 17 bits
//     dht->set_mode(sim::DHT::Mode::Silent);                 // no answer at all
//
// On the virtual clock every poll of the line advances the board's time by the input step
// (1 us): edges fall on whole microseconds after the host's release, so a reader polling at
// that step times each HIGH exactly (a HIGH of 40.5 us reads as 41 us).
//
// In real time a host that busy-polls the line is a thread like any other: the system may
// pause it for longer than a whole bit, and a train of changes applied on time would then be
// over before it looked. So in real time the answer follows the host's polls (input() of the
// pin): every level of it starts at the first poll that sees it and lasts its length from
// there, so no level is ever skipped, however late the host polls. The HIGH of a bit is what
// the host times, from the poll that first sees it to the poll that sees it end; a pause of
// the host in between adds to its measure. So a 1's HIGH lasts 70 us from the host's second
// poll of it (the host measures at least that, whatever its pauses), and a 0's HIGH ends at
// the host's next poll (the host measures one poll, unless it is paused just then; such
// answers are counted, paused_answers()). A HIGH given its own length (Frame::high_times)
// lasts that length from the first poll that sees it. Levels that nobody times (the response,
// the lows) keep their datasheet lengths, and the last low ends on time even when the host
// has stopped polling, however its last poll was timed: every whole answer ends with the line
// let go.
#include "tavix/platform/sim/sim_board.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace tavix::platform::sim {

class DHT : public Device {
public:
    enum class Model { DHT11, DHT22 };
    enum class Mode {
        Answer,    // answers every start signal with a frame
        Silent,    // never answers: the line stays high
        StuckLow,  // holds the line low all the time
    };

    struct Frame {
        std::array<std::uint8_t, 5> bytes{};  // as sent, checksum included
        int bits = 40;                        // fewer: the frame stops after this many bits
        int level_after_cut = 1;              // a cut frame leaves the line high (1) or held low (0)
        // HIGH lengths of single bits, instead of the 0 / 1 lengths.
        std::vector<std::pair<int, Clock::duration>> high_times{};

        // Four data bytes and their checksum (the low 8 bits of their sum).
        static Frame data(std::array<std::uint8_t, 4> bytes);
        // The bytes the model sends for a reading (tenths; a negative temperature sets bit 7
        // of byte 2). std::invalid_argument when the model cannot express it.
        static Frame reading(Model model, double humidity, double temperature);
    };

    static constexpr Clock::duration kResponseDelay = std::chrono::microseconds(30);
    static constexpr Clock::duration kResponseLow = std::chrono::microseconds(80);
    static constexpr Clock::duration kResponseHigh = std::chrono::microseconds(80);
    static constexpr Clock::duration kBitLow = std::chrono::microseconds(50);
    static constexpr Clock::duration kZeroHigh = std::chrono::microseconds(26);
    static constexpr Clock::duration kOneHigh = std::chrono::microseconds(70);
    static constexpr Clock::duration kEndLow = std::chrono::microseconds(50);
    // In real time: a gap between the host's polls this long around a 0's HIGH may make a
    // host that parts the bits at 40 us read a 1.
    static constexpr Clock::duration kHostPause = std::chrono::microseconds(20);

    DHT(int pin, Model model);

    int pin() const { return pin_; }
    Model model() const { return model_; }
    // The shortest start signal (host low) the sensor notices.
    Clock::duration min_start() const;

    // Every answer from now on sends this reading (queued frames are dropped).
    void set_reading(double humidity, double temperature);
    // A frame for a coming answer, after those queued; the last one sent is sent again
    // while nothing is queued.
    void push(Frame frame);
    // Call outside a device hook: StuckLow pulls the line low at once; leaving it lets go.
    void set_mode(Mode mode);
    // Start signals answered so far.
    int answers() const;
    // Answers in real time during which the host paused (kHostPause or more) while it timed a
    // 0's HIGH: from its first poll of the HIGH to the end of the poll that saw it end, or
    // between that poll and the next.
    int paused_answers() const;

    void on_setup(Wires& wires, int pin, int direction, int pull) override;
    void on_output(Wires& wires, int pin, int level) override;
    void on_release(Wires& wires, int pin) override;
    void on_input(Wires& wires, int pin) override;

private:
    // One level of an answer in real time, and how long it lasts.
    struct Level {
        enum class Until {
            Length,            // its length from the first poll that sees it
            LengthFromSecond,  // its length from the second poll that sees it
            NextPoll,          // the poll after the one that first sees it
            Ever,              // the rest of the answer: the line stays so
        };
        int level = 1;  // 0: driven low; 1: let go
        Until until = Until::Ever;
        Clock::duration length{};
    };

    void answer(Wires& wires, const Frame& frame);
    void schedule_answer(Wires& wires, const Frame& frame);
    void start_wave(Wires& wires, const Frame& frame);
    // Moves on to the next level of the wave, seen first at now.
    void next_level(Wires& wires, Clock::time_point now);
    // The host took the line: whatever the sensor was sending stops.
    void let_go(Wires& wires);
    // This answer counts in paused_answers_ (once).
    void count_pause();

    const int pin_;
    const Model model_;
    mutable std::mutex mutex_;
    Mode mode_ = Mode::Answer;
    std::deque<Frame> queue_;  // frames for the next answers
    Frame last_;               // sent again when the queue is empty
    std::optional<Clock::time_point> low_since_;  // the host drives the line low since
    int answers_ = 0;
    int paused_answers_ = 0;

    // The answer in flight in real time; empty when none is.
    std::vector<Level> wave_;
    std::size_t at_ = 0;               // the level on the line
    Clock::time_point since_{};        // first poll that saw it (the host's release for the first)
    Clock::time_point second_{};       // second poll that saw it
    int polls_ = 0;                    // polls that saw it, the first included
    Clock::time_point last_poll_{};
    bool after_zero_ = false;          // the coming poll follows the end of a 0's HIGH
    bool paused_ = false;              // this answer is counted in paused_answers_
};

// Makes a sensor on the pin, reading 50.0 %RH and 22.0 °C, and attaches it to the board.
std::shared_ptr<DHT> attach_dht(int pin, DHT::Model model);

} // namespace tavix::platform::sim
