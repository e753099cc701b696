/*
 * Turns the command line's test options and two environment variables into one State, kept in
 * `current` and handed out by state(). parse() compares each argument with the known names and
 * gives the argument after it to that option's parse function, which writes straight into
 * `current`. Lists grow when an option is repeated, so a second parse() adds to what the first one
 * left unless reset() comes between. The script, stack and watch options also call out through
 * Actions, where tests can put functions of their own.
 */
#include "testtools/test_options.h"

#include "testtools/input_script.h"
#include "testtools/story.h"
#include "testtools/watch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace vare::options {

namespace {

State current;

// The comma-separated items of an argument.
template <typename F>
void each_item(const char* text, F&& f) {
    // Empty items are passed on too: "a,,b" gives "a", "" and "b", and an empty text gives one "".
    // The callbacks drop them because sscanf reads nothing from them.
    std::string_view rest(text);
    while (true) {
        const std::size_t comma = rest.find(',');
        f(std::string(rest.substr(0, comma)));
        if (comma == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(comma + 1);
    }
}

void parse_warps(const char* text) {
    each_item(text, [](const std::string& item) {
        int point = 0;
        double time = 0;
        if (std::sscanf(item.c_str(), "%d@%lf", &point, &time) == 2) {
            current.warps.push_back({point, time});
        }
    });
}

void parse_story(const char* text) {
    char name[64] = {};
    // The name ends at the first '@' or ','. An empty name, or one find_point() does not know,
    // ends the option here with its time and warp unread.
    if (std::sscanf(text, "%63[^@,]", name) != 1 || !story::find_point(name)) {
        return;
    }
    current.story_pending = true;
    if (const char* at = std::strchr(text, '@')) {
        current.story_time = std::atof(at + 1);
    }
    // Has to come after find_point(), which selects the point's own warp; a number after the comma
    // replaces that one.
    if (const char* comma = std::strchr(text, ',')) {
        current.story_warp = std::atoi(comma + 1);
    }
}

void parse_place(const char* text) {
    Place p;
    // Three coordinates are enough; layer and arg then stay 0. Reading into a local keeps an
    // earlier place whole when this text fails.
    if (std::sscanf(text, "%f,%f,%f,%d,%d", &p.x, &p.y, &p.z, &p.layer, &p.arg) >= 3) {
        p.set = true;
        current.place = p;
    }
}

void parse_bits(const char* text) {
    each_item(text, [](const std::string& item) {
        unsigned bit = 0;
        int value = 1;
        // One field is enough: "1A" and "1A@5" leave the value at 1, "1A=0" makes it 0. The bit is
        // hexadecimal, the value decimal.
        if (std::sscanf(item.c_str(), "%x=%d", &bit, &value) < 1) {
            return;
        }
        const std::size_t at = item.find('@');
        if (at != std::string::npos) {
            current.timed_bits.push_back({bit, value, std::atof(item.c_str() + at + 1)});
        } else {
            current.start_bits.push_back({bit, value, -1.0});
        }
    });
}

void parse_watched_bits(const char* text) {
    if (std::strcmp(text, "all") == 0) {
        current.watch_all = true;
        return;
    }
    each_item(text, [](const std::string& item) {
        unsigned bit = 0;
        if (std::sscanf(item.c_str(), "%x", &bit) == 1) {
            current.watched_bits.push_back(bit);
        }
    });
}

void parse_time(const char* text) {
    // atof() stops at the '@', so "13.5@20" gives 13.5 hours at second 20; without an '@' the time
    // is 0.
    current.time_of_day.hours = static_cast<float>(std::atof(text));
    const char* at = std::strchr(text, '@');
    current.time_of_day.at = at != nullptr ? std::atof(at + 1) : 0.0;
    current.time_of_day.pending = true;
}

void parse_sidekick(const char* text) {
    current.sidekick = std::strcmp(text, "oswa") == 0 ? kSidekickOswa : std::strcmp(text, "pembo") == 0 ? kSidekickPembo : 0;
}

void parse_window(const char* text) {
    int width = 0, height = 0;
    if (std::sscanf(text, "%dx%d", &width, &height) == 2) {
        current.window_width = width;
        current.window_height = height;
    }
}

void read_environment() {
    if (const char* every = std::getenv("VARE_REPORT_EVERY")) {
        current.report_period = std::atof(every);
    }
    if (const char* object = std::getenv("VARE_REPORT_OBJECT")) {
        current.report_object = static_cast<std::int32_t>(std::strtol(object, nullptr, 16));
    }
}

} // namespace

State& state() { return current; }

void reset() { current = State{}; }

Actions program_actions() {
    Actions actions;
    actions.read_script = input_script::read_file;
    actions.start_stacks = stacks::start_thread;
    actions.set_watch_list = watch::set_list;
    return actions;
}

void parse(int argc, const char* const* argv, const Actions& actions) {
    read_environment();
    for (int i = 1; i < argc; i++) {
        const std::string_view option(argv[i]);
        if (option == "--report") {
            current.report_time = 0.0;
            continue;
        }
        if (option == "--boot") {
            current.boot = true;
            continue;
        }
        // An option has to be listed here as well as in the chain below; a name found only in the
        // chain would be skipped as unknown.
        static constexpr std::string_view kWithArgument[] = {"--warp",       "--story",  "--place",    "--bits",
                                                             "--watch-bits", "--time",   "--sidekick", "--boot-after",
                                                             "--input",      "--window", "--stacks",   "--watch"};
        bool known = false;
        for (const std::string_view name : kWithArgument) {
            known = known || option == name;
        }
        if (!known || i + 1 >= argc) {
            continue; // not ours, or its argument is missing
        }
        // Taken whatever it looks like; i moves past it so that the loop does not read it as an
        // option.
        const char* argument = argv[++i];
        if (option == "--warp") {
            parse_warps(argument);
        } else if (option == "--story") {
            parse_story(argument);
        } else if (option == "--place") {
            parse_place(argument);
        } else if (option == "--bits") {
            parse_bits(argument);
        } else if (option == "--watch-bits") {
            parse_watched_bits(argument);
        } else if (option == "--time") {
            parse_time(argument);
        } else if (option == "--sidekick") {
            parse_sidekick(argument);
        } else if (option == "--boot-after") {
            // A delay implies booting, so "--boot" is not needed beside it.
            current.boot = true;
            current.boot_delay = std::atof(argument);
        } else if (option == "--input") {
            if (actions.read_script != nullptr) {
                actions.read_script(argument);
            }
        } else if (option == "--window") {
            parse_window(argument);
        } else if (option == "--stacks") {
            if (actions.start_stacks != nullptr) {
                actions.start_stacks(std::atof(argument));
            }
        } else if (option == "--watch") {
            current.watch_spec = argument;
            if (actions.set_watch_list != nullptr) {
                actions.set_watch_list(argument);
            }
        }
    }
}

} // namespace vare::options
