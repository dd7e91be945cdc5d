#include "tavix/platform/command_runner.h"

#include "tavix/platform/board.h"
#include "tavix/platform/sim/sim_onewire.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <system_error>
#include <utility>
#include <unistd.h>

extern char** environ;

namespace tavix::platform {

namespace {

std::system_error os_error(int err, const std::string& what) {
    return std::system_error(err, std::generic_category(), what);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The command's standard input: an anonymous file holding the text, read from its start.
int input_file(const std::string& text) {
    const int fd = ::memfd_create("tavix-command-input", MFD_CLOEXEC);
    if (fd < 0) throw os_error(errno, "cannot make the command's input");
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            throw os_error(err, "cannot write the command's input");
        }
        done += static_cast<std::size_t>(n);
    }
    if (::lseek(fd, 0, SEEK_SET) < 0) {
        const int err = errno;
        ::close(fd);
        throw os_error(err, "cannot rewind the command's input");
    }
    return fd;
}

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::mutex g_runner_mutex;
std::shared_ptr<CommandRunner> g_runner;  // set by set_command_runner

} // namespace

CommandRunner::~CommandRunner() = default;

int ProcessRunner::run(const Command& command) {
    if (command.argv.empty() || command.argv.front().empty())
        throw std::invalid_argument("a command needs a program to run");

    std::vector<char*> argv;
    for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    FileActions files;
    Fd input;
    if (command.input) {
        input.fd = input_file(*command.input);
        if (int err = posix_spawn_file_actions_adddup2(&files.actions, input.fd, STDIN_FILENO))
            throw os_error(err, "cannot prepare the command's input");
    }
    if (command.quiet) {
        if (int err = posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0))
            throw os_error(err, "cannot prepare the command's output");
    }

    pid_t pid = 0;
    if (int err = posix_spawnp(&pid, argv[0], &files.actions, nullptr, argv.data(), environ))
        throw os_error(err, "cannot run " + command.argv.front());

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw os_error(errno, "cannot wait for " + command.argv.front());
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::shared_ptr<CommandRunner> command_runner() {
    {
        std::lock_guard lock(g_runner_mutex);
        if (g_runner) return g_runner;
    }
    if (backend() == Backend::Sim) return sim::commands_runner();
    static const auto process = std::make_shared<ProcessRunner>();
    return process;
}

std::shared_ptr<CommandRunner> set_command_runner(std::shared_ptr<CommandRunner> runner) {
    // The simulated board's reset forgets the runner: make sure the part that does exists.
    if (backend() == Backend::Sim) sim::onewire();
    std::lock_guard lock(g_runner_mutex);
    return std::exchange(g_runner, std::move(runner));
}

int run_command(const Command& command) { return command_runner()->run(command); }

std::string command_text(const Command& command) {
    std::string text;
    for (const std::string& arg : command.argv) {
        if (!text.empty()) text += ' ';
        text += arg;
    }
    return text;
}

} // namespace tavix::platform
