// Code mods made at test time: C fixtures compiled by the MIPS cross compiler, turned into
// "mod_syms.bin" + "mod_binary.bin" by the symbol-file tool, packed by python's zipfile, and
// loaded through the process-wide registry into guest memory shaped as the runtime commits it.
#pragma once

#include "live_support.h"
#include "mips_tools.h"
#include "mod_test_support.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/mods/mod_events.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include <sys/mman.h>

#include <mutex>

namespace modcode {

using namespace modtest;
using zephro::mods::CodeStagesResult;
using zephro::mods::mod_registry;
using zephro::mods::mod_registry_mutex;

// 512 MiB from 0x80000000, as the runtime commits guest memory; pages appear on first touch.
class GuestRam {
public:
    GuestRam() {
        void* p =
            mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        bytes_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
    }
    GuestRam(const GuestRam&) = delete;
    GuestRam& operator=(const GuestRam&) = delete;
    ~GuestRam() {
        if (bytes_ != nullptr) {
            munmap(bytes_, zephro::kGuestMemoryCommit);
        }
    }
    std::uint8_t* rdram() { return bytes_; }

private:
    std::uint8_t* bytes_ = nullptr;
};

inline const fs::path kFixtureDir = fs::path(ZEPHRO_SOURCE_DIR) / "tests/N64FerrixRuntime/mods/mips";

inline std::string quote(const std::string& text) { return "'" + text + "'"; }

// Compiles a fixture and runs the symbol-file tool on it; returns the folder with both files.
inline fs::path build_mod_files(const TempApp& temp, const std::string& name, const std::string& source,
                                const std::string& tool_args) {
    fs::path dir = temp.root / "build" / name;
    fs::create_directories(dir);
    fs::path object = livetest::compile(kFixtureDir / source, dir);
    std::string out;
    int rc = testtools::run(quote(ZEPHRO_PYTHON3) + " " + quote(ZEPHRO_SOURCE_DIR "/tools/mod_symbols/build_mod_symbols.py") +
                                " " + quote(object.string()) + " " + quote(dir.string()) + " " + tool_args + " 2>&1",
                            &out);
    EXPECT_EQ(rc, 0) << out;
    return dir;
}

// Packs "mod.json" and the given files (by their file names) into mods/<file_name>.
inline fs::path pack(const TempApp& temp, const std::string& file_name, const std::string& manifest_text,
                     const std::vector<fs::path>& files) {
    fs::path staging = temp.root / "pack" / file_name;
    fs::remove_all(staging);
    fs::create_directories(staging);
    write_file(staging / "mod.json", manifest_text);
    for (const fs::path& f : files) {
        fs::copy_file(f, staging / f.filename());
    }
    fs::path out = temp.mods / file_name;
    std::string out_text;
    int rc = testtools::run(quote(ZEPHRO_PYTHON3) +
                                " -c 'import os, sys, zipfile\n"
                                "with zipfile.ZipFile(sys.argv[1], \"w\", zipfile.ZIP_DEFLATED) as z:\n"
                                "    [z.write(os.path.join(sys.argv[2], n), n) for n in sorted(os.listdir(sys.argv[2]))]' " +
                                quote(out.string()) + " " + quote(staging.string()) + " 2>&1",
                            &out_text);
    EXPECT_EQ(rc, 0) << out_text;
    return out;
}

// A package of a fixture mod with the manifest of `id` (changes merged over it).
inline fs::path code_mod(const TempApp& temp, const std::string& file_name, const std::string& id, const std::string& source,
                         const std::string& tool_args, const json& changes = json::object()) {
    fs::path dir = build_mod_files(temp, id, source, tool_args);
    return pack(temp, file_name, manifest(id, changes), {dir / "mod_syms.bin", dir / "mod_binary.bin"});
}

// Copies a test library into the mods folder under `name`, with the library it needs beside it.
inline void install_library(const TempApp& temp, const char* built, const std::string& name) {
    fs::copy_file(built, temp.mods / name, fs::copy_options::overwrite_existing);
    fs::copy_file(ZEPHRO_NATIVE_DEPENDENCY, temp.mods / fs::path(ZEPHRO_NATIVE_DEPENDENCY).filename(),
                  fs::copy_options::overwrite_existing);
}

// A BPS patch from `source` to `target` made by the python encoder; both images are left in
// "<root>/bps" (source.bin, target.bin) for other tools to read.
inline std::string make_patch(const TempApp& temp, std::span<const std::uint8_t> source, std::span<const std::uint8_t> target) {
    write_bytes(temp.root / "bps/source.bin", source);
    write_bytes(temp.root / "bps/target.bin", target);
    std::string out;
    const int rc =
        testtools::run(quote(ZEPHRO_PYTHON3) + " " + quote(ZEPHRO_SOURCE_DIR "/tests/N64FerrixRuntime/mods/bps_encode.py") + " " +
                           quote((temp.root / "bps/source.bin").string()) + " " + quote((temp.root / "bps/target.bin").string()) +
                           " " + quote((temp.root / "bps/patch.bps").string()) + " 2>&1",
                       &out);
    EXPECT_EQ(rc, 0) << out;
    return read_text(temp.root / "bps/patch.bps");
}

// The process-wide registry over a temporary app folder.
struct Mods {
    explicit Mods(const TempApp& temp) {
        zephro::set_app_folder_path(temp.app);
        zephro::mods::prepare_mod_folders();
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id("vareth");
    }
    ~Mods() {
        {
            std::lock_guard lock(mod_registry_mutex);
            mod_registry->unload_code_mods();
        }
        zephro::mods::clear_mod_list();
    }
    void rescan() { zephro::mods::rescan_mods(); }

    // The code stages over these mods, in this order.
    CodeStagesResult load(const std::vector<std::string>& ids, std::uint8_t* rdram, bool hooks = false) {
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->run_code_stages(0, ids, rdram, zephro::kModCodeStart, hooks);
    }
    std::size_t index_of(const std::string& id) {
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->find_mod_index(id).value();
    }
    zephro::mods::OpenedMod& mod(const std::string& id) {
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->opened_mod_mut(mod_registry->find_mod_index(id).value());
    }
    // Where an exported function of a loaded mod was placed.
    std::uint32_t address_of(const std::string& id, const std::string& name) {
        zephro::mods::OpenedMod& m = mod(id);
        const auto& f = m.context.functions.at(m.export_indices.at(name));
        return f.vram - m.context.sections[f.section_index].ram_addr + m.section_addresses[f.section_index];
    }
    // Calls an exported function through get_function; returns v0.
    std::int32_t call(std::uint8_t* rdram, const std::string& id, const std::string& name, std::vector<std::uint32_t> args = {}) {
        livetest::Call c(std::move(args));
        c.run(get_function(address_of(id, name)), rdram);
        return static_cast<std::int32_t>(c.v0());
    }
};

// The first 16 bytes of each host entry.
inline std::vector<zephro::mods::EntryBytes> entry_bytes(std::span<GuestFunction* const> entries) {
    std::vector<zephro::mods::EntryBytes> out;
    for (GuestFunction* f : entries) {
        out.push_back(zephro::mods::read_entry(reinterpret_cast<const void*>(f)));
    }
    return out;
}

// Calls a host function with the given arguments; returns v0.
inline std::int32_t call_host(GuestFunction* f, std::uint8_t* rdram, std::vector<std::uint32_t> args) {
    livetest::Call c(std::move(args));
    c.run(f, rdram);
    return static_cast<std::int32_t>(c.v0());
}

// "id: status text:detail" of each failure.
inline std::vector<std::string> describe(const CodeStagesResult& result) {
    std::vector<std::string> lines;
    for (const auto& f : result.failures) {
        lines.push_back(f.mod_id + ": " + f.error.describe());
    }
    return lines;
}

} // namespace modcode
