// A private X server (Xvfb) with a window manager (openbox) for end-to-end tests of the
// program as a user meets it: started programs, keys and clicks through xdotool, window
// lookups and screenshots of the whole screen.
#pragma once

#include "Support/ProcessSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace ledra::testing {

// A file's text, such as a started program's log; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A started program in a process group of its own; ended (SIGTERM, then SIGKILL) when
// dropped. Its standard output and error go to `log`.
class Program {
public:
    Program(const std::vector<std::string>& command, const std::vector<std::string>& environment,
            const std::filesystem::path& log, const std::filesystem::path& workingFolder = "/") {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            for (const auto& assignment : environment)
                ::putenv(const_cast<char*>(assignment.c_str()));
            if (::chdir(workingFolder.c_str()) != 0) ::_exit(126);
            std::FILE* out = std::fopen(log.c_str(), "w");
            if (out) {
                ::dup2(::fileno(out), 1);
                ::dup2(::fileno(out), 2);
            }
            std::vector<char*> argv;
            for (const auto& word : command)
                argv.push_back(const_cast<char*>(word.c_str()));
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    ~Program() { stop(); }

    bool isRunning() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
        exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    // Waits up to `limit` for the program to end by itself; its exit status, or nothing.
    std::optional<int> waitForExit(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (isRunning() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (isRunning()) return std::nullopt;
        return exitStatus_;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGTERM);
        for (int i = 0; i < 50 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    // Every thread's stack of the running program (gdb), to show what it waits for;
    // empty when it has ended.
    std::string threadStacks() {
        if (!isRunning()) return {};
        return runShell("timeout 60 gdb -p " + std::to_string(pid_)
                        + " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' 2>&1 | grep -v '^\\[New LWP'")
            .output;
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// Xvfb on a free display, 24-bit, without OpenGL-capable hardware (as many virtual
// machines and remote desktops), optionally with openbox managing its windows.
class XSession {
public:
    struct Options {
        int width = 1280;
        int height = 800;
        bool windowManager = true;
    };

    XSession() : XSession(Options{}) {}
    explicit XSession(Options options) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string screen = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
        server_ = ::fork();
        if (server_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
        ::close(fds[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        if (options.windowManager) {
            wm_.emplace(std::vector<std::string>{"openbox", "--sm-disable"},
                        std::vector<std::string>{"DISPLAY=" + display_}, "/dev/null");
            // openbox takes the screen's window-manager selection once it is ready.
            for (int i = 0; i < 100; ++i) {
                if (run("xprop -root _NET_SUPPORTING_WM_CHECK").output.find("window id") != std::string::npos) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;
    ~XSession() {
        wm_.reset();
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    // ":N", or empty when Xvfb did not start.
    const std::string& display() const { return display_; }

    // Runs a shell command with DISPLAY set to this session.
    ProcessResult run(const std::string& command) const {
        return runShell("DISPLAY=" + shellQuoted(display_) + " " + command);
    }

    // The ids of the visible windows whose title matches `titleRegex` (xdotool's search).
    std::vector<std::string> windows(const std::string& titleRegex) const {
        const auto result = run("xdotool search --onlyvisible --name " + shellQuoted(titleRegex));
        std::vector<std::string> ids;
        std::string line;
        for (char ch : result.output) {
            if (ch == '\n') {
                if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
                line.clear();
            } else {
                line.push_back(ch);
            }
        }
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) ids.push_back(line);
        return ids;
    }

    // Waits until a visible window with a matching title exists (or, with `present`
    // false, until none does); whether that happened within `limit`.
    bool waitForWindow(const std::string& titleRegex, std::chrono::milliseconds limit, bool present = true) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (windows(titleRegex).empty() != present) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return windows(titleRegex).empty() != present;
    }

    // The window that has the keyboard focus, as xdotool names it.
    std::string activeWindow() const {
        auto out = run("xdotool getactivewindow").output;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
            out.pop_back();
        return out;
    }
    std::string windowName(const std::string& id) const {
        auto out = run("xdotool getwindowname " + id).output;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // Where a window's content lies on the screen, as xwininfo reports it (absolute
    // upper-left corner and size); none when xwininfo does not answer.
    struct WindowArea {
        int x = 0, y = 0, width = 0, height = 0;
    };
    std::optional<WindowArea> windowArea(const std::string& id) const {
        const std::string info = run("xwininfo -id " + id).output;
        const auto field = [&](const char* name) -> std::optional<int> {
            std::smatch match;
            if (!std::regex_search(info, match, std::regex(std::string(name) + ":\\s+(-?\\d+)"))) return std::nullopt;
            return std::stoi(match[1]);
        };
        const auto x = field("Absolute upper-left X"), y = field("Absolute upper-left Y"), width = field("Width"),
                   height = field("Height");
        if (!x || !y || !width || !height) return std::nullopt;
        return WindowArea{*x, *y, *width, *height};
    }

    // Keys as xdotool names them ("Escape", "ctrl+q", "Tab"), sent to the focused window.
    void key(const std::string& keys) const { run("xdotool key --delay 60 " + keys); }
    void type(const std::string& text) const { run("xdotool type --delay 30 " + shellQuoted(text)); }
    // A left click at screen coordinates.
    void click(int x, int y) const {
        run("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }
    void activate(const std::string& id) const { run("xdotool windowactivate --sync " + id); }
    // A left click at a point of a window's content, relative to its top-left corner.
    void clickIn(const std::string& id, int x, int y) const {
        run("xdotool mousemove --window " + id + " " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    }

    // A PNG of the whole screen (ImageMagick's import); whether it was written.
    bool screenshot(const std::filesystem::path& png) const {
        return run("import -window root " + shellQuoted(png.string())).status == 0 && std::filesystem::exists(png);
    }

    // The environment for a program on this display with a fresh user's data, settings,
    // runtime folder and suite container under `home`.
    std::vector<std::string> userEnvironment(const std::filesystem::path& home) const {
        std::filesystem::create_directories(home / "runtime");
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
        return {"DISPLAY=" + display_,
                "QT_QPA_PLATFORM=xcb",
                "XDG_DATA_HOME=" + (home / "data").string(),
                "XDG_CONFIG_HOME=" + (home / "config").string(),
                "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                "SARVO_CONTAINER=" + (home / "container").string()};
    }

private:
    pid_t server_ = -1;
    std::string display_;
    std::optional<Program> wm_;
};

} // namespace ledra::testing
