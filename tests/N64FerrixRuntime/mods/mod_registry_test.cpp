// The registry over real mods folders: zip packages made by the `zip` tool and the fixture
// writer, folder mods, "mods.json", enabling with dependencies, known issues and load order.
//
// [SECTION] Scanning and opening mods
// [SECTION] Enabling, dependencies and load order
// [SECTION] The stored mod list
// [SECTION] Mod configuration storage
// [SECTION] The registry's free functions and the runtime's view
#include "mod_test_support.h"

#include "zephro/mod_services.h"
#include "zephro/mods/runtime_wiring.h"

#include <algorithm>

namespace {

using namespace zephro::mods;
using modtest::json;
using modtest::LocalRegistry;
using modtest::manifest;
using modtest::TempApp;
using modtest::write_file;
using modtest::fs::path;
using zephro::config::Config;
namespace fs = std::filesystem;

// Keeps the order of the summaries, so a comparison with the result checks the load order as well
// as which mods are present.
std::vector<std::string> ids_of(const std::vector<ModSummary>& summaries) {
    std::vector<std::string> ids;
    for (const ModSummary& s : summaries) {
        ids.push_back(s.mod_id);
    }
    return ids;
}

// The statuses of a scan, by the file name of the failing entry.
std::map<std::string, std::pair<ModOpenStatus, std::string>> by_name(const std::vector<ModOpenFailure>& failures) {
    // The key is the last path component with its extension, so "code.nzm" and a folder "code"
    // stay apart. Names within one scanned folder are distinct, so no failure overwrites another.
    std::map<std::string, std::pair<ModOpenStatus, std::string>> result;
    for (const ModOpenFailure& f : failures) {
        result[f.mod_path.filename().string()] = {f.status, f.detail};
    }
    return result;
}

// ============================================================================================
// [SECTION] Scanning and opening mods
// ============================================================================================

TEST(ModRegistry, AFreshRegistryHoldsTheCodeAndPatchKindsAndTheNzmExtension) {
    // A kind's id is its position in get_mod_kinds(): the code kind takes 0 and the patch kind 1,
    // which is why the next registered kind below gets 2.
    ModRegistry registry;
    ASSERT_EQ(registry.get_mod_kinds().size(), 2u);
    EXPECT_EQ(registry.get_mod_kinds()[0].marker_file, "mod_syms.bin");
    EXPECT_EQ(registry.get_mod_kinds()[1].marker_file, "patch.bps");
    EXPECT_EQ(registry.code_mod_kind, 0u);
    EXPECT_EQ(registry.patch_mod_kind, 1u);
    ASSERT_EQ(registry.get_package_extensions().size(), 1u);
    const ModPackageExtension& nzm = registry.get_package_extensions().at(".nzm");
    // An empty kind list means that the extension does not limit the kinds looked for. A non-empty
    // one, such as {2} for "vsz", limits the search to the listed kinds.
    EXPECT_TRUE(nzm.kinds.empty());
    EXPECT_TRUE(nzm.requires_manifest);

    // The extension is passed without its dot and stored with one, so this collides with the
    // ".nzm" already present and is refused.
    EXPECT_FALSE(registry.register_mod_archive_extension("nzm", {}, false));
    EXPECT_FALSE(registry.register_mod_archive_extension("a.b", {}, false));
    // The kinds named must already be registered. The refused call leaves nothing behind, since
    // the same extension is accepted two lines below, once kind 2 exists.
    EXPECT_FALSE(registry.register_mod_archive_extension("vsz", {2}, false)); // no kind 2 yet
    EXPECT_EQ(registry.register_mod_kind({"vosk.json", true}), 2u);
    EXPECT_TRUE(registry.register_mod_archive_extension("vsz", {2}, false));
    // A second registration is refused and does not overwrite the first: the kinds read back on
    // the next line are still {2}, not {0}.
    EXPECT_FALSE(registry.register_mod_archive_extension("vsz", {0}, true));
    EXPECT_EQ(registry.get_package_extensions().at(".vsz").kinds, std::vector<std::size_t>{2});

    registry.add_game_id("vareth");
    registry.add_game_id("other");
    // Adding a known game again changes nothing, so three calls give two games.
    registry.add_game_id("vareth");
    EXPECT_EQ(registry.game_count(), 2u);

    // With no mod opened, every lookup below answers with an empty or false value, or a null
    // pointer for the configuration, so callers need no check for an unknown id first.
    EXPECT_TRUE(registry.fetch_summaries_for_game("").empty());
    EXPECT_FALSE(registry.query_enabled("x"));
    EXPECT_EQ(registry.fetch_mod_config("x"), nullptr);
    EXPECT_TRUE(registry.fetch_config_schema("x").options.empty());
    EXPECT_TRUE(registry.fetch_thumbnail("x").empty());
    // Index 0 is already out of range here, and the answer is a default-built ConfigValue.
    EXPECT_EQ(registry.fetch_config_value(0, "o"), ConfigValue());
}

// One scan over a folder with every kind of entry: good zip and folder mods, non-mods, and
// packages that fail with each status a package can give.
TEST(ModRegistry, AScanOpensEveryPackageAndFolderAndReportsEachFailure) {
    TempApp temp("scan");
    LocalRegistry local(temp);
    ModRegistry& registry = local.registry;
    // The second field of the kind marks it as toggleable while a game runs. The id is kept in a
    // variable and later compared with the kinds found in "pack".
    const std::size_t texture_kind = registry.register_mod_kind({"vosk.json", true});
    ASSERT_TRUE(registry.register_mod_archive_extension("vsz", {texture_kind}, false));

    // Both thumbnail files are present on purpose: the check further down expects the DDS bytes,
    // so thumb.dds wins over thumb.png.
    temp.zip_mod("code.nzm", {{"mod.json", manifest("code")},
                              {"mod_syms.bin", "syms"},
                              {"mod_binary.bin", "bin"},
                              {"thumb.dds", "DDS"},
                              {"thumb.png", "PNG"}});
    // This one has no thumb.dds, so its thumbnail falls back to the PNG. Its id, "folder_mod",
    // differs from the folder's name, which lets the path lookup below show that it answers with
    // the id.
    temp.folder_mod(
        "folder",
        {{"mod.json", manifest("folder_mod", {{"custom_gamemode", true}})}, {"patch.bps", "BPS1"}, {"thumb.png", "PNG"}});
    // Just the last extension is taken off the name, so the scan prints "two.dots" for it.
    temp.zip_mod("two.dots.nzm", {{"mod.json", manifest("dots")}});
    temp.zip_mod("pack.vsz", {{"vosk.json", "{}"}, {"mod_syms.bin", "ignored: only the texture kind is looked for"}});
    // Extensions are compared with case, so this valid package is skipped as a non-mod and does
    // not appear among the failures.
    temp.zip_mod("UPPER.NZM", {{"mod.json", manifest("upper")}});
    // A name that is nothing but the extension counts as having none, as it does for
    // std::filesystem::path, so this entry is skipped too.
    temp.zip_mod(".nzm", {{"mod.json", manifest("hidden")}});
    write_file(temp.mods / "readme.txt", "not a mod");
    // A folder is always tried as a mod: without a manifest it is reported with status 5, while a
    // loose file with a foreign extension, like readme.txt, is merely skipped.
    temp.folder_mod("no_manifest", {{"readme.txt", "x"}});
    // The manifest has to lie at the root of the package under its exact lower-case name, so this
    // package and the next both give status 5, as if they had no manifest.
    temp.zip_mod("nested.nzm", {{"sub/mod.json", manifest("nested")}});
    temp.zip_mod("capital.nzm", {{"Mod.json", manifest("capital")}});
    write_file(temp.mods / "not_zip.nzm", "this is plain text, not an archive");
    temp.zip_mod("bad_json.nzm", {{"mod.json", "{\"id\": "}});
    temp.zip_mod("dup.nzm", {{"mod.json", manifest("code")}});
    temp.zip_mod("other_game.nzm", {{"mod.json", manifest("stray", {{"game_id", "other"}})}});
    temp.folder_mod("stray_again", {{"mod.json", manifest("stray")}});

    // The scan's messages go to standard output. The capture ends before the checks start, so that
    // the text of a failed check is not swallowed by it.
    testing::internal::CaptureStdout();
    auto failures = by_name(local.rescan());
    std::string out = testing::internal::GetCapturedStdout();

    // The four are "code", "folder_mod", "dots" and "pack".
    EXPECT_EQ(registry.opened_mod_count(), 4u);
    const auto expected_failures = std::map<std::string, std::pair<ModOpenStatus, std::string>>{
        {"no_manifest", {5, ""}},  {"nested.nzm", {5, ""}},
        {"capital.nzm", {5, ""}},  {"not_zip.nzm", {4, "not a zip archive (no end of central directory)"}},
        {"bad_json.nzm", {6, ""}}, {"dup.nzm", {16, "code"}},
        // Directory order decides which of the two "stray" mods fails with 17 and which with 16.
    };
    for (const auto& [name, want] : expected_failures) {
        // The lookup with [] on the next line would insert an empty entry for an absent name and
        // so upset the size compared below. This assertion stops the test first.
        ASSERT_TRUE(failures.contains(name)) << name;
        EXPECT_EQ(failures[name], want) << name;
    }
    const bool other_first = failures.contains("other_game.nzm") && failures["other_game.nzm"].first == 17;
    EXPECT_EQ(failures[other_first ? "other_game.nzm" : "stray_again"], std::make_pair(17, std::string("other")));
    EXPECT_EQ(failures[other_first ? "stray_again" : "other_game.nzm"], std::make_pair(16, std::string("stray")));
    EXPECT_EQ(failures.size(), expected_failures.size() + 2);

    EXPECT_NE(out.find("Skipping non-mod UPPER.NZM\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Skipping non-mod .nzm\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Skipping non-mod readme.txt\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Opening mod two.dots\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Opening mod folder\n"), std::string::npos) << out;

    auto code = registry.find_mod_index("code");
    ASSERT_TRUE(code);
    // The kinds come from the marker files found in the package: mod_syms.bin gives the code kind.
    EXPECT_EQ(registry.opened_mod(*code).kinds, std::vector<std::size_t>{0});
    EXPECT_EQ(registry.fetch_thumbnail("code"), (std::vector<std::uint8_t>{'D', 'D', 'S'}));
    // The code kind is not toggleable at runtime, so a mod that carries its marker is not either.
    EXPECT_FALSE(registry.opened_mod(*code).runtime_toggleable);
    // Starts as false so that the check after the read shows that read_file set it. The read also
    // shows that the mod's file handle still works after the scan has ended.
    bool exists = false;
    EXPECT_EQ(registry.opened_mod(*code).manifest.file_handle->read_file("mod_binary.bin", exists),
              (std::vector<std::uint8_t>{'b', 'i', 'n'}));
    EXPECT_TRUE(exists);

    auto folder = registry.find_mod_index("folder_mod");
    ASSERT_TRUE(folder);
    EXPECT_EQ(registry.opened_mod(*folder).kinds, std::vector<std::size_t>{1});
    EXPECT_EQ(registry.fetch_thumbnail("folder_mod"), (std::vector<std::uint8_t>{'P', 'N', 'G'}));
    EXPECT_EQ(registry.fetch_mod_id_for_path(temp.mods / "folder"), "folder_mod");
    // Paths are matched with case, and a path that belongs to no opened mod gives an empty id.
    EXPECT_EQ(registry.fetch_mod_id_for_path(temp.mods / "FOLDER"), "");

    // A package of an extension that needs no manifest opens with the default one.
    auto pack = registry.find_mod_index("pack");
    ASSERT_TRUE(pack);
    const ModManifestData& m = registry.opened_mod(*pack).manifest;
    // The name comes from the file name without its extension. The id does too, as the lookup of
    // "pack" above shows.
    EXPECT_EQ(m.display_name, "pack");
    EXPECT_EQ(m.authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(m.version, (zephro::Version{0, 0, 0, ""}));
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"vareth"});
    // The package also holds mod_syms.bin, but the list registered for "vsz" names the texture
    // kind alone, so the code kind is not added.
    EXPECT_EQ(registry.opened_mod(*pack).kinds, std::vector<std::size_t>{texture_kind});
    EXPECT_TRUE(registry.opened_mod(*pack).runtime_toggleable);
    EXPECT_TRUE(registry.fetch_thumbnail("pack").empty());

    EXPECT_TRUE(registry.find_mod_index("dots"));
    // Only "folder_mod" sets custom_gamemode. The second argument makes the count include mods
    // that are not enabled.
    EXPECT_EQ(registry.count_game_modes("vareth", true), 1u);
    EXPECT_EQ(registry.count_game_modes("nope", true), 0u);
}

TEST(ModRegistry, OpeningOneEntryGivesTheStatusesOfItsPath) {
    TempApp temp("open_path");
    LocalRegistry local(temp);
    // error_or({}) yields a default-built failure when the mod opened, so the status 0 expected
    // further down stands for success.
    EXPECT_EQ(local.registry.open_mod_at_path(temp.mods / "missing.nzm", {}, true).error_or({}).status, 1);
    // A device is neither a regular file nor a folder, which has its own status, apart from the 1
    // given for a path that does not exist.
    EXPECT_EQ(local.registry.open_mod_at_path("/dev/null", {}, true).error_or({}).status, 2);
    temp.folder_mod("nothing", {{"mod.json", manifest("nothing")}});
    EXPECT_EQ(local.registry.open_mod_at_path(temp.mods / "nothing", {}, true).error_or({}).status, 0);
    // A mod carrying no marker file opens with no kind and is runtime-toggleable.
    EXPECT_TRUE(local.registry.opened_mod(0).kinds.empty());
    EXPECT_TRUE(local.registry.opened_mod(0).runtime_toggleable);
}

// Packages built to attack the reader: each is refused with a status that says why, the other
// mods still open, and nothing appears outside the app folder.
TEST(ModRegistry, HostilePackagesAreRefusedCleanly) {
    TempApp temp("hostile");
    LocalRegistry local(temp);
    const std::string good = manifest("victim");
    // The manifest in this package and the next is valid. One entry name that climbs out or is
    // absolute is enough to refuse the whole archive, even though nobody asked for that entry.
    temp.raw_package("climb.nzm", {{{"name", "mod.json"}, {"text", good}}, {{"name", "../escape.txt"}, {"text", "x"}}});
    temp.raw_package("absolute.nzm", {{{"name", "mod.json"}, {"text", good}}, {{"name", "/tmp/escape.txt"}, {"text", "x"}}});
    // The directory claims 100 << 20 = 104857600 bytes for a short text. The claim alone gets the
    // entry refused as too large.
    temp.raw_package("lying_size.nzm", {{{"name", "mod.json"}, {"text", good}, {"usize", 100 << 20}}});
    // The opposite lie: 64 bytes are declared while the text is repeated 3 << 20 = 3145728 times.
    // The declared size passes the size limit, so the mismatch shows up while unpacking and is
    // reported as broken compressed data.
    temp.raw_package("bomb.nzm", {{{"name", "mod.json"}, {"text", "          "}, {"repeat", 3 << 20}, {"usize", 64}}});
    temp.raw_package("bad_crc.nzm", {{{"name", "mod.json"}, {"text", good}, {"crc", 1}}});
    temp.raw_package("cut_directory.nzm", {{{"name", "mod.json"}, {"text", good}}, {{"name", "mod_syms.bin"}, {"text", "s"}}},
                     true);
    // Here no size is falsified: the manifest really is several million bytes long and exceeds the
    // limit for it, so the JSON parser does not get to see it.
    temp.raw_package("huge.nzm", {{{"name", "mod.json"}, {"text", "[                "}, {"repeat", 300000}}});
    // "authors" has to be a list. A plain string fails with status 8, and the detail names the
    // field.
    temp.zip_mod("wrong_types.nzm", {{"mod.json", manifest("w", {{"authors", "me"}})}});
    // A mod's id becomes the name of its file under mod_config, so ids that would climb, name a
    // subfolder or start with a dot are refused while the manifest is read.
    temp.zip_mod("climbing_id.nzm", {{"mod.json", manifest("../../outside")}});
    temp.zip_mod("slash_id.nzm", {{"mod.json", manifest("a/b")}});
    temp.zip_mod("dots_id.nzm", {{"mod.json", manifest("..")}});
    temp.zip_mod("hidden_id.nzm", {{"mod.json", manifest(".hidden")}});
    // The two options share the id "o" but differ in type, so a stored value for "o" could not be
    // assigned to either. The detail gives the repeated id.
    temp.zip_mod("repeated_option.nzm",
                 {{"mod.json", manifest("repeated", {{"config_schema",
                                                      {{"options",
                                                        {{{"id", "o"}, {"name", "O"}, {"type", "Bool"}},
                                                         {{"id", "o"}, {"name", "O"}, {"type", "Number"}}}}}}})}});
    // A sound package among the broken ones shows that a refusal does not stop the scan.
    temp.zip_mod("fine.nzm", {{"mod.json", manifest("fine")}});

    // Status 4 refuses the archive as a whole. Status 3 means that one entry could not be read,
    // and its detail then starts with the entry's name.
    auto failures = by_name(local.rescan());
    struct Want {
        const char* file;
        ModOpenStatus status;
        std::string detail;
    } wants[] = {
        {"climb.nzm", 4, "an entry name leaves the archive's folder"},
        {"absolute.nzm", 4, "an entry name leaves the archive's folder"},
        {"lying_size.nzm", 3, "mod.json: the entry is too large"},
        {"bomb.nzm", 3, "mod.json: the entry's compressed data is broken"},
        {"bad_crc.nzm", 3, "mod.json: the entry fails its CRC-32 check"},
        {"cut_directory.nzm", 4, "the central directory is broken"},
        {"huge.nzm", 3, "mod.json: the entry is too large"},
        {"wrong_types.nzm", 8, "authors"},
        {"climbing_id.nzm", open_status::InvalidModId, "../../outside"},
        {"slash_id.nzm", open_status::InvalidModId, "a/b"},
        {"dots_id.nzm", open_status::InvalidModId, ".."},
        {"hidden_id.nzm", open_status::InvalidModId, ".hidden"},
        {"repeated_option.nzm", open_status::DuplicateOptionId, "o"},
    };
    for (const Want& want : wants) {
        ASSERT_TRUE(failures.contains(want.file)) << want.file;
        EXPECT_EQ(failures[want.file].first, want.status) << want.file << ": " << describe_open_status(failures[want.file].first);
        EXPECT_EQ(failures[want.file].second, want.detail) << want.file;
    }
    // The exact count rules out failures that the table does not list, such as one for "fine.nzm".
    EXPECT_EQ(failures.size(), std::size(wants));
    EXPECT_EQ(local.registry.opened_mod_count(), 1u);
    EXPECT_TRUE(local.registry.find_mod_index("fine"));

    // Only what the test made lies beside the app folder.
    for (const auto& entry : fs::directory_iterator(temp.root)) {
        // The id "../../outside" taken as a file name under app/mod_config would end up as
        // outside.json in this folder. The names let through are the app folder, the staging
        // folder and the writer's spec files.
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "app" || name == "staging" || name.ends_with(".spec.json")) << name;
    }
    EXPECT_FALSE(fs::exists(temp.app / "outside.json"));
}

// A texture pack whose database cannot be read (its marker is the content) is refused by the scan
// with the reason, not listed as good to load nothing: a bad checksum, broken Zstandard data, a
// declared size of 4 GiB, a broken local header. A kind that does not ask for it only looks for
// the marker.
TEST(ModRegistry, BrokenTexturePacksAreRefusedAtTheScanWithTheReason) {
    TempApp temp("broken_packs");
    LocalRegistry local(temp);
    ModKind texture;
    texture.marker_file = "vosk.json";
    texture.runtime_toggleable = true;
    // With this set, the scan reads the marker's content instead of just finding its name, so a
    // damaged database shows at the scan.
    texture.marker_read_at_scan = true;
    const std::size_t texture_kind = local.registry.register_mod_kind(texture);
    ASSERT_TRUE(local.registry.register_mod_archive_extension("vsz", {texture_kind}, false));
    // The two fields given leave marker_read_at_scan at its default, which is off, as the opening
    // of "lenient.lax" shows.
    const std::size_t lenient_kind = local.registry.register_mod_kind({"lenient.json", true});
    ASSERT_TRUE(local.registry.register_mod_archive_extension("lax", {lenient_kind}, false));
    const std::string database = "{\"textures\": []}";
    temp.raw_package("crc.vsz", {{{"name", "vosk.json"}, {"text", database}, {"crc", 1}}});
    // Method 93 is the zip format's number for Zstandard. The payload does not begin as a
    // Zstandard frame, so unpacking fails before any checksum is compared.
    temp.raw_package("zstd.vsz", {{{"name", "vosk.json"}, {"text", database}, {"method", 93}, {"payload", "not a frame"}}});
    // 0xFFFFFFFE is 4294967294, one below the value that a zip uses to announce a ZIP64 size, so
    // it is taken as a plain size and refused as too large.
    temp.raw_package("huge.vsz", {{{"name", "vosk.json"}, {"text", database}, {"usize", 0xFFFFFFFEu}}});
    // The central directory is intact, so the archive itself opens. The wrong signature is met
    // when the entry's data is looked up, which makes it a status 3 for this entry and not a
    // status 4.
    temp.raw_package("header.vsz", {{{"name", "vosk.json"}, {"text", database}, {"local_sig", 0x01020304}}});
    temp.raw_package("good.vsz", {{{"name", "vosk.json"}, {"text", database}}});
    // It has the same wrong checksum as "crc.vsz", yet it opens, because its kind does not have
    // the marker read.
    temp.raw_package("lenient.lax", {{{"name", "lenient.json"}, {"text", database}, {"crc", 1}}});

    auto failures = by_name(local.rescan());
    const std::map<std::string, std::pair<ModOpenStatus, std::string>> expected = {
        {"crc.vsz", {3, "vosk.json: the entry fails its CRC-32 check"}},
        {"zstd.vsz", {3, "vosk.json: the entry's compressed data is broken"}},
        {"huge.vsz", {3, "vosk.json: the entry is too large"}},
        {"header.vsz", {3, "vosk.json: the entry's local header is broken"}},
    };
    // Comparing the whole map also proves that "good" and "lenient" are not among the failures.
    EXPECT_EQ(failures, expected);
    EXPECT_TRUE(local.registry.find_mod_index("good"));
    EXPECT_TRUE(local.registry.find_mod_index("lenient"));
    EXPECT_EQ(local.registry.opened_mod_count(), 2u);
}

TEST(ModRegistry, AFolderModNeverReadsOutsideItsFolder) {
    TempApp temp("loose");
    // The file really exists where the first two names below lead: from app/mods/m two levels up
    // is app. An empty answer therefore comes from the refusal and not from an absent file.
    write_file(temp.app / "secret.txt", "secret");
    temp.folder_mod("m", {{"mod.json", manifest("m")}, {"sub/file.txt", "inside"}});
    // The constructor reports through this argument. Starting from -1 shows that it wrote the 0.
    ModOpenStatus status = -1;
    LooseModFileHandle handle(temp.mods / "m", status);
    ASSERT_EQ(status, 0);
    // Starts as true, so the false expected in the loop has to be written by read_file itself.
    bool exists = true;
    // The names cover a direct climb, a climb that first enters a real subfolder, an absolute
    // path, which would replace the mod's folder when joined to it, and a climb with backslashes.
    for (const char* name : {"../../secret.txt", "sub/../../../secret.txt", "/etc/hostname", "sub\\..\\..\\x"}) {
        EXPECT_TRUE(handle.read_file(name, exists).empty()) << name;
        EXPECT_FALSE(exists) << name;
        EXPECT_FALSE(handle.file_exists(name)) << name;
    }
    EXPECT_EQ(handle.read_file("sub/file.txt", exists), (std::vector<std::uint8_t>{'i', 'n', 's', 'i', 'd', 'e'}));
    EXPECT_TRUE(exists);
    EXPECT_FALSE(handle.file_exists("sub")); // a folder is not a file
}

// ---------------------------------------------------------------------------------------------
// Summaries and queries
// ---------------------------------------------------------------------------------------------

TEST(ModRegistry, SummariesFollowTheLoadOrderAndTheGame) {
    TempApp temp("summaries");
    LocalRegistry local(temp);
    local.registry.add_game_id("other");
    temp.folder_mod("a", {{"mod.json", manifest("a", {{"custom_gamemode", true}, {"enabled_by_default", false}})}});
    temp.folder_mod("b", {{"mod.json", manifest("b", {{"game_id", "other"}, {"custom_gamemode", true}})}});
    temp.folder_mod("c", {{"mod.json", manifest("c", {{"description", "d"}, {"dependencies", {"a:1.0.0"}}})}});
    // The list must be in place before the rescan, which reads it. It names all three mods, so the
    // order is fixed whatever order the folder is read in.
    write_file(temp.app / "mods.json", json{{"mod_order", {"c", "b", "a"}}}.dump());
    local.rescan();

    EXPECT_EQ(ids_of(local.registry.fetch_summaries_for_game("")), (std::vector<std::string>{"c", "b", "a"}));
    // Filtering by game drops "b" but keeps the relative order of the rest: c, b, a becomes c, a.
    EXPECT_EQ(ids_of(local.registry.fetch_summaries_for_game("vareth")), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(ids_of(local.registry.fetch_summaries_for_game("other")), (std::vector<std::string>{"b"}));
    EXPECT_TRUE(local.registry.fetch_summaries_for_game("unknown").empty());

    std::optional<ModSummary> c = local.registry.fetch_summary("c");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->display_name, "Mod c");
    EXPECT_EQ(c->description, "d");
    ASSERT_EQ(c->dependencies.size(), 1u);
    EXPECT_EQ(c->dependencies[0].id, "a");
    EXPECT_FALSE(local.registry.fetch_summary("zzz"));

    // "a" is listed in the stored order, so its enabled_by_default does not apply; but "c"
    // (listed, not enabled either) does not pull it in. Game modes count only enabled mods.
    EXPECT_EQ(local.registry.count_game_modes("vareth", true), 1u);
    // Counting enabled mods only gives 0: "a" is the game mode for this game, and it is still off.
    EXPECT_EQ(local.registry.count_game_modes("vareth", false), 0u);
    local.registry.set_mod_enabled("c", true, false);
    // Enabling "c" turns on "a" through its dependency, and a mod that is on in this way counts as
    // an enabled game mode, so the count goes from 0 to 1.
    EXPECT_TRUE(local.registry.query_enabled_by_dependent("a"));
    EXPECT_EQ(local.registry.count_game_modes("vareth", false), 1u);
    // An empty game id counts across games. "b" is also a game mode, but it is listed without
    // being enabled, so it is added only when disabled mods count too, which makes 2.
    EXPECT_EQ(local.registry.count_game_modes("", false), 1u);
    EXPECT_EQ(local.registry.count_game_modes("", true), 2u);
}

// ---------------------------------------------------------------------------------------------
// Enabling, dependencies, known issues
// ---------------------------------------------------------------------------------------------

// ============================================================================================
// [SECTION] Enabling, dependencies and load order
// ============================================================================================

struct CallbackLog {
    // Static because the registry takes plain functions that carry no state of their own. The log
    // is therefore shared by the tests and has to be cleared before each use.
    static inline std::vector<std::string> calls;
    static void enabled(ModRegistry&, OpenedMod& mod) { calls.push_back("+" + mod.manifest.mod_id); }
    static void disabled(ModRegistry&, OpenedMod& mod) { calls.push_back("-" + mod.manifest.mod_id); }
    static void reordered(ModRegistry&) { calls.push_back("reordered"); }
};

// "top" requires "mid" (at least 1.0.0) and "missing", which is not installed, and optionally
// "opt". "mid" and "other" both require "low". "tex" and "code" stand alone, one toggleable and
// one not. Each mod is off by default, so whatever is on in a test was turned on by that test.
struct EnablingFixture : ::testing::Test {
    EnablingFixture() : temp("enabling"), local(temp) {
        texture_kind = local.registry.register_mod_kind(
            {"vosk.json", true, CallbackLog::enabled, CallbackLog::disabled, CallbackLog::reordered});
        // Removes what an earlier test left in the shared log.
        CallbackLog::calls.clear();
        auto off = json{{"enabled_by_default", false}};
        // Merges the extra fields into a copy of "off", so a mod can add dependencies or a version
        // and still be disabled by default.
        auto with = [&](json extra) {
            json m = off;
            m.merge_patch(extra);
            return m;
        };
        temp.folder_mod("top", {{"mod.json", manifest("top", with({{"dependencies", {"mid:1.0.0", "missing"}},
                                                                   {"optional_dependencies", {"opt"}}}))}});
        temp.folder_mod("mid", {{"mod.json", manifest("mid", with({{"dependencies", {"low"}}, {"version", "1.5.0"}}))}});
        temp.folder_mod("low", {{"mod.json", manifest("low", off)}});
        temp.folder_mod("opt", {{"mod.json", manifest("opt", off)}});
        temp.folder_mod("other", {{"mod.json", manifest("other", with({{"dependencies", {"low"}}}))}});
        temp.folder_mod("tex", {{"mod.json", manifest("tex", off)}, {"vosk.json", "{}"}});
        temp.folder_mod("code", {{"mod.json", manifest("code", off)}, {"mod_syms.bin", "s"}});
        // The scan comes last, after the kind is registered and the folders exist, so that "tex"
        // is recognised by its marker.
        local.rescan();
    }
    std::set<std::string> dependency_enabled() const {
        std::set<std::string> ids;
        // "missing" is asked for although no such mod is installed, since a dependency can be
        // recorded for an id that was not opened.
        for (const char* id : {"top", "mid", "low", "opt", "other", "tex", "code", "missing"}) {
            if (local.registry.query_enabled_by_dependent(id)) {
                ids.insert(id);
            }
        }
        return ids;
    }
    // Members are built in the order of their declaration, and the registry is built from the
    // folder, so temp has to stand before local.
    TempApp temp;
    LocalRegistry local;
    std::size_t texture_kind = 0;
};

TEST_F(EnablingFixture, EnablingPullsInRequiredDependenciesTransitively) {
    ModRegistry& r = local.registry;
    r.set_mod_enabled("top", true, false);
    EXPECT_TRUE(r.query_enabled("top"));
    // "mid" is version 1.5.0 and meets the 1.0.0 asked for, and "low" follows through "mid".
    // "missing" is recorded too, while the optional "opt" is left alone.
    EXPECT_EQ(dependency_enabled(), (std::set<std::string>{"mid", "low", "missing"}));
    // query_enabled answers for mods turned on by themselves. Being on through a dependent is kept
    // apart and has its own query.
    EXPECT_FALSE(r.query_enabled("mid"));
    EXPECT_TRUE(CallbackLog::calls.empty()); // no game is running

    r.set_mod_enabled("other", true, false);
    // "low" now has two dependents. Turning "top" off releases "mid" and "missing", but "low"
    // stays on for "other" until that is turned off as well.
    r.set_mod_enabled("top", false, false);
    EXPECT_EQ(dependency_enabled(), (std::set<std::string>{"low"}));
    r.set_mod_enabled("other", false, false);
    EXPECT_TRUE(dependency_enabled().empty());

    // A mod that is on only through a dependent stays on when disabled by hand.
    r.set_mod_enabled("top", true, false);
    r.set_mod_enabled("mid", false, false);
    EXPECT_TRUE(r.query_enabled_by_dependent("mid"));
    // An id that is not opened is ignored and does not get recorded as enabled.
    r.set_mod_enabled("unknown", true, false);
    EXPECT_FALSE(r.query_enabled("unknown"));
}

TEST_F(EnablingFixture, DependencyStatusAnswersForDeclaredAndLoadedMods) {
    ModRegistry& r = local.registry;
    // The optional can be dereferenced without a check because the fixture has scanned these mods.
    const std::size_t top = *r.find_mod_index("top");
    // "low" is needed by "mid", not by "top" itself, and just the direct declarations of the mod
    // asked about count.
    EXPECT_EQ(r.query_dependency_status(top, "low"), DependencyStatus::NotDeclared);
    // Declared and installed is not enough: the status looks at the loaded mods, and no game has
    // loaded any yet.
    EXPECT_EQ(r.query_dependency_status(top, "mid"), DependencyStatus::NotLoaded);
    EXPECT_EQ(r.query_dependency_status(top, "opt"), DependencyStatus::NotLoaded);
    // Marks game 0 as running with these mods, after which the same questions get different
    // answers.
    r.set_loaded_mods(0, {"mid", "low", "opt", "top"});
    EXPECT_EQ(r.query_dependency_status(top, "mid"), DependencyStatus::Met);
    EXPECT_EQ(r.query_dependency_status(top, "opt"), DependencyStatus::Met); // declared without a version
    // Loading "low" does not change the answer, since the declaration is tested independently of
    // what is loaded.
    EXPECT_EQ(r.query_dependency_status(top, "low"), DependencyStatus::NotDeclared);
    EXPECT_EQ(r.query_dependency_status(*r.find_mod_index("mid"), "low"), DependencyStatus::Met);

    // A second registry is needed because none of the fixture's dependencies asks for a version
    // higher than the one installed. Here "a" wants 2.0.0 and "b" is 1.9.9.
    TempApp temp2("dependency_version");
    LocalRegistry low_version(temp2);
    temp2.folder_mod("a", {{"mod.json", manifest("a", {{"dependencies", {"b:2.0.0"}}})}});
    temp2.folder_mod("b", {{"mod.json", manifest("b", {{"version", "1.9.9"}})}});
    low_version.rescan();
    low_version.registry.set_loaded_mods(0, {"a", "b"});
    EXPECT_EQ(low_version.registry.query_dependency_status(*low_version.registry.find_mod_index("a"), "b"),
              DependencyStatus::VersionTooLow);
}

TEST_F(EnablingFixture, WhileAGameRunsOnlyToggleableModsOfThatGameChange) {
    ModRegistry& r = local.registry;
    // An empty list still means that game 0 is running. That is what blocks the code mod below and
    // lets the callbacks through.
    r.set_loaded_mods(0, {});
    CallbackLog::calls.clear();
    // The code kind cannot be toggled while a game runs, so the request is dropped without a
    // callback.
    r.set_mod_enabled("code", true, false);
    EXPECT_FALSE(r.query_enabled("code"));
    r.set_mod_enabled("tex", true, false);
    EXPECT_TRUE(r.query_enabled("tex"));
    // The callbacks report changes, not requests, so the log below holds a single "+tex".
    r.set_mod_enabled("tex", true, false); // already on: no second call
    r.set_mod_enabled("tex", false, false);
    EXPECT_EQ(CallbackLog::calls, (std::vector<std::string>{"+tex", "-tex"}));

    r.add_game_id("other");
    // Game 1 is the newly added "other". "tex" does not belong to it, so the request is dropped
    // although the mod's kind is toggleable.
    r.set_loaded_mods(1, {});
    r.set_mod_enabled("tex", true, false);
    EXPECT_FALSE(r.query_enabled("tex"));
}

TEST_F(EnablingFixture, KnownIssuesRefuseListedVersions) {
    ModRegistry& r = local.registry;
    // The entry holds a reason and the highest version it covers: 1.1.9 and 1.2.0 are refused,
    // 1.2.1 is not. A suffix such as "-rc" does not take 1.2.0 out of the range.
    r.add_known_issue("low", {2, {1, 2, 0, ""}});
    EXPECT_TRUE(r.query_known_bad("low", {1, 1, 9, ""}));
    EXPECT_TRUE(r.query_known_bad("low", {1, 2, 0, "-rc"}));
    EXPECT_FALSE(r.query_known_bad("low", {1, 2, 1, ""}));
    EXPECT_EQ(r.fetch_known_issue_reason("low"), 2);
    EXPECT_EQ(r.fetch_known_issue_reason("mid"), 0);
    // Every bit set, which is -1 as an int. Used in all three numbers it stands for every version,
    // so even 60000.0.0 is covered, which a plain comparison with -1 would not give.
    const int all = static_cast<int>(0xFFFFFFFFu);
    r.add_known_issue("opt", {3, {all, all, all, ""}});
    EXPECT_TRUE(r.query_known_bad("opt", {60000, 0, 0, ""}));
    // Reason 0 makes the entry ineffective, even with a range that covers every version. This also
    // leaves "mid" free to be enabled further down.
    r.add_known_issue("mid", {0, {all, all, all, ""}});
    EXPECT_FALSE(r.query_known_bad("mid", {0, 0, 0, ""}));

    // A listed mod can be neither enabled nor pulled in through the declared version.
    r.set_mod_enabled("opt", true, false);
    EXPECT_FALSE(r.query_enabled("opt"));
    r.set_mod_enabled("mid", true, false);
    EXPECT_FALSE(r.query_enabled_by_dependent("low")); // "low" declared without version: 0.0.0 is listed

    EXPECT_EQ(describe_known_issue(1), "This mod has already been integrated into the game");
    EXPECT_EQ(describe_known_issue(2), "This version of the mod is known to cause issues. Please update it");
    EXPECT_EQ(describe_known_issue(3), "This mod is known to cause issues. Please uninstall it");
    // Numbers without a text of their own, below as well as above the range 1 to 3, share the
    // fallback text.
    EXPECT_EQ(describe_known_issue(0), "Reason is unknown");
    EXPECT_EQ(describe_known_issue(4), "Reason is unknown");
}

// ---------------------------------------------------------------------------------------------
// Load order
// ---------------------------------------------------------------------------------------------

TEST(ModRegistry, MovingAModPlacesItBeforeTheCountedEntryAtThatPosition) {
    struct Case {
        const char* label;
        const char* game;
        const char* mod;
        // Counts only mods of the given game, or all mods when the game id is empty.
        std::uint64_t position;
        std::vector<std::string> order;
    } cases[] = {
        {"A to 2", "", "A", 2, {"B", "C", "A", "D"}},
        {"D to 0", "", "D", 0, {"D", "A", "B", "C"}},
        {"B to 9", "", "B", 9, {"A", "C", "D", "B"}},
        {"counting only the game's mods", "vareth", "D", 1, {"A", "B", "D", "C"}}, // B is for "other"
        {"unknown game counts nothing", "nope", "A", 0, {"B", "C", "D", "A"}},
        {"unknown mod changes nothing", "", "Z", 0, {"A", "B", "C", "D"}},
    };
    for (const Case& c : cases) {
        TempApp temp("order");
        LocalRegistry local(temp);
        local.registry.add_game_id("other");
        for (const char* id : {"A", "B", "C", "D"}) {
            json extra = std::string(id) == "B" ? json{{"game_id", "other"}} : json::object();
            temp.folder_mod(id, {{"mod.json", manifest(id, extra)}});
        }
        // Fixes the starting order, which would otherwise depend on how the folder is read.
        write_file(temp.app / "mods.json", json{{"mod_order", {"A", "B", "C", "D"}}}.dump());
        local.rescan();
        // The mod is taken out first, then put before the entry with that count. "A to 2" leaves
        // B, C, D, and entry 2 is D, giving B, C, A, D. For "vareth", D to 1 leaves A, B, C, where
        // A and C count, so D goes before C. When the count is not reached, as with position 9 or
        // an unknown game, the mod goes to the end.
        local.registry.move_mod_in_order(c.game, c.mod, c.position);
        EXPECT_EQ(local.order_ids(), c.order) << c.label;
        // Checks the reverse lookup as well: the position stored for each mod must agree with the
        // order just read, or the two views of the load order have drifted apart.
        for (std::size_t p = 0; p < c.order.size(); p++) {
            EXPECT_EQ(local.registry.fetch_load_position(*local.registry.find_mod_index(c.order[p])), p) << c.label;
        }
    }
}

// The reorder callback belongs to the kind of the moved mod. The code kind has none, so two moves
// give one call. No game has been started, so unlike the enable callbacks this one does not wait
// for a running game.
TEST_F(EnablingFixture, MovingATexturePackTellsItsKind) {
    local.registry.move_mod_in_order("", "tex", 0);
    local.registry.move_mod_in_order("", "code", 0);
    EXPECT_EQ(CallbackLog::calls, std::vector<std::string>{"reordered"});
}

// ---------------------------------------------------------------------------------------------
// "mods.json"
// ---------------------------------------------------------------------------------------------

// ============================================================================================
// [SECTION] The stored mod list
// ============================================================================================

struct ModListCase {
    // Names the case in the message of a failed check.
    const char* label;
    std::string file;                // the stored list; empty: no file
    std::string backup;              // the ".bak" copy; empty: none
    std::vector<std::string> listed; // the stored order as it applies (after the unlisted mods)
    // The mods that are on after the scan, in the order a, b, c in which the test asks for them.
    std::vector<std::string> enabled;
    std::string latest;
};

// The default applies only to mods that the stored order does not list. With the order b, a and
// "b" enabled, "b" is on, "a" is off because it is listed but not enabled, and "c" is on by
// default.
TEST(ModList, TheStoredListDecidesOrderAndEnabledMods) {
    // a and c are enabled by default, b is not.
    const ModListCase cases[] = {
        {"first start", "", "", {}, {"a", "c"}, ""},
        {"stored order b then a", R"({"mod_order": ["b", "a"], "enabled_mods": ["b"]})", "", {"b", "a"}, {"b", "c"}, ""},
        {"listed but not enabled stays off", R"({"mod_order": ["a"]})", "", {"a"}, {"c"}, ""},
        {"enabled list holding a number", R"({"enabled_mods": ["b", 3]})", "", {}, {"a", "c"}, ""},
        {"order holding a number", R"({"mod_order": ["c", 1], "enabled_mods": ["b"]})", "", {}, {"a", "b", "c"}, ""},
        {"unknown and repeated ids", R"({"mod_order": ["a", "zz", "c", "a"]})", "", {"c", "a"}, {}, ""},
        {"latest game mode", R"({"latest_game_mode": "gm"})", "", {}, {"a", "c"}, "gm"},
        {"latest game mode number", R"({"latest_game_mode": 4})", "", {}, {"a", "c"}, ""},
        {"array: backup not consulted", "[1]", R"({"enabled_mods": ["b"], "mod_order": ["c"]})", {}, {"a", "c"}, ""},
        {"broken: backup read", "{", R"({"enabled_mods": ["b"], "mod_order": ["c"]})", {"c"}, {"a", "b"}, ""},
    };
    // A list with an element that is no string is dropped as a whole, but the other fields still
    // count: the broken order in one case leaves "b" enabled. Of a repeated id the last place
    // holds, so a, zz, c, a becomes c, a. The backup is read when the file is not valid JSON;
    // "[1]" is valid, so its backup stays unread.
    for (const ModListCase& c : cases) {
        TempApp temp("modlist");
        LocalRegistry local(temp);
        temp.folder_mod("a", {{"mod.json", manifest("a")}});
        temp.folder_mod("b", {{"mod.json", manifest("b", {{"enabled_by_default", false}})}});
        temp.folder_mod("c", {{"mod.json", manifest("c")}});
        if (!c.file.empty()) {
            write_file(temp.app / "mods.json", c.file);
        }
        if (!c.backup.empty()) {
            write_file(temp.app / "mods.json.bak", c.backup);
        }
        // The stored list and its backup must be written before this, because the rescan reads
        // them.
        local.rescan();
        // Mods the stored order does not list come first, in scan (index) order.
        std::vector<std::string> want;
        // The expected order is built from the registry's own indexes, since the order in which
        // the folder is read is not fixed.
        for (std::size_t i = 0; i < local.registry.opened_mod_count(); i++) {
            const std::string& id = local.registry.opened_mod(i).manifest.mod_id;
            if (std::find(c.listed.begin(), c.listed.end(), id) == c.listed.end()) {
                want.push_back(id);
            }
        }
        want.insert(want.end(), c.listed.begin(), c.listed.end());
        EXPECT_EQ(local.order_ids(), want) << c.label;
        std::vector<std::string> enabled;
        for (const char* id : {"a", "b", "c"}) {
            if (local.registry.query_enabled(id)) {
                enabled.push_back(id);
            }
        }
        EXPECT_EQ(enabled, c.enabled) << c.label;
        EXPECT_EQ(local.registry.get_latest_game_mode(), c.latest) << c.label;
    }
}

TEST(ModList, WrittenListReadsBackTheSame) {
    TempApp temp("modlist_write");
    const path file = temp.app / "mods.json";
    // The enabled mods come before the order in the arguments. The order names "z", which is not
    // enabled, and it must come back in the given sequence, while the enabled ids are a set.
    ASSERT_TRUE(write_mod_list_file(file, "gm", {"x", "y"}, {"y", "z", "x"}));
    json written = json::parse(modtest::read_text(file));
    EXPECT_EQ(written, (json{{"enabled_mods", {"x", "y"}}, {"latest_game_mode", "gm"}, {"mod_order", {"y", "z", "x"}}}));
    EXPECT_NE(modtest::read_text(file).find("\n    \"enabled_mods\""), std::string::npos); // indented by 4
    // A value that must be replaced shows that the parser really fills in the game mode.
    std::string latest = "old";
    std::set<std::string> enabled;
    std::vector<std::string> order;
    ASSERT_TRUE(parse_mod_list_file(file, latest, enabled, order));
    EXPECT_EQ(latest, "gm");
    EXPECT_EQ(enabled, (std::set<std::string>{"x", "y"}));
    EXPECT_EQ(order, (std::vector<std::string>{"y", "z", "x"}));
    // A file that does not exist, with no backup beside it, makes the parser return false.
    EXPECT_FALSE(parse_mod_list_file(temp.app / "none.json", latest, enabled, order));

    std::vector<std::string> list{"keep"};
    // Something other than an array is refused before the list is touched, so the caller's old
    // content survives.
    EXPECT_FALSE(get_string_array(json::object(), list));
    EXPECT_EQ(list, std::vector<std::string>{"keep"});
    // json{"a", 1} is the array ["a", 1], not an object. The number makes the call fail, and the
    // list is left empty instead of holding the "a" already seen.
    EXPECT_FALSE(get_string_array(json{"a", 1}, list));
    EXPECT_TRUE(list.empty());
}

// ---------------------------------------------------------------------------------------------
// Stored mod configurations
// ---------------------------------------------------------------------------------------------

// ============================================================================================
// [SECTION] Mod configuration storage
// ============================================================================================

TEST(ModConfigStorage, StoredValuesLoadOnlyFromThisModsFile) {
    struct Case {
        const char* label;
        json stored;
        // Whether the stored values apply. If they do not, "level" keeps its first option, "Low",
        // which has the index 0.
        bool taken;
    } cases[] = {
        {"this mod's file", {{"mod_id", "cfg"}, {"storage", {{"level", "HIGH"}, {"speed", 2.5}, {"on", true}}}}, true},
        {"no versions needed", {{"mod_id", "cfg"}, {"storage", {{"level", "high"}}}}, true},
        {"another mod's id", {{"mod_id", "other"}, {"storage", {{"level", "high"}}}}, false},
        {"id not a string", {{"mod_id", 1}, {"storage", {{"level", "high"}}}}, false},
        {"storage not an object", {{"mod_id", "cfg"}, {"storage", {"high"}}}, false},
        {"no id", {{"storage", {{"level", "high"}}}}, false},
    };
    // "level" and "on" give no default, so they start at the first option and at false, as the
    // stored form at the end of the test shows.
    const json schema = {{"options",
                          {{{"id", "level"}, {"name", "L"}, {"type", "Enum"}, {"options", {"Low", "High"}}},
                           {{"id", "speed"}, {"name", "S"}, {"type", "Number"}, {"default", 1}},
                           {{"id", "on"}, {"name", "O"}, {"type", "Bool"}}}}};
    for (const Case& c : cases) {
        TempApp temp("config_storage");
        LocalRegistry local(temp);
        temp.folder_mod("cfg", {{"mod.json", manifest("cfg", {{"config_schema", schema}, {"version", "1.2.3"}})}});
        // The file is named after the mod's id and has to exist before the rescan that loads it.
        write_file(temp.app / "mod_config" / "cfg.json", c.stored.dump());
        local.rescan();
        const ConfigValue level = local.registry.fetch_config_value_by_id("cfg", "level");
        // An enum value is held as the index of its option, so "High" is 1. Stored names match
        // without regard to case, since both "HIGH" and "high" give 1.
        EXPECT_EQ(level, ConfigValue(std::uint32_t{c.taken ? 1u : 0u})) << c.label;
        EXPECT_EQ(local.registry.fetch_config_value_by_id("nope", "level"), ConfigValue()) << c.label;
    }
    // A second mod without a stored file shows the defaults and the form in which they are
    // written.
    TempApp temp("config_json");
    LocalRegistry local(temp);
    temp.folder_mod("cfg", {{"mod.json", manifest("cfg", {{"config_schema", schema}, {"version", "1.2.3"}})}});
    local.rescan();
    Config* config = local.registry.fetch_mod_config("cfg");
    ASSERT_NE(config, nullptr);
    // The path is built from the id, which is why an id has to be usable as a file name.
    EXPECT_EQ(config->get_file_path(), temp.app / "mod_config" / "cfg.json");
    json j = config->to_json();
    EXPECT_EQ(j["mod_id"], "cfg");
    EXPECT_EQ(j["mod_version"], "1.2.3");
    // The enum is written by its option's name and not by its index, so stored files do not depend
    // on the position of an option.
    EXPECT_EQ(j["storage"], (json{{"level", "Low"}, {"speed", 1.0}, {"on", false}}));
}

TEST(ModConfigStorage, AnIdThatIsNoFileNameIsRefused) {
    // The list covers path separators of both kinds, the names "." and "..", the empty id, a
    // colon, a control character and names that start with a dot.
    for (const char* id : {"../x", "a/b", "..", ".", "", "a\\b", "c:x", "tab\tid", ".name", ".a.b"}) {
        EXPECT_FALSE(is_safe_mod_id(id)) << id;
    }
    // The limit is 255 characters: 256 is refused here and 255 is accepted below. Dots, dashes and
    // underscores inside an id are allowed.
    EXPECT_FALSE(is_safe_mod_id(std::string(256, 'a')));
    EXPECT_TRUE(is_safe_mod_id("fine.mod-id_1"));
    EXPECT_TRUE(is_safe_mod_id(std::string(255, 'a')));
}

// ---------------------------------------------------------------------------------------------
// The process-wide registry through its free functions
// ---------------------------------------------------------------------------------------------

// Points the process-wide registry at a temporary app folder, as start-up does.
void use_process_registry(const TempApp& temp) {
    // The folder has to be set first, because the mods folder used from here on lies below it.
    zephro::set_app_folder_path(temp.app);
    {
        // The lock covers just the direct call on the registry and is released before
        // prepare_mod_folders, since the free functions do their own locking.
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id("vareth");
    }
    prepare_mod_folders();
}

// ============================================================================================
// [SECTION] The registry's free functions and the runtime's view
// ============================================================================================

TEST(ModRegistryFreeFunctions, RescanPrintsEachBrokenPackageAndKeepsTheRest) {
    TempApp temp("global");
    use_process_registry(temp);
    EXPECT_EQ(fetch_mods_folder(), temp.app / "mods");
    temp.folder_mod("good", {{"mod.json", manifest("good", {{"custom_gamemode", true}})}});
    for (const char* name : {"b1.nzm", "b2.nzm", "b3.nzm"}) {
        // The extension makes the scan open the file as a package, and the content then fails as
        // no zip archive.
        write_file(temp.mods / name, "junk");
    }
    testing::internal::CaptureStdout();
    rescan_mods();
    std::string out = testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    // Counts the messages by searching again from one character past the last match, so that each
    // broken package must have printed exactly one.
    for (std::size_t at = out.find("Error opening mod "); at != std::string::npos; at = out.find("Error opening mod ", at + 1)) {
        lines++;
    }
    EXPECT_EQ(lines, 3u) << out;
    EXPECT_NE(out.find(": Mod is an invalid zip file (not a zip archive"), std::string::npos) << out;

    EXPECT_EQ(ids_of(fetch_mod_summaries("")), std::vector<std::string>{"good"});
    EXPECT_TRUE(query_mod_enabled("good"));
    EXPECT_EQ(fetch_mod_order_position("good"), 0u);
    // An id that is not opened gives no_position instead of 0, which would be the position of the
    // first mod.
    EXPECT_EQ(fetch_mod_order_position("nope"), no_position);
    EXPECT_EQ(fetch_mod_path_for_id("good"), temp.mods / "good");
    EXPECT_EQ(fetch_mod_id_for_path(temp.mods / "good"), "good");
    EXPECT_EQ(fetch_mod_id(0), "good");
    // An index past the last mod gives an empty id rather than failing, and the configuration
    // value of index 1 below is likewise a default one.
    EXPECT_EQ(fetch_mod_id(1), "");
    EXPECT_EQ(fetch_mod_display_name(0), "Mod good");
    EXPECT_EQ(fetch_mod_version(0), (zephro::Version{1, 0, 0, ""}));
    EXPECT_EQ(fetch_mod_path(0), temp.mods / "good");
    EXPECT_EQ(count_game_modes("vareth", false), 1u);
    EXPECT_EQ(fetch_mod_config_value(1, "x"), ConfigValue());
    EXPECT_FALSE(query_mod_known_bad("good", {1, 0, 0, ""}));
    EXPECT_EQ(fetch_known_issue_reason("good"), 0);

    // Forgets the opened mods but leaves the folders on disk, so the lookups turn empty and the
    // rescan below finds "good" again.
    clear_mod_list();
    EXPECT_FALSE(query_mod_enabled("good"));
    EXPECT_EQ(fetch_mod_order_position("good"), no_position);
    EXPECT_TRUE(fetch_mod_summaries("").empty());
    EXPECT_EQ(fetch_mod_config("good"), nullptr);
    EXPECT_TRUE(fetch_mod_config_schema("good").options.empty());
    EXPECT_TRUE(fetch_mod_thumbnail("good").empty());
    rescan_mods();
    EXPECT_TRUE(query_mod_enabled("good"));
    // The registry is shared by the whole process, so it is left empty for the tests that follow.
    clear_mod_list();
}

// Every status a manifest can give, met by a rescan and printed with its text and detail.
TEST(ModRegistryFreeFunctions, EachManifestFailurePrintsItsTextAndDetail) {
    TempApp temp("global_statuses");
    use_process_registry(temp);
    // A valid option that the later ones refer to: "s18" fails because "C" is none of its values,
    // and "s19" because its condition lists no values at all.
    const json enum_ab = {{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", {"A", "B"}}};
    // Wraps a list of options into the config_schema object that a manifest expects.
    auto schema = [](json options) { return json{{"config_schema", {{"options", std::move(options)}}}}; };
    struct Case {
        // The number in the name is the status the folder must give, so "s12" has to fail with 12.
        const char* folder;
        // The complete text of mod.json, which need not be valid JSON or an object.
        std::string text;
        ModOpenStatus status;
        // What the message shows in parentheses: the field at fault, or the refused value itself
        // for a version, a dependency, an id or a game.
        std::string detail;
    } cases[] = {
        {"s06", "{", 6, ""},
        {"s07", "[]", 7, ""},
        {"s08", manifest("s08", {{"display_name", 1}}), 8, "display_name"},
        {"s09", manifest("s09", schema({{{"id", "x"}, {"type", "Bool"}}})), 9, "name"},
        {"s10", manifest("s10", schema({{{"id", "x"}, {"name", "X"}, {"type", "Boolean"}}})), 10, "type"},
        {"s11", manifest("s11", schema({json{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"default", "Q"}}})), 11, "default"},
        {"s12", manifest("s12", {{"version", "one"}}), 12, "one"},
        {"s13", manifest("s13", {{"minimum_zephro_version", "1.2"}}), 13, "1.2"},
        {"s14", manifest("s14", {{"dependencies", {"bad-id"}}}), 14, "bad-id"},
        {"s15", manifest("s15", {{"display_name", nullptr}}), 15, "display_name"},
        {"s16", manifest("good"), 16, "good"},
        {"s17", manifest("s17", {{"game_id", "elsewhere"}}), 17, "elsewhere"},
        {"s18",
         manifest("s18",
                  schema({enum_ab,
                          {{"id", "x"}, {"name", "X"}, {"type", "Bool"}, {"disabled_from", {{"id", "e"}, {"matches", {"C"}}}}}})),
         18, "disabled_from"},
        {"s19",
         manifest("s19", schema({enum_ab, {{"id", "x"}, {"name", "X"}, {"type", "Bool"}, {"hidden_from", {{"id", "e"}}}}})), 19,
         "hidden_from"},
        {"s20", manifest("s20", schema({{{"id", "e"}, {"name", "E"}, {"type", "Enum"}, {"options", {"ab", "AB"}}}})), 20,
         "options"},
    };
    // Two folders carry the id "good"; directory order decides which one comes second and fails.
    temp.folder_mod("s00_good", {{"mod.json", manifest("good")}});
    for (const Case& c : cases) {
        temp.folder_mod(c.folder, {{"mod.json", c.text}});
    }
    testing::internal::CaptureStdout();
    rescan_mods();
    std::string out = testing::internal::GetCapturedStdout();
    const std::string good_path = (temp.mods / "s00_good").string();
    // The colon ends the path in the message, so a longer path that starts the same way does not
    // match.
    const bool good_failed = out.find("Error opening mod " + good_path + ":") != std::string::npos;
    for (const Case& c : cases) {
        std::string folder = c.folder;
        // Of the two folders with the id "good" the first one met opens and the second fails, so
        // the line to look for moves to "s00_good" if that one came second.
        if (c.status == 16 && good_failed) {
            folder = "s00_good";
        }
        // The line has to match completely, including the parentheses, which are printed even when
        // the detail is empty.
        std::string line = "Error opening mod " + (temp.mods / folder).string() + ": " + describe_open_status(c.status) + " (" +
                           c.detail + ")\n";
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    }
    clear_mod_list();
}

} // namespace

namespace {

// The runtime reaches the registry only through the services record the mod system installs;
// each service takes the registry's lock itself.
TEST(ModRuntimeServices, TheRuntimeSeesTheRegistryThroughItsServiceRecord) {
    TempApp temp("services");
    zephro::set_app_folder_path(temp.app);
    zephro::GameDescription before;
    before.game_id = "vareth.before";
    before.display_name = "Registered before the services";
    before.mod_game_id = "vareth";
    // The list of games is shared by the process, so it is emptied before the test registers its
    // own.
    zephro::testing::reset_game_registry();
    // Registered before the services are installed, while the second game is registered
    // afterwards. The registry must know both, so installing has to pick up earlier games and
    // registration has to pass on later ones.
    ASSERT_TRUE(zephro::register_game(before));
    temp.folder_mod("mode", {{"mod.json", manifest("mode", {{"custom_gamemode", true}, {"display_name", "A Mode"}})},
                             {"mod_syms.bin", "syms"}});
    temp.folder_mod("coder", {{"mod.json", manifest("coder")}, {"mod_syms.bin", "syms"}, {"mod_binary.bin", "bin"}});
    temp.folder_mod("patcher", {{"mod.json", manifest("patcher")}, {"patch.bps", "BPS1"}});
    temp.folder_mod("native", {{"mod.json", manifest("native", {{"native_libraries", {{"libnative", {"f"}}}}})}});
    temp.folder_mod("plain", {{"mod.json", manifest("plain")}});
    // Disabled by default, so the load at the end does not take it up.
    temp.folder_mod("off", {{"mod.json", manifest("off", {{"enabled_by_default", false}})}, {"mod_syms.bin", "syms"}});
    install_runtime_services();
    zephro::GameDescription after = before;
    after.game_id = "other.after";
    after.mod_game_id = "other";
    ASSERT_TRUE(zephro::register_game(after));
    {
        std::lock_guard lock(mod_registry_mutex);
        EXPECT_TRUE(mod_registry->is_registered_game("vareth"));
        EXPECT_TRUE(mod_registry->is_registered_game("other"));
    }
    const zephro::ModServices& services = zephro::mod_services();
    // The record holds plain callables that stay empty until they are installed, so this is
    // checked before the first one is called.
    ASSERT_NE(services.prepare_mod_folders, nullptr);
    // The folders are prepared before the rescan, as in use_process_registry.
    services.prepare_mod_folders();
    services.rescan_mods();

    auto summaries = services.summaries_for_game("vareth");
    // Searched by id because the position of a mod depends on how the folder is read.
    auto mode = std::find_if(summaries.begin(), summaries.end(), [](const auto& s) { return s.mod_id == "mode"; });
    ASSERT_NE(mode, summaries.end());
    EXPECT_EQ(mode->display_name, "A Mode");
    EXPECT_TRUE(mode->custom_gamemode);
    EXPECT_EQ(services.mod_display_name("mode"), std::optional<std::string>("A Mode"));
    // An unknown id gives no value, which the caller can tell apart from an empty name.
    EXPECT_EQ(services.mod_display_name("missing"), std::nullopt);
    EXPECT_TRUE(services.mod_enabled("mode"));
    EXPECT_FALSE(services.mod_enabled("missing"));
    services.set_latest_game_mode("mode");
    {
        std::lock_guard lock(mod_registry_mutex);
        EXPECT_EQ(mod_registry->get_latest_game_mode(), "mode");
    }
    // Game start loads mod code, and start registers the mod API exports.
    EXPECT_NE(services.load_mods_for_game, nullptr);
    EXPECT_NE(services.register_exports, nullptr);
    // The enabled ROM patch mod's patch is no BPS patch: the game start reports it, loads
    // nothing and leaves no game loaded.
    zephro::Version version;
    ASSERT_TRUE(zephro::Version::from_string("1.0.0", version));
    // Sets the version of the running project before the load, as a real start has to do.
    zephro::set_project_version(version);
    // A value other than 0, so that the check at the end shows that the failed load wrote the 0
    // itself.
    std::uint32_t size = 0x1234;
    const std::vector<zephro::ModLoadFailure> failures = services.load_mods_for_game(before, "", nullptr, 0x81000000u, size);
    // "mode" and "coder" are enabled too, and their symbol files are just placeholder text, yet
    // only "patcher" is reported. The load therefore ends at the ROM patch before it gets to mod
    // code.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].mod_id, "patcher");
    EXPECT_EQ(failures[0].status_text, "Invalid ROM patch");
    EXPECT_EQ(failures[0].detail, "");
    {
        std::lock_guard lock(mod_registry_mutex);
        // The value -1 means that no game is loaded. Had the failed start left a game index here,
        // toggling mods would behave as if that game were running.
        EXPECT_EQ(mod_registry->get_loaded_game(), -1);
    }
    EXPECT_EQ(size, 0u);
}

} // namespace
