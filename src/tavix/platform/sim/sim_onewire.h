#pragma once
// The simulated board's 1-wire side: a private temporary folder laid out like the kernel's
// (devices/<id>/w1_slave, boot/config.txt, boot/firmware/config.txt), DS18B20 sensors as
// files in it, and a command recorder that stands in for running system commands.
//
// On the simulated board onewire::devices_root() and boot_config_paths() name this folder and
// command_runner() is the recorder, so nothing outside the folder is read, written or run.
// sim::reset() returns all of it to the start: no devices, boot/config.txt holding
// "dtoverlay=w1-gpio", no boot/firmware, no recorded commands, the recorder answering 0,
// and no 1-wire setting or command runner installed by a test.
//
// Every function here raises std::logic_error when the simulated board is not in use.
#include "tavix/platform/command_runner.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavix::platform::sim {

// One DS18B20. Each read of its w1_slave is one conversion: the file then holds the next
// queued text, else its steady text (a valid conversion of the temperature set last).
class DS18B20 {
public:
    DS18B20(std::string id, std::string folder);

    const std::string& id() const { return id_; }
    std::string device_file() const;  // <root><id>/w1_slave

    // Valid conversions of this temperature, in thousandths of a degree Celsius.
    void set_millicelsius(int millicelsius);
    // The CRC check of later conversions: "YES" when valid, "NO" when not.
    void set_valid(bool valid);
    // The file's exact text from now on (an empty file, a single line, garbage).
    void set_text(std::string text);
    // The next reads see these texts, one per read; then the steady text again.
    void queue(std::vector<std::string> texts);
    // Reads of the device file so far.
    int reads() const;

    // The kernel's two lines for a conversion: the scratchpad bytes, ": crc=xx YES" (or NO),
    // then the bytes again and "t=" with the temperature in thousandths of a degree.
    static std::string conversion_text(int millicelsius, bool valid = true);

private:
    friend class OneWireBus;
    void before_read();
    void write_locked(const std::string& text);

    const std::string id_;
    const std::string folder_;
    mutable std::mutex mutex_;
    std::string steady_;
    int millicelsius_ = 25000;
    bool valid_ = true;
    std::vector<std::string> queued_;
    bool restore_ = false;  // the file holds a queued text
    int reads_ = 0;
};

class OneWireBus {
public:
    OneWireBus();
    ~OneWireBus();
    OneWireBus(const OneWireBus&) = delete;
    OneWireBus& operator=(const OneWireBus&) = delete;

    // The devices folder, ending in "/".
    std::string root() const;
    // A sensor folder <root><id> with its w1_slave (a valid 25.0 degree conversion).
    std::shared_ptr<DS18B20> add_ds18b20(const std::string& id = "28-00000a1b2c3d");
    // Another entry of the folder (a bus master "w1_bus_master1", a device "10-...").
    void add_entry(const std::string& name);
    // Removes an entry (a sensor folder included).
    void remove(const std::string& name);

    std::string preferred_config() const;  // <folder>/boot/firmware/config.txt
    std::string fallback_config() const;   // <folder>/boot/config.txt
    // Writes a file of the folder (making its parent folders); remove_file deletes one.
    void write_file(const std::string& path, const std::string& text);
    void remove_file(const std::string& path);
    // The file's text; std::system_error when it cannot be read.
    std::string read_file(const std::string& path) const;

    void reset();
    // onewire::read_lines is about to read path: a sensor's file takes its next conversion.
    void before_read(const std::string& path);

private:
    void check_name(const std::string& name) const;

    std::string folder_;  // the temporary folder, removed with the bus
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<DS18B20>> sensors_;
};

OneWireBus& onewire();

// Runs nothing: records each command and answers with the responder's exit status (0 until
// one is set). A responder that throws stands for a program that cannot be started.
class CommandRecorder final : public CommandRunner {
public:
    int run(const Command& command) override;
    std::vector<Command> commands() const;
    // command_text() of each.
    std::vector<std::string> command_texts() const;
    void set_responder(std::function<int(const Command&)> responder);
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Command> commands_;
    std::function<int(const Command&)> responder_;
};

CommandRecorder& commands();
// The same recorder, as the command runner of the simulated board.
std::shared_ptr<CommandRunner> commands_runner();

} // namespace tavix::platform::sim
