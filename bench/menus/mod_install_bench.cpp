// Installing a 200 MB archive of twenty 10 MB mod packages (made by python3's zipfile when the
// benchmark starts) through the mod installer, staged and discarded each time, against `unzip -o`
// of the same archive in the same run. Reported: the installer's time, its ratio to unzip's, and
// the process's peak resident size, which stays far below the archive's size because entries are
// streamed to their staged files.
#include "zephromenus/mod_installer.h"

#include "zephro/game.h"
#include "zephro/mods/mod_registry.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// The folder name carries the process id, so two runs at once do not share files. The one instance
// is the static in setup(), so the destructor removes the whole tree when the program exits.
struct Setup {
    Setup() {
        root = fs::temp_directory_path() / ("mod_install_bench_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "unzipped");
        archive = root / "packages.zip";
        // Each package holds 10 MiB (10 << 20) of random bytes, stored uncompressed. The outer
        // archive deflates at level 1, but random bytes hardly shrink, so twenty packages keep it
        // near 200 MiB.
        const std::string script = "import io, json, os, sys, zipfile\n"
                                   "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED, compresslevel=1) as out:\n"
                                   "    for i in range(20):\n"
                                   "        buf = io.BytesIO()\n"
                                   "        with zipfile.ZipFile(buf, 'w', zipfile.ZIP_STORED) as z:\n"
                                   "            z.writestr('mod.json', json.dumps({'game_id': 'bench', 'id': 'pkg%d' % i,\n"
                                   "                'display_name': 'Package %d' % i, 'authors': ['A'], 'version': '1.0.0',\n"
                                   "                'minimum_zephro_version': '0.1.0'}))\n"
                                   "            z.writestr('mod_binary.bin', os.urandom(10 << 20))\n"
                                   "        out.writestr('pkg%02d.nzm' % i, buf.getvalue())\n";
        std::ofstream(root / "make.py") << script;
        if (std::system(("python3 '" + (root / "make.py").string() + "' '" + archive.string() + "'").c_str()) != 0)
            std::abort();
        zephro::set_app_folder_path(root / "app");
        fs::create_directories(zephro::mods::fetch_mods_folder());
    }
    ~Setup() { fs::remove_all(root); }
    fs::path root;
    fs::path archive;
};

// The static is built on the first call, before the timed loop, so making the archive is not part
// of any measurement.
Setup& setup() {
    static Setup s;
    return s;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_InstallAgainstUnzip(benchmark::State& state) {
    Setup& s = setup();
    double install_total = 0, unzip_total = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // -o overwrites the files of the previous iteration without asking, which would otherwise
        // block the run. The time includes starting the shell and the unzip process.
        if (std::system(("unzip -o -q '" + s.archive.string() + "' -d '" + (s.root / "unzipped").string() + "'").c_str()) != 0)
            state.SkipWithError("unzip failed");
        const double unzip = seconds_since(start);

        start = std::chrono::steady_clock::now();
        zephroui::ModInstallResult result;
        zephroui::install_mods({s.archive}, result);
        const double install = seconds_since(start);
        // One record is expected for each of the twenty packages, and any message counts as a
        // failure.
        if (result.records.size() != 20 || !result.messages.empty())
            state.SkipWithError("the archive did not install");
        std::vector<std::string> ignored;
        // Discarding comes after the clock was read, so it is in neither time, and the next
        // iteration stages the packages afresh.
        result.discard(ignored);

        // Only the installer's time is handed to the library; unzip's time enters the ratio alone.
        state.SetIterationTime(install);
        install_total += install;
        unzip_total += unzip;
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["ratio_to_unzip"] = install_total / unzip_total;
    // Linux gives ru_maxrss in KiB, so dividing by 1024 yields MiB. RUSAGE_SELF leaves out child
    // processes, so python3 and unzip do not raise the figure.
    state.counters["peak_rss_MiB"] = double(usage.ru_maxrss) / 1024.0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(fs::file_size(s.archive)));
}
BENCHMARK(BM_InstallAgainstUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
