#pragma once
// The one way the library runs system commands (kernel modules, the boot configuration):
// a program and its argument list, never a shell line, so no text can turn into more
// commands. Whoever builds a command takes its program and paths from constants or
// settings, never from what a caller passed in.
//
// The runner of the process is replaceable: on the simulated board it is the simulated
// board's recorder (sim::commands(), sim_onewire.h), which runs nothing; elsewhere it is
// ProcessRunner. Tests may install their own with set_command_runner().
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavix::platform {

struct Command {
    std::vector<std::string> argv;       // argv[0]: the program, looked up on PATH
    std::optional<std::string> input{};  // written to its standard input; else it inherits ours
    bool quiet = false;                  // its standard output goes to /dev/null
};

class CommandRunner {
public:
    virtual ~CommandRunner();
    // Runs the command to its end. Returns its exit status (128 + the signal's number when a
    // signal ended it); std::system_error when it cannot be started (no such program).
    virtual int run(const Command& command) = 0;
};

// posix_spawnp and waitpid: no shell, no fork of the whole process image.
class ProcessRunner final : public CommandRunner {
public:
    int run(const Command& command) override;
};

// The runner in use: the one set last, else the board's default.
std::shared_ptr<CommandRunner> command_runner();
// Installs runner (nullptr: back to the board's default) and returns the one set before.
std::shared_ptr<CommandRunner> set_command_runner(std::shared_ptr<CommandRunner> runner);
// command_runner()->run(command)
int run_command(const Command& command);
// "sudo sed -i ...": the argument list joined with blanks, for messages.
std::string command_text(const Command& command);

} // namespace tavix::platform
