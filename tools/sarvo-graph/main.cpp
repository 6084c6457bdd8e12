// sarvo-graph: append events to the suite's core event log, read it, post and
// listen for change signals, so that the cross-process behaviour of the suite
// graph can be checked from the shell. The container is $SARVO_CONTAINER (a
// relative path is taken from the working folder) or the default one.
//
//   sarvo-graph append TYPE URN [--payload JSON] [--app KEY] [--count N]
//   sarvo-graph events [--after SEQ] [--limit N]
//   sarvo-graph post
//   sarvo-graph listen [--count N] [--timeout SECONDS]

#include "SarvoGraph/ChangeBus.h"
#include "SarvoGraph/CoreStore.h"
#include "SarvoGraph/Sarvo.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

using namespace ledra::graph;

namespace {

constexpr const char* usage = "usage: sarvo-graph append TYPE URN [--payload JSON] [--app KEY] [--count N]\n"
                              "       sarvo-graph events [--after SEQ] [--limit N]\n"
                              "       sarvo-graph post\n"
                              "       sarvo-graph listen [--count N] [--timeout SECONDS]\n";

// Derives from std::runtime_error, so main must catch it before the std::exception handler or it
// would get exit status 1 and no usage text.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the whole of text as a signed decimal: a leading '-' is accepted, but '+', an empty
// string, trailing characters such as "12x" and values outside int64_t all raise UsageError naming
// the option.
int64_t number(const std::string& text, const char* what) {
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        throw UsageError(std::string("not a number for ") + what + ": " + text);
    }
    return value;
}

// Positional arguments and --name value options.
struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;

    // Starts at index 2 because argv[1] is the command. Each option consumes the next argument as
    // its value even if that starts with "--", and a repeated option keeps its last value.
    Arguments(int argc, char** argv, const std::vector<std::string>& known) {
        for (int i = 2; i < argc; ++i) {
            std::string argument = argv[i];
            if (argument.starts_with("--")) {
                std::string name = argument.substr(2);
                if (std::find(known.begin(), known.end(), name) == known.end()) {
                    throw UsageError("unknown option " + argument);
                }
                if (i + 1 >= argc) throw UsageError("missing value for " + argument);
                options[name] = argv[++i];
            } else {
                positional.push_back(argument);
            }
        }
    }

    // Returns fallback only when the option was not given; a value given as an empty string is
    // returned as it is.
    std::string option(const std::string& name, const std::string& fallback) const {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
};

int append(const Arguments& arguments) {
    if (arguments.positional.size() != 2) throw UsageError("append takes TYPE and URN");
    auto urn = URN::parse(arguments.positional[1]);
    if (!urn) throw UsageError("not a URN: " + arguments.positional[1]);
    auto app = appFromKey(arguments.option("app", "ledra"));
    // The message repeats the option with an empty fallback, so when --app was absent and the
    // default key is rejected, the key shown is empty.
    if (!app) throw UsageError("unknown application key: " + arguments.option("app", ""));
    // A count of zero or less appends nothing, but the change signal below is still posted.
    const int64_t count = number(arguments.option("count", "1"), "--count");
    const std::string payload = arguments.option("payload", "{}");
    CoreStore store;
    // Prints one line per appended event with whatever appendEvent returns.
    for (int64_t i = 0; i < count; ++i) {
        std::cout << store.appendEvent(arguments.positional[0], *urn, payload, *app) << '\n';
    }
    // Posted once after all appends rather than per event, so listeners may see one signal for a
    // whole batch.
    ChangeBus::shared().post();
    return 0;
}

int events(const Arguments& arguments) {
    CoreStore store;
    auto page = store.events(number(arguments.option("after", "0"), "--after"),
                             number(arguments.option("limit", "-1"), "--limit"));
    for (const Event& event : page.events) {
        std::cout << event.seq << '\t' << event.type << '\t' << event.urn.description() << '\t' << appKey(event.app)
                  << '\t' << event.payloadJSON << '\n';
    }
    // Printed even when the page is empty.
    std::cout << "scanned through " << page.scannedThroughSeq << '\n';
    return 0;
}

int listen(const Arguments& arguments) {
    const int64_t wanted = number(arguments.option("count", "1"), "--count");
    const auto timeout = std::chrono::seconds(number(arguments.option("timeout", "60"), "--timeout"));
    std::mutex mutex;
    std::condition_variable changed;
    int64_t calls = 0;
    // The counter changes under the mutex so the waiting predicate reads it consistently; notify
    // runs after the lock is released.
    auto subscription = ChangeBus::shared().subscribe([&] {
        {
            std::lock_guard lock(mutex);
            ++calls;
        }
        // std::endl flushes, so a shell reading this output sees each signal as it arrives.
        std::cout << "changed" << std::endl;
        changed.notify_all();
    });
    if (!subscription->isRegistered()) {
        std::cerr << "sarvo-graph: cannot watch the suite container\n";
        return 1;
    }
    // Flushed before waiting so a script can wait for this line before running post.
    std::cout << "listening" << std::endl;
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so a --count of zero or less succeeds at once; a
    // timeout leaves reached false and gives exit status 2.
    bool reached = changed.wait_for(lock, timeout, [&] { return calls >= wanted; });
    lock.unlock();
    // The lock is released first so a callback still running can take the mutex while the
    // subscription is dropped.
    subscription.reset();
    return reached ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        if (argc < 2) throw UsageError("no command");
        std::string_view command = argv[1];
        if (command == "append") return append(Arguments(argc, argv, {"payload", "app", "count"}));
        if (command == "events") return events(Arguments(argc, argv, {"after", "limit"}));
        if (command == "post") {
            // Built only to reject any --option; stray positional arguments are accepted.
            Arguments(argc, argv, {});
            ChangeBus::shared().post();
            return 0;
        }
        if (command == "listen") return listen(Arguments(argc, argv, {"count", "timeout"}));
        throw UsageError("unknown command " + std::string(command));
    } catch (const UsageError& error) {
        std::cerr << "sarvo-graph: " << error.what() << '\n' << usage;
        // 64 is the sysexits usage-error status.
        return 64;
    } catch (const std::exception& error) {
        std::cerr << "sarvo-graph: " << error.what() << '\n';
        return 1;
    }
}
