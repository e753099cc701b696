// Time to the first launcher frame, beside the floor for this driver (needs a display: run it
// under xvfb-run). Each run starts a program with a fresh app folder and watches its window
// through the X server (MIT-SHM grabs every 2 ms) from the moment it is spawned:
// - the minimal acquire-clear-present program (`minimal_present`, built beside this one) at the
//   same window size: its first present is the first grab whose window is not all black;
// - the program (`vareth-wilds`, with its "assets" folder linked beside a copy of it): its first
//   frame is the first grab not all black, its first launcher frame the first one with the menu's
//   text on it (at least 300 pixels with a channel of 160 or more).
// Runs take turns between the programs (so that the load of the machine falls on all alike),
// with a cold shader cache (a new, empty one for the run) and a warm one (kept from an earlier
// run of the same program); the medians and the ratios to the minimal program's are printed.
// Validation layers are off in the programs started. After each program's first frame it runs
// on for --steady seconds; its CPU time over the last half of that, per second, is printed too.
// A program at its launcher builds the raster ubershaders once its first frame is presented: when
// it says so ("Raster ubershaders built in N ms" among its diagnostics; a build whose executable
// holds no such line is not waited for), its steady time starts once the set is built, so that
// its launcher figures are those of the launcher alone, and the time the set was ready is printed.
//
// Frame costs: every program is started with the allocation and present hook preloaded
// (alloc_count_preload, built beside this one; --no-hook leaves it out and the frame costs
// with it). Over the last half of the steady time of the warm runs it prints, per presented
// frame, the process's CPU, that of our threads (all but the threads the driver starts, which
// the hook lists: see isDriverThread) and the allocations (all, and those called from the
// executable itself), for the minimal program, each program at its launcher and vosk-show's
// crowd scene (--scene crowd, 500 matrices and 1,000 draw calls a game frame), with the ratios
// to the minimal program, and under it our threads' CPU a frame by thread name.
//
//   vosk_startup_bench [--program PATH]... [--assets DIR] [--minimal PATH] [--show PATH]...
//                      [--runs N] [--size WxH] [--steady S] [--warm S] [--no-hook] [--no-launcher]
//
// --warm sets how long the unmeasured start that warms each program's shader cache runs after its
// first frame (by default the steady time): long enough for the pipelines built in the background
// to reach the cache, so that short steady times still measure warm starts.
//
// --program and --show may each be given more than once (an older build beside the current one,
// say); they default to the build's vareth-wilds and vosk-show, --assets to the build's assets
// folder. --no-launcher leaves the programs at their launcher out (the minimal program and the
// crowd scenes only).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counts.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::vector<std::string> programs;
    std::string assets = STARTUP_BENCH_ASSETS;
    std::string minimal = STARTUP_BENCH_MINIMAL;
    std::vector<std::string> shows;
    bool launcher = true;
    std::string hook = STARTUP_BENCH_HOOK;
    int runs = 5;
    int width = 1280, height = 720;
    double steady = 4;
    double warm = -1; // the cache-warming start's steady time; below 0, that of the runs
};

struct Observation {
    double firstFrameMs = -1;   // the first grab that is not all black
    double launcherMs = -1;     // the first grab with the launcher's text
    double ubershadersMs = -1;  // when the program said its raster ubershaders were built
    double cpuPerSecondMs = -1; // CPU time a second over the last half of the steady time
    // Over the last half of the steady time, per presented frame (a present is one damage of
    // the window as the X server reports it):
    double framesPerSecond = -1;
    double cpuPerFrameMs = -1;                          // the whole process
    double ownCpuPerFrameMs = -1;                       // every thread but the driver's rasterizer threads
    double programAllocsPerFrame = -1;                  // allocations called from the executable itself
    double allAllocsPerFrame = -1;                      // every allocation of the process
    std::map<std::string, double> ownCpuPerFrameByName; // our threads' CPU a frame, by thread name
};

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The X window named `title`, searched among the root's children and theirs.
Window findWindow(Display* display, Window parent, const char* title, int depth = 0) {
    Window root = 0, up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; i++) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (std::strcmp(name, title) == 0) {
                found = children[i];
            }
            XFree(name);
        }
        if (found == 0 && depth < 2) {
            found = findWindow(display, children[i], title, depth + 1);
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// A shared-memory image the size of a window, grabbed again and again.
class Grabber {
public:
    explicit Grabber(Display* display) : display(display) {}
    ~Grabber() { release(); }

    // False while the window cannot be read (not mapped yet, say).
    bool grab(Window window) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable) {
            return false;
        }
        if (image == nullptr || image->width != attributes.width || image->height != attributes.height) {
            release();
            image = XShmCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap, nullptr, &shm,
                                    static_cast<unsigned>(attributes.width), static_cast<unsigned>(attributes.height));
            if (image == nullptr) {
                return false;
            }
            shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
            shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
            shm.readOnly = False;
            XShmAttach(display, &shm);
            XSync(display, False);
            shmctl(shm.shmid, IPC_RMID, nullptr);
        }
        return XShmGetImage(display, window, image, 0, 0, AllPlanes) != 0;
    }
    // (any pixel not black, pixels with a bright channel) of the last grab, 32-bit pixels.
    std::pair<bool, std::size_t> content() const {
        bool lit = false;
        std::size_t bright = 0;
        for (int y = 0; y < image->height; y++) {
            const auto* row =
                reinterpret_cast<const std::uint8_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
            for (int x = 0; x < image->width; x++) {
                const std::uint8_t* p = row + 4 * x;
                lit = lit || (p[0] | p[1] | p[2]) != 0;
                bright += (p[0] >= 160 || p[1] >= 160 || p[2] >= 160) ? 1 : 0;
            }
        }
        return {lit, bright};
    }

private:
    void release() {
        if (image != nullptr) {
            XShmDetach(display, &shm);
            XDestroyImage(image);
            shmdt(shm.shmaddr);
            image = nullptr;
        }
    }
    Display* display;
    XImage* image = nullptr;
    XShmSegmentInfo shm{};
};

// utime + stime in ms of a /proc stat file, and the thread's name in `name`.
double statCpuMs(const std::string& path, std::string* name = nullptr) {
    std::ifstream stat(path);
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t open = text.find('(');
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || open == std::string::npos) {
        return 0;
    }
    if (name != nullptr) {
        *name = text.substr(open + 1, close - open - 1);
    }
    // Fields after the command: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    std::size_t at = close + 2;
    while (at < text.size()) {
        const std::size_t next = text.find(' ', at);
        fields.push_back(text.substr(at, next - at));
        if (next == std::string::npos) {
            break;
        }
        at = next + 1;
    }
    if (fields.size() < 13) {
        return 0;
    }
    const double ticks = std::stod(fields[11]) + std::stod(fields[12]);
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double processCpuMs(pid_t pid) { return statCpuMs("/proc/" + std::to_string(pid) + "/stat"); }

// CPU ms of each live thread of `pid`, with its name.
std::map<std::string, std::pair<std::string, double>> threadCpuMs(pid_t pid) {
    std::map<std::string, std::pair<std::string, double>> threads;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name;
        const double ms = statCpuMs((task.path() / "stat").string(), &name);
        threads[task.path().filename().string()] = {name, ms};
    }
    return threads;
}

// The driver's own threads: those the hook saw the driver start (its queue that runs the
// submitted command buffers, its rasterizer and shader-job pools, its disk-cache writer: the
// ones it starts from a named thread of ours carry our name) and, without the hook's list, its
// rasterizer threads by their name. Every other thread counts as the program's, the ones that
// record command buffers among them.
bool isDriverThread(const std::string& tid, const std::string& name, const AllocCounts* allocs) {
    if (name.rfind("llvmpipe", 0) == 0) {
        return true;
    }
    const std::uint32_t count = std::min(allocs->driverThreadCount.load(), kMaxDriverThreads);
    for (std::uint32_t i = 0; i < count; i++) {
        if (std::to_string(allocs->driverThreads[i].load()) == tid) {
            return true;
        }
    }
    return false;
}

// Counts the presents of `pid` for `seconds` (the hook's count of images put into its window),
// with the process's CPU and allocations over the same time.
void measureFrames(pid_t pid, const AllocCounts* allocs, double seconds, Observation& o) {
    if (allocs == nullptr) {
        return;
    }
    const auto before = threadCpuMs(pid);
    const double cpu0 = processCpuMs(pid);
    const std::uint64_t program0 = allocs->program.load();
    const std::uint64_t all0 = program0 + allocs->elsewhere.load();
    const std::uint64_t presents0 = allocs->presents.load();
    const Clock::time_point t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - t0).count();
    const double frames = static_cast<double>(allocs->presents.load() - presents0);
    const double cpu = processCpuMs(pid) - cpu0;
    const auto after = threadCpuMs(pid);
    double own = 0;
    std::map<std::string, double> byName;
    for (const auto& [tid, thread] : after) {
        const auto was = before.find(tid);
        const double spent = thread.second - (was != before.end() ? was->second.second : 0);
        if (!isDriverThread(tid, thread.first, allocs)) {
            own += spent;
            byName[thread.first] += spent;
        }
    }
    if (frames < 1) {
        return;
    }
    for (auto& [name, ms] : byName) {
        o.ownCpuPerFrameByName[name] = ms / frames;
    }
    o.framesPerSecond = frames / elapsed;
    o.cpuPerFrameMs = cpu / frames;
    o.ownCpuPerFrameMs = own / frames;
    o.programAllocsPerFrame = static_cast<double>(allocs->program.load() - program0) / frames;
    o.allAllocsPerFrame = static_cast<double>(allocs->program.load() + allocs->elsewhere.load() - all0) / frames;
}

// The start of the line a program writes once its raster ubershaders are built.
constexpr const char* kUbershadersBuilt = "Raster ubershaders built in ";

// Whether the executable at `path` holds the text (a build that writes the line).
bool holdsText(const std::string& path, const std::string& text) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return bytes.find(text) != std::string::npos;
}

// Starts argv in `folder` (HOME, XDG folders and the shader cache inside it), watches its window
// and stops it. With waitForUbershaders, the steady time starts once the program has said its
// raster ubershaders are built.
Observation observe(Display* display, const std::vector<std::string>& argv, const char* title, const fs::path& folder,
                    const fs::path& cache, const Options& options, bool launcher, bool waitForUbershaders = false) {
    fs::create_directories(folder / "data");
    fs::create_directories(folder / "run");
    fs::permissions(folder / "run", fs::perms::owner_all);
    fs::create_directories(cache);
    auto replaced = [](const std::string& entry) {
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=", "XDG_CACHE_HOME=", "VK_INSTANCE_LAYERS=",
                                 "MESA_SHADER_CACHE_DIR=", "SDL_AUDIODRIVER=", "LD_PRELOAD=", "ALLOC_COUNT_FILE="}) {
            if (entry.rfind(name, 0) == 0) {
                return true;
            }
        }
        return false;
    };
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
        if (!replaced(*e)) {
            env.emplace_back(*e);
        }
    }
    env.push_back("HOME=" + folder.string());
    env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "run").string());
    env.push_back("XDG_CACHE_HOME=" + cache.string());
    env.push_back("MESA_SHADER_CACHE_DIR=" + cache.string());
    env.push_back("SDL_AUDIODRIVER=dummy");
    // The allocation hook's counters: a zeroed page shared with the program.
    const fs::path countFile = folder / "allocations";
    AllocCounts* allocs = nullptr;
    if (!options.hook.empty()) {
        const int fd = open(countFile.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0 && ftruncate(fd, 4096) == 0) {
            void* map = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            allocs = map != MAP_FAILED ? static_cast<AllocCounts*>(map) : nullptr;
        }
        if (fd >= 0) {
            close(fd);
        }
        env.push_back("LD_PRELOAD=" + options.hook);
        env.push_back("ALLOC_COUNT_FILE=" + countFile.string());
    }
    std::vector<char*> envp, args;
    for (std::string& e : env) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& a : argvCopy) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (folder / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (folder / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    Observation o;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
        std::fprintf(stderr, "startup bench: cannot start %s\n", args[0]);
        posix_spawn_file_actions_destroy(&actions);
        return o;
    }
    posix_spawn_file_actions_destroy(&actions);
    auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); };
    Grabber grabber(display);
    Window window = 0;
    while (since() < 60000 && waitpid(pid, nullptr, WNOHANG) == 0) {
        if (window == 0) {
            window = findWindow(display, DefaultRootWindow(display), title);
        }
        if (window != 0 && grabber.grab(window)) {
            const double at = since();
            const auto [lit, bright] = grabber.content();
            if (lit && o.firstFrameMs < 0) {
                o.firstFrameMs = at;
            }
            if ((launcher ? bright >= 300 : lit) && o.launcherMs < 0) {
                o.launcherMs = at;
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (o.launcherMs >= 0 && waitForUbershaders) {
        // At most a minute from the start, as for the first frame.
        const fs::path diagnostics = folder / "err.txt";
        while (since() < 60000 && waitpid(pid, nullptr, WNOHANG) == 0 && o.ubershadersMs < 0) {
            std::ifstream err(diagnostics);
            const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
            if (text.find(kUbershadersBuilt) != std::string::npos) {
                o.ubershadersMs = since();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (o.launcherMs >= 0 && options.steady > 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(options.steady / 2));
        const double cpu0 = processCpuMs(pid);
        const Clock::time_point t0 = Clock::now();
        measureFrames(pid, allocs, options.steady / 2, o);
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        o.cpuPerSecondMs = (processCpuMs(pid) - cpu0) / seconds;
    }
    if (allocs != nullptr) {
        munmap(allocs, 4096);
    }
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000 && waitpid(pid, nullptr, WNOHANG) == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return o;
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return x < 0; }), v.end());
    if (v.empty()) {
        return -1;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 == 1 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

struct Series {
    std::vector<double> first, launcher, ubershaders, cpu, fps, cpuPerFrame, ownPerFrame, programAllocs, allAllocs;
    std::map<std::string, std::vector<double>> ownPerFrameByName;
    void add(const Observation& o) {
        for (const auto& [name, ms] : o.ownCpuPerFrameByName) {
            ownPerFrameByName[name].push_back(ms);
        }
        first.push_back(o.firstFrameMs);
        launcher.push_back(o.launcherMs);
        ubershaders.push_back(o.ubershadersMs);
        cpu.push_back(o.cpuPerSecondMs);
        fps.push_back(o.framesPerSecond);
        cpuPerFrame.push_back(o.cpuPerFrameMs);
        ownPerFrame.push_back(o.ownCpuPerFrameMs);
        programAllocs.push_back(o.programAllocsPerFrame);
        allAllocs.push_back(o.allAllocsPerFrame);
    }
};

// "<what>: F frames/s, C ms CPU a frame = Rx the minimal program's (our threads O ms = Px),
// allocations a frame A (from the executable E)" from the medians of the warm runs.
void printFrameCosts(const char* what, const Series& s, const Series& floor) {
    const double base = median(floor.cpuPerFrame);
    std::printf("%s: %.1f frames/s, %.2f ms CPU a frame = %.2fx the minimal program's; our threads %.2f ms a frame = %.2fx; "
                "allocations a frame %.0f (from the executable %.0f)\n",
                what, median(s.fps), median(s.cpuPerFrame), median(s.cpuPerFrame) / base, median(s.ownPerFrame),
                median(s.ownPerFrame) / base, median(s.allAllocs), median(s.programAllocs));
    // Our threads by name, those of 0.05 ms a frame or more (a run without the thread counts 0).
    std::string names;
    for (const auto& [name, values] : s.ownPerFrameByName) {
        std::vector<double> all = values;
        all.resize(std::max(all.size(), s.ownPerFrame.size()), 0.0);
        const double ms = median(all);
        if (ms >= 0.05) {
            char part[96];
            std::snprintf(part, sizeof(part), "%s%s %.2f ms", names.empty() ? "" : ", ", name.c_str(), ms);
            names += part;
        }
    }
    if (!names.empty()) {
        std::printf("  our threads a frame by name: %s\n", names.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "startup bench: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::printf("vosk_startup_bench [--program PATH]... [--assets DIR] [--minimal PATH] [--show PATH]... [--runs N] "
                        "[--size WxH] [--steady S] [--warm S] [--no-hook] [--no-launcher]\n");
            return 0;
        } else if (a == "--program") {
            options.programs.push_back(value());
        } else if (a == "--assets") {
            options.assets = value();
        } else if (a == "--minimal") {
            options.minimal = value();
        } else if (a == "--show") {
            options.shows.push_back(value());
        } else if (a == "--no-launcher") {
            options.launcher = false;
        } else if (a == "--no-hook") {
            options.hook.clear();
        } else if (a == "--runs") {
            options.runs = std::max(1, std::atoi(value().c_str()));
        } else if (a == "--steady") {
            options.steady = std::atof(value().c_str());
        } else if (a == "--warm") {
            options.warm = std::atof(value().c_str());
        } else if (a == "--size") {
            if (std::sscanf(value().c_str(), "%dx%d", &options.width, &options.height) != 2) {
                std::fprintf(stderr, "startup bench: --size is WxH\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "startup bench: unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (options.programs.empty() && options.launcher) {
        options.programs.push_back(STARTUP_BENCH_PROGRAM);
    }
    if (!options.launcher) {
        options.programs.clear();
    }
    if (options.shows.empty()) {
        options.shows.push_back(STARTUP_BENCH_SHOW);
    }
    XSetErrorHandler(ignoreErrors);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "startup bench: no X display with MIT-SHM (run it under xvfb-run)\n");
        return 1;
    }
    char folderTemplate[] = "/tmp/vosk-startup-XXXXXX";
    const fs::path base = mkdtemp(folderTemplate);
    const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
    // Each program as a copy with the assets beside it (the program finds its folder by them).
    std::vector<fs::path> copies;
    std::vector<bool> saysBuilt; // the program writes when its ubershaders are built
    for (std::size_t p = 0; p < options.programs.size(); p++) {
        saysBuilt.push_back(holdsText(options.programs[p], kUbershadersBuilt));
        const fs::path folder = base / ("program" + std::to_string(p));
        fs::create_directories(folder);
        fs::copy_file(options.programs[p], folder / "vareth-wilds");
        fs::create_directory_symlink(fs::absolute(options.assets), folder / "assets");
        copies.push_back(folder / "vareth-wilds");
    }
    const char* programTitle = "Vareth Wilds: Brisa Zephro";
    Series minimalCold, minimalWarm;
    std::vector<Series> cold(copies.size()), warm(copies.size()), crowd(options.shows.size());
    auto crowdArgs = [&](std::size_t s) -> std::vector<std::string> {
        return {options.shows[s], "--size", size, "--scene", "crowd", "--frames", "100000000"};
    };
    int runs = 0, colds = 0;
    auto runFolder = [&] { return base / ("run" + std::to_string(runs++)); };
    auto coldCache = [&] { return base / ("cold" + std::to_string(colds++)); };
    // One unmeasured start of each warms its own shader cache. It runs its whole steady time
    // too (or --warm's): the pipelines a program builds in the background after its first frame
    // (the raster ubershaders) reach the cache only once built, and a warm run that still builds
    // them would count that work in its frame costs and its start.
    Options warming = options;
    if (options.warm >= 0) {
        warming.steady = options.warm;
    }
    observe(display, {options.minimal, "--size", size}, "minimal present", runFolder(), base / "cache-minimal", warming, false);
    for (std::size_t s = 0; s < options.shows.size(); s++) {
        observe(display, crowdArgs(s), "vosk-show", runFolder(), base / ("cache-show" + std::to_string(s)), warming, false);
    }
    for (std::size_t p = 0; p < copies.size(); p++) {
        observe(display, {copies[p].string(), "--window", size}, programTitle, runFolder(), base / ("cache" + std::to_string(p)),
                warming, true, saysBuilt[p]);
    }
    for (int run = 0; run < options.runs; run++) {
        minimalCold.add(
            observe(display, {options.minimal, "--size", size}, "minimal present", runFolder(), coldCache(), options, false));
        minimalWarm.add(observe(display, {options.minimal, "--size", size}, "minimal present", runFolder(),
                                base / "cache-minimal", options, false));
        for (std::size_t p = 0; p < copies.size(); p++) {
            cold[p].add(observe(display, {copies[p].string(), "--window", size}, programTitle, runFolder(), coldCache(), options,
                                true, saysBuilt[p]));
            warm[p].add(observe(display, {copies[p].string(), "--window", size}, programTitle, runFolder(),
                                base / ("cache" + std::to_string(p)), options, true, saysBuilt[p]));
        }
        for (std::size_t s = 0; s < options.shows.size(); s++) {
            crowd[s].add(observe(display, crowdArgs(s), "vosk-show", runFolder(), base / ("cache-show" + std::to_string(s)),
                                 options, false));
        }
        std::fprintf(stderr, "startup bench: run %d of %d done\n", run + 1, options.runs);
    }
    std::printf("window %s, medians of %d runs taking turns; validation layers off\n", size.c_str(), options.runs);
    for (const char* kind : {"cold", "warm"}) {
        const Series& m = std::strcmp(kind, "cold") == 0 ? minimalCold : minimalWarm;
        const double floor = median(m.first);
        std::printf("%s shader cache: minimal program's first present %.0f ms (CPU %.0f ms a second after it)\n", kind, floor,
                    median(m.cpu));
        for (std::size_t p = 0; p < copies.size(); p++) {
            const Series& s = std::strcmp(kind, "cold") == 0 ? cold[p] : warm[p];
            const double launcher = median(s.launcher);
            std::printf("%s shader cache: %s: first frame %.0f ms, first launcher frame %.0f ms = %.2fx the minimal program's "
                        "first present (CPU %.0f ms a second at the launcher",
                        kind, options.programs[p].c_str(), median(s.first), launcher, launcher / floor, median(s.cpu));
            if (saysBuilt[p]) {
                std::printf(", from its ubershaders built at %.0f ms)\n", median(s.ubershaders));
            } else {
                std::printf("; its ubershaders' build not reported)\n");
            }
        }
    }
    if (options.steady > 0) {
        std::printf("over the last %.1f s of each run's steady time, warm shader caches:\n", options.steady / 2);
        printFrameCosts("minimal program", minimalWarm, minimalWarm);
        for (std::size_t p = 0; p < copies.size(); p++) {
            printFrameCosts((options.programs[p] + " at its launcher").c_str(), warm[p], minimalWarm);
        }
        for (std::size_t s = 0; s < options.shows.size(); s++) {
            const std::string what =
                "vosk-show's crowd scene (1,000 draws)" + (options.shows.size() > 1 ? ", " + options.shows[s] : "");
            printFrameCosts(what.c_str(), crowd[s], minimalWarm);
        }
    }
    std::error_code ignored;
    fs::remove_all(base, ignored);
    XCloseDisplay(display);
    return 0;
}
