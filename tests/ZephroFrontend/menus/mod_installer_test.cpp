// The mod installer over fixtures made at test time by python3's zipfile and the `zip` tool
// (tests/ZephroFrontend/menus/make_install_fixtures.py): each row's messages in order and its records' fields,
// staged and committed files compared with `cmp` against the candidate or `unzip -p` of the
// entry, and after commit or discard exactly the expected files in the mods folder. Hostile
// archives check that nothing lands outside the mods folder and that no link is made or followed.
#include "zephromenus/mod_installer.h"

#include "zephro/game.h"
#include "zephro/mods/mod_registry.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using zephroui::ModInstallRecord;
using zephroui::ModInstallResult;

// Handed to the fixture script and carried in the names of hostile entries, so that
// HostileArchives can search the disk for anything such an entry left behind. A file or folder the
// tests themselves make must not have it in its name, or that search would report it.
constexpr const char* kMarker = "zqmarker";
const std::string kLibraryMessage =
    "The provided mod(s) must be installed without extracting the ZIP file(s). Please install the mod ZIP file(s) "
    "directly.";

// These four paths are set in SetUpTestSuite and stay the same for the whole suite; each test
// empties the mods folder, while the fixtures and the outside folder live until the suite ends.
fs::path root;     // scratch folder of this run
fs::path fixtures; // the made fixtures
fs::path mods;     // the app folder's mods folder
fs::path outside;  // a folder beside the mods folder that links point into

// Returns the wait status of the shell, which is 0 just when the command ran and exited with 0;
// that is the value the checks compare with.
int sh(const std::string& command) { return std::system(command.c_str()); }

// Single quotes keep spaces and other shell characters in a path literal. The path must not hold a
// single quote itself.
std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Every file, folder and link below the mods folder, relative, links and folders marked.
std::set<std::string> listing() {
    // The iterator does not descend into links to folders, so files in the outside folder never
    // show up here. The link test comes before the folder test because the latter follows links:
    // "linkdir" pointing to a folder is listed as "linkdir@", not as "linkdir/".
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(mods); it != fs::recursive_directory_iterator(); ++it) {
        std::string name = it->path().lexically_relative(mods).string();
        if (it->is_symlink())
            name += "@";
        else if (it->is_directory())
            name += "/";
        out.insert(name);
    }
    return out;
}

// Deleting the tree removes planted links themselves and not what they point to, so the outside
// folder keeps its files from one test to the next.
void reset_mods() {
    fs::remove_all(mods);
    fs::create_directories(mods);
}

// Compares `file` with the candidate ("Tool.nzm") or an archive entry ("two.zip:a.nzm").
void expect_content(const fs::path& file, const std::string& source) {
    // For "two.zip:a.nzm" the colon is at 7, so the archive is "two.zip" and the entry "a.nzm";
    // the entry is unpacked into entry.bin, which each such call overwrites. Without a colon the
    // fixture itself is the reference.
    const std::size_t colon = source.find(':');
    std::string reference = (fixtures / source).string();
    if (colon != std::string::npos) {
        reference = (root / "entry.bin").string();
        // A failed unpacking ends this helper alone, before a comparison with a partial reference;
        // the calling row goes on.
        ASSERT_EQ(
            sh("unzip -p " + quote(fixtures / source.substr(0, colon)) + " '" + source.substr(colon + 1) + "' > " + reference),
            0);
    }
    EXPECT_EQ(sh("cmp -s " + quote(file) + " '" + reference + "'"), 0) << file << " differs from " << source;
}

// A major number of -1 marks a record without a version, as the rows expect for texture packs
// found inside an archive.
std::string version_text(const zephro::Version& v) { return v.major == -1 ? "unset" : v.to_string(); }

struct Expected {
    std::string id, name, version, path; // path relative to the mods folder
    std::vector<std::string> libraries;
    bool replaces = false;
    std::string source; // what the staged package holds (empty: not compared)
    // Entry k is the content expected for libraries[k], so this list may be shorter than libraries
    // but not longer. Left empty, the libraries' contents are not compared.
    std::vector<std::string> library_sources;
};

struct Row {
    const char* what;
    // The order matters, and a name may appear twice to drop the same file twice.
    std::vector<std::string> candidates; // below the fixtures folder
    std::vector<std::string> messages;   // "$F" stands for the fixtures folder
    std::vector<Expected> records;
    // Made in this order, after the mods folder was emptied. Files get a known text that differs
    // from the packages, and a file in a subfolder needs the "name/" entry before it.
    std::vector<std::string> before; // files (or "name/" folders) made in the mods folder first
};

std::list<fs::path> candidates_of(const Row& row) {
    std::list<fs::path> out;
    for (const std::string& c : row.candidates)
        out.push_back(fixtures / c);
    return out;
}

void make_before(const std::vector<std::string>& before) {
    for (const std::string& b : before) {
        // Reads the last character, so an entry must not be empty.
        if (b.back() == '/')
            fs::create_directories(mods / b);
        else
            std::ofstream(mods / b) << "old contents of " << b;
    }
}

std::string expand(std::string text) {
    // Replaces the first "$F" only, so a message can name the fixtures folder once. It is needed
    // because the folder's path holds the process id and is not known when the tables are written.
    const std::size_t at = text.find("$F");
    if (at != std::string::npos)
        text.replace(at, 2, fixtures.string());
    return text;
}

// Runs a row: install, then the staged files, then commit (or discard) and the final files.
void run_row(const Row& row, bool commit) {
    SCOPED_TRACE(row.what);
    reset_mods();
    make_before(row.before);
    // Taken after the row's own files were made, so the sets below start from what the installer
    // found there.
    const std::set<std::string> initial = listing();
    ModInstallResult result;
    zephroui::install_mods(candidates_of(row), result);

    std::vector<std::string> messages;
    for (const std::string& m : row.messages)
        messages.push_back(expand(m));
    EXPECT_EQ(result.messages, messages);
    // Ends the row on a mismatch, since the loop below indexes both lists with the same i.
    ASSERT_EQ(result.records.size(), row.records.size());
    // Three predictions grow from the starting files. With "Pack2.vsz.new" there at first and a
    // record for "Pack2.vsz", staged stays {"Pack2.vsz.new"}, finals becomes {"Pack2.vsz"} and
    // discarded becomes empty. A row without records leaves all three equal to the start, so a
    // refused install must change nothing.
    std::set<std::string> staged = initial;
    std::set<std::string> finals = initial;
    std::set<std::string> discarded = initial; // a stale staged file is replaced, then deleted
    for (std::size_t i = 0; i < row.records.size(); i++) {
        const Expected& e = row.records[i];
        const ModInstallRecord& r = result.records[i];
        EXPECT_EQ(r.mod_id, e.id);
        EXPECT_EQ(r.display_name, e.name);
        EXPECT_EQ(version_text(r.version), e.version);
        EXPECT_EQ(r.path, mods / e.path);
        std::vector<fs::path> libraries;
        for (const std::string& l : e.libraries)
            libraries.push_back(mods / l);
        EXPECT_EQ(r.library_paths, libraries);
        EXPECT_EQ(r.replaces_existing, e.replaces);
        staged.insert(e.path + ".new");
        finals.insert(e.path);
        finals.erase(e.path + ".new");
        discarded.erase(e.path + ".new");
        for (const std::string& l : e.libraries) {
            staged.insert(l + ".new");
            finals.insert(l);
            finals.erase(l + ".new");
            discarded.erase(l + ".new");
        }
        // At this point the package is still under its ".new" name; the same content is compared
        // again under the final name after the commit.
        if (!e.source.empty())
            expect_content(mods / (e.path + ".new"), e.source);
        for (std::size_t k = 0; k < e.library_sources.size(); k++)
            expect_content(mods / (e.libraries[k] + ".new"), e.library_sources[k]);
    }
    // Compares the whole folder rather than the expected names alone, so an extra file, a stray
    // folder or an early rename fails too.
    EXPECT_EQ(listing(), staged) << "staged files";

    // Filled beforehand to show that commit and discard replace the list they are given: the
    // checks for an empty list fail if "stale" is still in it.
    std::vector<std::string> errors{"stale"};
    if (commit) {
        result.commit(errors);
        // The streamed text is evaluated only when the check fails, and then the list has a first
        // element.
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(listing(), finals) << "after commit";
        for (const Expected& e : row.records) {
            if (!e.source.empty())
                expect_content(mods / e.path, e.source);
            for (std::size_t k = 0; k < e.library_sources.size(); k++)
                expect_content(mods / e.libraries[k], e.library_sources[k]);
        }
    } else {
        // Discarding removes the staged files and leaves the final names as they were, including a
        // file that a commit would have replaced.
        result.discard(errors);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(listing(), discarded) << "after discard";
    }
}

class Installer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps parallel runs apart, and the removal clears a folder left by an
        // earlier process with the same id.
        root = fs::temp_directory_path() / ("zephro_installer_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fixtures = root / "fixtures";
        outside = root / "outside";
        fs::create_directories(outside);
        fs::create_directories(fixtures / "a_folder");
        const std::string script = std::string(ZEPHRO_SOURCE_DIR) + "/tests/ZephroFrontend/menus/make_install_fixtures.py";
        ASSERT_EQ(sh("python3 '" + script + "' " + quote(fixtures) + " " + kMarker), 0);
        // Has to come before the mods folder is fetched on the next line, because that folder
        // belongs to the app folder set here.
        zephro::set_app_folder_path(root / "app");
        mods = zephro::mods::fetch_mods_folder();
        // The registry is shared state of the runtime, so its mutex is held while the known issue
        // is added.
        std::lock_guard lock(zephro::mods::mod_registry_mutex);
        zephro::mods::mod_registry->add_known_issue("knownbad", {2, zephro::Version{1, 5, 0, {}}});
    }
    static void TearDownTestSuite() { fs::remove_all(root); }
    // HostileArchives lowers the limits; resetting them here keeps them from the next test even if
    // an assertion ended that one early.
    void TearDown() override { zephroui::set_mod_install_limits({}); }
};

TEST_F(Installer, RowsOfCandidates) {
    // Refusals with this ending name the candidate by its full path, hence the "$F/" in front,
    // while the other messages give the file name alone.
    const std::string nomod = " is not a mod.";
    // The columns are label, candidates, messages, records and files made first. Messages and
    // records are independent: dropping "Tool.nzm" twice gives one record for the first and one
    // message for the second, whose staged name is already taken. In "two.zip" the library x.so
    // belongs to the first .nzm, so "a" lists it and "b" has none, and an existing x.so marks "a"
    // alone as replacing something.
    const Row rows[] = {
        {"nothing", {}, {}, {}, {}},
        {"a library among the candidates", {"Tool.nzm", "x.so"}, {kLibraryMessage}, {}, {}},
        {"a folder", {"a_folder"}, {"a_folder is not a valid zip or mod."}, {}, {}},
        {"not a zip", {"plain.txt"}, {"plain.txt is not a valid zip or mod."}, {}, {}},
        {"a mod package", {"Tool.nzm"}, {}, {{"tool", "Tool", "1.1.0", "Tool.nzm", {}, false, "Tool.nzm"}}, {}},
        {"a version with a suffix", {"Beta.nzm"}, {}, {{"beta", "Beta", "1.2.3-beta", "Beta.nzm", {}, false, "Beta.nzm"}}, {}},
        {"an existing final file", {"Tool.nzm"}, {}, {{"tool", "Tool", "1.1.0", "Tool.nzm", {}, true, "Tool.nzm"}}, {"Tool.nzm"}},
        {"a texture pack by its marker", {"Pack.vsz"}, {}, {{"Pack", "Pack", "0.0.0", "Pack.vsz", {}, false, "Pack.vsz"}}, {}},
        {"a texture pack whose database is damaged",
         {"BrokenPack.vsz"},
         {"Ignoring BrokenPack.vsz for installation. Its vosk.json cannot be read: the entry fails its CRC-32 check."},
         {},
         {}},
        {"a texture pack inside an archive",
         {"inzip.zip"},
         {},
         {{"Pack2", "Pack2", "unset", "Pack2.vsz", {}, false, "inzip.zip:Pack2.vsz"}},
         {}},
        {"a manifest that does not parse", {"BadManifest.vsz"}, {"$F/BadManifest.vsz" + nomod}, {}, {}},
        {"an upper-case manifest", {"Upper.nzm"}, {"$F/Upper.nzm" + nomod}, {}, {}},
        {"an upper-case extension", {"Caps.NZM"}, {"No mods found in Caps.NZM."}, {}, {}},
        {"a known issue",
         {"known.nzm"},
         {"Ignoring known.nzm for installation. This version of the mod is known to cause issues. Please update it"},
         {},
         {}},
        {"a package with its library",
         {"offline.zip"},
         {},
         {{"offline",
           "Offline",
           "2.0.0",
           "lib.offline.nzm",
           {"lib.so"},
           false,
           "offline.zip:lib.offline.nzm",
           {"offline.zip:lib.so"}}},
         {}},
        {"the library goes with the first .nzm",
         {"two.zip"},
         {},
         {{"tex", "tex", "unset", "tex.vsz", {}, false, "two.zip:tex.vsz"},
          {"a", "A", "1.0.0", "a.nzm", {"x.so"}, false, "two.zip:a.nzm", {"two.zip:x.so"}},
          {"b", "B", "1.0.0", "b.nzm", {}, false, "two.zip:b.nzm"}},
         {}},
        {"an existing library marks its owner",
         {"two.zip"},
         {},
         {{"tex", "tex", "unset", "tex.vsz", {}, false, ""},
          {"a", "A", "1.0.0", "a.nzm", {"x.so"}, true, ""},
          {"b", "B", "1.0.0", "b.nzm", {}, false, ""}},
         {"x.so"}},
        {"libraries only", {"libsonly.zip"}, {"No mods found in libsonly.zip."}, {}, {}},
        {"a folder entry without its folder",
         {"folder.zip"},
         {"Unable to write to mod directory.", "Ignoring 1 entry in folder.zip whose name reaches outside the mods folder: "
                                               "../climb_zqmarker.nzm (a \".\" or \"..\" part)."},
         {},
         {}},
        {"a folder entry with its folder",
         {"folder.zip"},
         {"Ignoring 1 entry in folder.zip whose name reaches outside the mods folder: ../climb_zqmarker.nzm (a \".\" or \"..\" "
          "part)."},
         {{"in", "In", "1.0.0", "sub/in.nzm", {}, false, "folder.zip:sub/in.nzm"}},
         {"sub/"}},
        {"an entry that is not a zip", {"badinner.zip"}, {"Invalid mod (broken.nzm) in badinner.zip."}, {}, {}},
        {"a stale staged file of a candidate",
         {"Tool.nzm"},
         {"Unable to install Tool.nzm to mod directory."},
         {},
         {"Tool.nzm.new"}},
        {"a stale staged file of an entry",
         {"inzip.zip"},
         {},
         {{"Pack2", "Pack2", "unset", "Pack2.vsz", {}, false, "inzip.zip:Pack2.vsz"}},
         {"Pack2.vsz.new"}},
        {"archives made by the zip tool",
         {"zipped_by_tool.zip"},
         {},
         {{"zipped", "Zipped", "0.9.0", "toolmade.nzm", {}, false, "zipped_by_tool.zip:toolmade.nzm"}},
         {}},
        {"a stored entry", {"stored.zip"}, {}, {{"stored", "Stored", "3.0.0", "st.nzm", {}, false, "stored.zip:st.nzm"}}, {}},
        {"a refusal does not stop the others",
         {"plain.txt", "Tool.nzm", "Upper.nzm"},
         {"plain.txt is not a valid zip or mod.", "$F/Upper.nzm" + nomod},
         {{"tool", "Tool", "1.1.0", "Tool.nzm", {}, false, "Tool.nzm"}},
         {}},
        {"the same final name twice in one drop",
         {"Tool.nzm", "Tool.nzm"},
         {"Unable to install Tool.nzm to mod directory."},
         {{"tool", "Tool", "1.1.0", "Tool.nzm", {}, false, "Tool.nzm"}},
         {}},
    };
    for (const Row& row : rows) {
        // A stale staged file stays what it was; the rows that have one end with discard.
        const bool stale = !row.before.empty() && row.before.front().ends_with(".new") && row.records.empty();
        // Each row runs twice from an emptied folder, first to commit and then to discard. Only
        // the row with "Tool.nzm.new" beforehand and no records counts as stale, and it discards
        // both times; the one with "Pack2.vsz.new" has a record and does commit.
        run_row(row, !stale);
        run_row(row, false);
    }
}

// A swap that cannot happen is reported, and what stood under the final name stays.
TEST_F(Installer, CommitFailures) {
    // Shared by the three blocks on purpose: each expects exactly one message, so a commit that
    // appended to the list would fail from the second block on.
    std::vector<std::string> errors;
    {
        SCOPED_TRACE("a non-empty folder under the final name");
        reset_mods();
        // A file cannot be renamed over a folder that has something in it. The record still says
        // it replaces something, and the final listing shows that the folder kept its content and
        // the staged file was removed.
        fs::create_directories(mods / "Tool.nzm");
        std::ofstream(mods / "Tool.nzm" / "mod.json") << "{}";
        ModInstallResult result;
        zephroui::install_mods({fixtures / "Tool.nzm"}, result);
        ASSERT_EQ(result.records.size(), 1u);
        EXPECT_TRUE(result.records[0].replaces_existing);
        result.commit(errors);
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename Tool.nzm."});
        EXPECT_EQ(listing(), (std::set<std::string>{"Tool.nzm/", "Tool.nzm/mod.json"}));
    }
    {
        SCOPED_TRACE("the staged file is gone: the old file comes back");
        reset_mods();
        std::ofstream(mods / "Tool.nzm") << "old";
        ModInstallResult result;
        zephroui::install_mods({fixtures / "Tool.nzm"}, result);
        // Takes the staged file away between install and commit, so the new file cannot be moved
        // into place. The listing then has to show "Tool.nzm" alone, without a leftover under any
        // other name.
        fs::remove(mods / "Tool.nzm.new");
        result.commit(errors);
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename Tool.nzm."});
        EXPECT_EQ(listing(), (std::set<std::string>{"Tool.nzm"}));
        std::ifstream in(mods / "Tool.nzm");
        std::string text;
        in >> text;
        EXPECT_EQ(text, "old");
    }
    {
        SCOPED_TRACE("a link under the final name is not replaced");
        reset_mods();
        // Stays in the outside folder after this test, and HostileArchives counts it among the
        // files there.
        std::ofstream(outside / "target") << "outside";
        fs::create_symlink(outside / "target", mods / "Tool.nzm");
        ModInstallResult result;
        zephroui::install_mods({fixtures / "Tool.nzm"}, result);
        result.commit(errors);
        EXPECT_EQ(errors, std::vector<std::string>{"Unable to rename Tool.nzm."});
        EXPECT_EQ(listing(), (std::set<std::string>{"Tool.nzm@"}));
        // Matches the whole line, so the check fails if the package was written through the link.
        EXPECT_EQ(sh("grep -qx outside " + quote(outside / "target")), 0);
    }
}

// Hostile archives: nothing outside the mods folder, no link made or followed, nothing staged
// after a refusal, memory bounded.
// Progress follows the bytes written: from 0 to the candidate's size for a package copied as it
// is, to the declared entry sizes for an archive, candidate by candidate; a callback that asks to
// stop ends the installation with nothing left behind.
TEST_F(Installer, ProgressFollowsTheBytesWrittenAndStopsOnRequest) {
    reset_mods();
    const fs::path big = root / "progress" / "big.nzm", archive = root / "progress" / "big.zip";
    fs::create_directories(big.parent_path());
    // The payload is 40<<20, that is 41,943,040 random bytes, and both zips store without
    // compression. The entry "big.nzm" in the archive therefore declares the same size as the
    // package on disk, and one value of size serves as the expected total for both.
    const std::string script = "import json,os,sys,zipfile\n"
                               "m=json.dumps({'game_id':'vare','id':'big','display_name':'Big','authors':['A'],'version':'1.0.0',"
                               "'minimum_zephro_version':'0.1.0'})\n"
                               "with zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_STORED) as z:\n"
                               " z.writestr('mod.json',m); z.writestr('payload.bin',os.urandom(40<<20))\n"
                               "with zipfile.ZipFile(sys.argv[2],'w',zipfile.ZIP_STORED) as z: z.write(sys.argv[1],'big.nzm')\n";
    std::ofstream(root / "progress" / "make.py") << script;
    ASSERT_EQ(sh("python3 " + quote(root / "progress" / "make.py") + " " + quote(big) + " " + quote(archive)), 0);
    const std::uint64_t size = fs::file_size(big);

    // Both last candidates carry the big package, so the final report has the same total in every
    // row. In the third row it must be candidate 2 of 2 and count the big package alone, without
    // the bytes of "Tool.nzm".
    const struct {
        const char* label;
        std::list<fs::path> paths;
    } rows[] = {{"package", {big}}, {"archive", {archive}}, {"two candidates", {fixtures / "Tool.nzm", big}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::vector<zephroui::ModInstallProgress> reports;
        ModInstallResult result;
        // Keeps a copy of every report; returning true lets the installation go on.
        zephroui::install_mods(row.paths, result, [&](const zephroui::ModInstallProgress& p) {
            reports.push_back(p);
            return true;
        });
        EXPECT_TRUE(result.messages.empty()) << result.messages.front();
        // Three reports are the least that show a start, a step between and an end.
        ASSERT_GE(reports.size(), 3u) << "a 40 MiB candidate reports on the way";
        const zephroui::ModInstallProgress& last = reports.back();
        EXPECT_EQ(last.candidate, row.paths.size());
        EXPECT_EQ(last.candidates, row.paths.size());
        EXPECT_EQ(last.name, row.paths.back().filename().string());
        EXPECT_EQ(last.total, size);
        EXPECT_EQ(last.done, last.total);
        for (std::size_t i = 1; i < reports.size(); i++) {
            // The count starts again at 0 with the next candidate, so it may fall between two
            // reports of different candidates but not within one.
            if (reports[i].candidate == reports[i - 1].candidate) {
                EXPECT_GE(reports[i].done, reports[i - 1].done) << "report " << i;
            }
        }
        std::vector<std::string> errors;
        // Needed between rows: each of them stages "big.nzm.new", and a package whose staged file
        // already exists is refused.
        result.discard(errors);
    }

    // The callback goes on while nothing is written and asks to stop at the first report with
    // bytes done, which is in the middle of the big file. "Tool.nzm" stands second, so the empty
    // record list also shows that the stop ends the whole drop and not just the current candidate.
    for (const fs::path& candidate : {big, archive}) {
        SCOPED_TRACE(candidate.filename().string());
        ModInstallResult result;
        zephroui::install_mods({candidate, fixtures / "Tool.nzm"}, result,
                               [](const zephroui::ModInstallProgress& p) { return p.done == 0; });
        ASSERT_FALSE(result.messages.empty());
        EXPECT_EQ(result.messages.back(), "Installation stopped.");
        EXPECT_TRUE(result.records.empty());
        EXPECT_TRUE(listing().empty()) << "nothing written is left";
    }
}

TEST_F(Installer, HostileArchives) {
    // Ends the message for an entry whose final name an earlier entry of the drop has taken. Names
    // are compared after backslashes became slashes, which is why a second spelling of "d/x.nzm"
    // is refused as well.
    const std::string same = ": another file of this installation has the same name.";
    // Rows with a good entry beside the bad ones check that it is still installed, while damaged
    // sizes or checksums refuse the archive as a whole. The doubled backslashes in the source
    // "sub\\\\bs_ok.nzm" reach unzip as two characters, which its name patterns read as one
    // literal backslash; the installed file is "sub/bs_ok.nzm".
    const Row rows[] = {
        {"names that leave the folder",
         {"names.zip"},
         {"Ignoring 4 entries in names.zip whose names reach outside the mods folder: ../evil_zqmarker.nzm (a \".\" or "
          "\"..\" part), /tmp/abs_zqmarker.nzm (an absolute path), ..\\bs_zqmarker.nzm (a \".\" or \"..\" part), "
          "C:/drive_zqmarker.nzm (a drive name)."},
         {{"bsok", "Backslash", "1.0.0", "sub/bs_ok.nzm", {}, false, "names.zip:sub\\\\bs_ok.nzm"}},
         {"sub/"}},
        {"a NUL in a name",
         {"nul.zip"},
         {"Ignoring 1 entry in nul.zip whose name reaches outside the mods folder: nul?name_zqmarker.nzm (a NUL byte in "
          "its name).",
          "No mods found in nul.zip."},
         {},
         {}},
        {"a name that is not UTF-8",
         {"badutf8.zip"},
         {"Ignoring utf\xEF\xBF\xBD\xEF\xBF\xBDname.nzm in badutf8.zip: its name is not valid UTF-8."},
         {{"fine", "Fine", "1.0.0", "fine.nzm", {}, false, "badutf8.zip:fine.nzm"}},
         {}},
        {"a link entry",
         {"symlink.zip"},
         {"Ignoring link.nzm in symlink.zip: it is a symbolic link."},
         {{"ok", "Ok", "1.0.0", "ok.nzm", {}, false, "symlink.zip:ok.nzm"}},
         {}},
        {"one name twice",
         {"dups.zip"},
         {"Ignoring dup.nzm in dups.zip" + same},
         {{"dup1", "Dup One", "1.0.0", "dup.nzm", {}, false, ""}},
         {}},
        {"one name twice through a backslash",
         {"dupslash.zip"},
         {"Ignoring x.nzm in dupslash.zip" + same},
         {{"dx1", "Dx", "1.0.0", "d/x.nzm", {}, false, "dupslash.zip:d/x.nzm"}},
         {"d/"}},
        {"overlapping entries", {"overlap.zip"}, {"overlap.zip is not a valid zip or mod."}, {}, {}},
        {"a size smaller than the data", {"liar_small.zip"}, {"Failed to install liar_small.zip to mod directory."}, {}, {}},
        {"a size larger than the data", {"liar_large.zip"}, {"Failed to install liar_large.zip to mod directory."}, {}, {}},
        {"a 256 MiB manifest", {"bomb.nzm"}, {"$F/bomb.nzm is not a mod."}, {}, {}},
        {"a 256 MiB manifest inside an archive", {"bomb.zip"}, {"Invalid mod (bomb_in.nzm) in bomb.zip."}, {}, {}},
        {"a bad CRC", {"badcrc.zip"}, {"Failed to install badcrc.zip to mod directory."}, {}, {}},
    };
    struct rusage before {};
    // The peak size is a high-water mark that never falls, so the difference taken at the end
    // counts only growth beyond what earlier tests reached. It covers this process and not the
    // unzip and cmp children.
    getrusage(RUSAGE_SELF, &before);
    for (const Row& row : rows) {
        run_row(row, true);
    }

    {
        SCOPED_TRACE("links planted in the mods folder");
        reset_mods();
        std::ofstream(outside / "planted") << "outside";
        // One link stands in for a folder and the other for a staged file name; following either
        // would write into the outside folder.
        fs::create_directory_symlink(outside, mods / "linkdir");
        fs::create_symlink(outside / "planted", mods / "planted.nzm.new");
        ModInstallResult result;
        zephroui::install_mods({fixtures / "linked.zip"}, result);
        EXPECT_EQ(result.messages,
                  (std::vector<std::string>{"Unable to write to mod directory.", "Unable to write to mod directory."}));
        EXPECT_TRUE(result.records.empty());
        // Both links must still be links: neither replaced by a file or folder nor deleted while
        // the installer cleaned up.
        EXPECT_EQ(listing(), (std::set<std::string>{"linkdir@", "planted.nzm.new@"}));
        EXPECT_EQ(sh("grep -qx outside " + quote(outside / "planted")), 0);
        // The second file is the one CommitFailures made, so that test has to run before this one
        // in the same process.
        EXPECT_EQ(sh("test $(ls -A " + quote(outside) + " | wc -l) -eq 2"), 0); // planted and target only
    }
    {
        SCOPED_TRACE("the bytes of one drop are capped");
        // The entry limit in second place is 4 GiB here, far above the 64 MiB of the archive, so
        // the refusal comes from the 16 MiB cap in third place.
        zephroui::set_mod_install_limits({4ull << 20, 4ull << 30, 16ull << 20});
        run_row({"64 MiB over a 16 MiB cap", {"zeros.zip"}, {"Failed to install zeros.zip to mod directory."}, {}, {}}, true);
        // The other way round: the total may reach 8 GiB, and the 32 MiB entry limit is what 64
        // MiB exceeds.
        zephroui::set_mod_install_limits({4ull << 20, 32ull << 20, 8ull << 30});
        run_row({"64 MiB over a 32 MiB entry limit", {"zeros.zip"}, {"Failed to install zeros.zip to mod directory."}, {}, {}},
                true);
    }
    struct rusage after {};
    // Read after the capped runs, so their memory counts too. The bound of 48 * 1024 KiB is 48
    // MiB, less than either the 64 MiB entry or the 256 MiB manifest would need if held in one
    // piece.
    getrusage(RUSAGE_SELF, &after);
    // The 256 MiB manifest and the 64 MiB entry are never held whole (ru_maxrss is in KiB).
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 48 * 1024)
        << "peak resident size grew by " << after.ru_maxrss - before.ru_maxrss << " KiB";

    // Nothing named by the hostile entries exists anywhere on this disk.
    FILE* pipe = ::popen((std::string("find / -xdev -name '*") + kMarker + "*' -not -path '/proc/*' 2>/dev/null").c_str(), "r");
    // Gathers the paths the search prints, so a failure shows where the files landed.
    std::string found;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        found += buffer;
    if (pipe)
        ::pclose(pipe);
    EXPECT_EQ(found, "");
}

TEST(InstallerText, ReplacesWhatIsNotUtf8) {
    // Valid text, two-byte letters included, comes back unchanged.
    EXPECT_EQ(zephroui::to_valid_utf8("plain \xC3\xA9t\xC3\xA9"), "plain \xC3\xA9t\xC3\xA9");
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one escape. The single bad byte becomes one replacement character and the letters
    // around it stay.
    EXPECT_EQ(zephroui::to_valid_utf8("a\xFF"
                                      "b"),
              "a\xEF\xBF\xBD"
              "b");
    // 0xC0 can never begin a character and 0xAF cannot stand alone, so each of the two bytes gets
    // its own replacement.
    EXPECT_EQ(zephroui::to_valid_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // overlong "/"
    // After 0xED the next byte may reach 0x9F at most; 0xA0 would encode U+D800. All three bytes
    // are then replaced one by one.
    EXPECT_EQ(zephroui::to_valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // a surrogate
    // 0xE2 announces three bytes and just two are there. The result is one replacement for each
    // byte present, not one for the broken sequence.
    EXPECT_EQ(zephroui::to_valid_utf8("\xE2\x82"), "\xEF\xBF\xBD\xEF\xBF\xBD");                 // cut short
}

} // namespace
