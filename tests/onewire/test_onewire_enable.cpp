// Enabling the 1-wire bus: the boot configuration's overlay line, its edit through the command
// runner, the kernel-module commands, the settings, and the runner itself.
#include "onewire/onewire_fixture.h"

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

using namespace tavix;
using namespace tavix::test;
using ::testing::ElementsAre;

namespace {

const char* kUncomment = "s/^#dtoverlay=w1-gpio/dtoverlay=w1-gpio/";

QStringList enabled_lines() {
    const QString banner(60, u'=');
    return {"1-wire not enabled in config.txt. Attempting to enable...",
            banner,
            "1-wire interface has been enabled in config.txt",
            "**REBOOT REQUIRED** - Please run: sudo reboot",
            "After rebooting, run this script again.",
            banner};
}

QStringList failure_lines(const QString& error, const std::string& path) {
    return {"Could not auto-configure config.txt: " + error,
            "Please manually add or uncomment 'dtoverlay=w1-gpio' in " + QString::fromStdString(path),
            "Then reboot with: sudo reboot"};
}

std::string sed(const std::string& path) { return std::string("sudo sed -i ") + kUncomment + " " + path; }
std::string tee(const std::string& path) { return "sudo tee -a " + path; }

} // namespace

TEST_F(OneWireTest, AnEnabledOverlayNeedsNoEdit) {
    for (const char* text : {"dtoverlay=w1-gpio\n", "[all]\n   dtoverlay=w1-gpio  \t\n", "dtoverlay=w1-gpio"}) {
        SCOPED_TRACE(text);
        sim::commands().clear();
        out.clear();
        bus.write_file(bus.fallback_config(), text);
        OneWireThermo thermo;
        EXPECT_EQ(commands(), kModuleCommands);
        EXPECT_EQ(out.lines(), QStringList{
            "Error while initializing a sensor Ky001Sensor: No DS18B20 sensor found. Check connections and "
            "ensure config.txt has 'dtoverlay=w1-gpio' enabled. Reboot may be required."});
    }
}

TEST_F(OneWireTest, AMissingOverlayIsEnabledWithoutAShell) {
    const std::string path = bus.fallback_config();
    struct Case {
        const char* text;
        bool appends;
        const char* appended;  // the standard input of tee
    };
    for (const Case& c : {Case{"#dtoverlay=w1-gpio\n", false, ""},
                          Case{"# nothing here\narm_freq=1000\n", true, "dtoverlay=w1-gpio\n"},
                          Case{"arm_freq=1000", true, "\ndtoverlay=w1-gpio\n"},  // no line end at the end
                          Case{"", true, "dtoverlay=w1-gpio\n"},
                          Case{"dtoverlay=w1-gpio,gpiopin=4\n", false, ""},
                          Case{"#dtoverlay=w1-gpio,gpiopin=4\n", false, ""},
                          Case{"  #dtoverlay=w1-gpio\n", true, "dtoverlay=w1-gpio\n"}}) {
        SCOPED_TRACE(c.text);
        sim::commands().clear();
        out.clear();
        bus.write_file(path, c.text);
        bus.add_ds18b20();
        OneWireThermo thermo;

        std::vector<std::string> expected{sed(path)};
        if (c.appends) expected.push_back(tee(path));
        expected.insert(expected.end(), kModuleCommands.begin(), kModuleCommands.end());
        EXPECT_EQ(commands(), expected);
        const auto recorded = sim::commands().commands();
        EXPECT_EQ(recorded[0].argv, (std::vector<std::string>{"sudo", "sed", "-i", kUncomment, path}));
        EXPECT_FALSE(recorded[0].input);
        if (c.appends) {
            EXPECT_EQ(recorded[1].argv, (std::vector<std::string>{"sudo", "tee", "-a", path}));
            EXPECT_EQ(recorded[1].input, std::string(c.appended));
            EXPECT_TRUE(recorded[1].quiet);
        }
        QStringList expected_lines = enabled_lines();
        expected_lines << "Sensor found at: " + *thermo.device_file;
        EXPECT_EQ(out.lines(), expected_lines);
        EXPECT_EQ(bus.read_file(path), c.text);  // the recorder ran nothing
    }
}

TEST_F(OneWireTest, ThePreferredConfigurationWinsWhenItExists) {
    bus.write_file(bus.preferred_config(), "arm_64bit=1\n");
    OneWireThermo thermo;
    EXPECT_THAT(commands(), ::testing::IsSupersetOf({sed(bus.preferred_config()), tee(bus.preferred_config())}));
}

TEST_F(OneWireTest, WithoutAnyConfigurationTheFallbackIsNamed) {
    bus.remove_file(bus.fallback_config());
    bus.add_ds18b20();
    OneWireThermo thermo;
    QStringList expected =
        failure_lines("cannot open " + QString::fromStdString(bus.fallback_config()) + ": No such file or directory",
                      bus.fallback_config());
    expected << "Sensor found at: " + *thermo.device_file;
    EXPECT_EQ(out.lines(), expected);
    EXPECT_EQ(commands(), kModuleCommands);  // construction goes on
}

TEST_F(OneWireTest, AFailedEditIsReportedAsFailed) {
    const std::string path = bus.fallback_config();
    struct Case {
        const char* failing;  // argv[1] of the command that fails
        int status;
        std::vector<std::string> ran;
    };
    for (const Case& c : {Case{"sed", 1, {sed(path)}}, Case{"tee", 2, {sed(path), tee(path)}}}) {
        SCOPED_TRACE(c.failing);
        sim::commands().clear();
        out.clear();
        bus.write_file(path, "arm_freq=1000\n");
        sim::commands().set_responder(
            [&](const platform::Command& cmd) { return cmd.argv.at(1) == c.failing ? c.status : 0; });
        OneWireThermo thermo;
        const std::string failed = c.ran.back();
        EXPECT_EQ(out.lines().mid(0, 4),
                  QStringList{"1-wire not enabled in config.txt. Attempting to enable..."} +
                      failure_lines(QString::fromStdString(failed + " failed with exit status " +
                                                           std::to_string(c.status)),
                                    path));
        EXPECT_FALSE(out.lines().contains("1-wire interface has been enabled in config.txt"));
        std::vector<std::string> expected = c.ran;
        expected.insert(expected.end(), kModuleCommands.begin(), kModuleCommands.end());
        EXPECT_EQ(commands(), expected);
    }
}

TEST_F(OneWireTest, AnAdministratorCommandThatCannotStart) {
    bus.write_file(bus.fallback_config(), "\n");
    sim::commands().set_responder([](const platform::Command&) -> int {
        throw std::system_error(ENOENT, std::generic_category(), "cannot run sudo");
    });
    OneWireThermo thermo;
    // The edit's failure is handled by the overlay check; the module step's by the constructor.
    EXPECT_EQ(out.lines(),
              QStringList{"1-wire not enabled in config.txt. Attempting to enable..."} +
                  failure_lines("cannot run sudo: No such file or directory", bus.fallback_config()) +
                  QStringList{"Error while initializing a sensor Ky001Sensor: cannot run sudo: No such file or "
                              "directory"});
    EXPECT_FALSE(thermo.device_file);
}

TEST_F(OneWireTest, FailingModuleCommandsAreLeftToDiscovery) {
    sim::commands().set_responder([](const platform::Command& cmd) { return cmd.argv.at(1) == "modprobe" ? 1 : 0; });
    bus.add_ds18b20();
    OneWireThermo thermo;
    EXPECT_EQ(commands(), kModuleCommands);
    EXPECT_TRUE(thermo.device_file);
}

TEST_F(OneWireTest, PathsComeFromTheSettings) {
    EXPECT_STREQ(onewire::kDevicesRoot, "/sys/bus/w1/devices/");
    EXPECT_STREQ(onewire::kBootConfig, "/boot/firmware/config.txt");
    EXPECT_STREQ(onewire::kBootConfigFallback, "/boot/config.txt");
    EXPECT_EQ(onewire::devices_root(), bus.root());

    const std::filesystem::path dir = std::filesystem::path(bus.root()).parent_path().parent_path() / "elsewhere";
    const std::string config = (dir / "config.txt").string();
    bus.write_file((dir / "devices" / "28-00000000abcd" / "w1_slave").string(), "aa : crc=aa YES\naa t=19500\n");
    bus.write_file(config, "arm_freq=1000\n");
    onewire::set_devices_root((dir / "devices").string());  // without the final "/"
    onewire::set_boot_config_paths(onewire::BootConfigPaths{(dir / "absent.txt").string(), config});
    EXPECT_EQ(onewire::devices_root(), (dir / "devices").string() + "/");

    OneWireThermo thermo;
    EXPECT_EQ(thermo.device_file->toStdString(), (dir / "devices" / "28-00000000abcd" / "w1_slave").string());
    EXPECT_EQ(thermo.read_temp_c(), 19.5);
    EXPECT_EQ(commands()[0], sed(config));

    onewire::set_devices_root(std::nullopt);
    onewire::set_boot_config_paths(std::nullopt);
    EXPECT_EQ(onewire::devices_root(), bus.root());
    EXPECT_EQ(onewire::boot_config_paths().fallback, bus.fallback_config());
}

TEST_F(OneWireTest, ReadLinesKeepsLineEndsAndReadsCarriageReturnsAsNewlines) {
    const std::string path = bus.root() + "file.txt";
    bus.write_file(path, "a\r\nb\rc\nd");
    EXPECT_THAT(onewire::read_lines(path), ElementsAre("a\n", "b\n", "c\n", "d"));
    bus.write_file(path, "");
    EXPECT_TRUE(onewire::read_lines(path).empty());
    try {
        onewire::read_lines(bus.root() + "absent");
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
}

// ---- The process runner (real programs, no shell)

namespace {
class RunnerTest : public ::testing::Test {
protected:
    platform::ProcessRunner runner;
};
} // namespace

TEST_F(RunnerTest, ReturnsTheExitStatus) {
    EXPECT_EQ(runner.run({{"true"}}), 0);
    EXPECT_EQ(runner.run({{"false"}}), 1);
}

TEST_F(RunnerTest, ArgumentsReachTheProgramLiterally) {
    // Through a shell these would be split, substituted and run; here they are plain text.
    EXPECT_EQ(runner.run({{"test", "a; false $(false) `false`", "=", "a; false $(false) `false`"}}), 0);
    EXPECT_EQ(runner.run({{"test", "*", "=", "*"}}), 0);
}

TEST_F(RunnerTest, InputGoesToTheProgramAndQuietDropsItsOutput) {
    const std::string path = sim::onewire().root() + "appended.txt";
    sim::onewire().write_file(path, "first\n");
    EXPECT_EQ(runner.run({.argv = {"tee", "-a", path}, .input = "second\n", .quiet = true}), 0);
    EXPECT_EQ(sim::onewire().read_file(path), "first\nsecond\n");
}

TEST_F(RunnerTest, AProgramThatCannotStartIsAnError) {
    try {
        runner.run({{"tavix-no-such-program"}});
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
    }
    EXPECT_THROW(runner.run({}), std::invalid_argument);
}

TEST_F(RunnerTest, TheSimulatedBoardRecordsUnlessARunnerIsInstalled) {
    EXPECT_EQ(platform::command_runner(), sim::commands_runner());
    EXPECT_EQ(platform::run_command({{"false"}}), 0);  // recorded, not run
    EXPECT_EQ(sim::commands().command_texts(), std::vector<std::string>{"false"});

    auto process = std::make_shared<platform::ProcessRunner>();
    platform::set_command_runner(process);
    EXPECT_EQ(platform::run_command({{"false"}}), 1);
    sim::reset();  // forgets the installed runner
    EXPECT_EQ(platform::command_runner(), sim::commands_runner());
}
