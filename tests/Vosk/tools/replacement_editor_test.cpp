// The texture replacement editor in headless ImGui frames over a real texture cache on lavapipe,
// with packs written at test time: what "Replace" does for each kind of pack and chosen file,
// "Copy hash", the entry of the last layer, and editor frames while another thread changes the
// packs (run under ThreadSanitizer in the sanitizer build).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include <imgui_internal.h>

#include "cache_test_support.h"
#include "headless_imgui.h"
#include "vosk/tools/replacement_editor.h"

namespace {

namespace fs = std::filesystem;

class ReplacementEditorFrames : public vosk_cache_test::CacheTest {
protected:
    static inline fs::path dir;
    HeadlessImGui ui;
    std::string text;      // what the last frame's text output was (ImGui's log)
    std::string clipboard; // what "Copy hash" put on the clipboard
    bool capturing = false;

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() / ("vosk-editor-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const std::string command = std::string("python3 ") + ZEPHRO_SOURCE_DIR +
                                    "/tests/Vosk/texture_cache/make_cache_packs.py " + dir.string() + " 0000000000001234";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        fs::remove_all(dir);
        CacheTest::TearDownTestSuite();
    }
    void SetUp() override {
        CacheTest::SetUp();
        ImGuiIO& io = ImGui::GetIO();
        io.ClipboardUserData = this;
        io.SetClipboardTextFn = [](void* user, const char* value) {
            auto* self = static_cast<ReplacementEditorFrames*>(user);
            (self->capturing ? self->text : self->clipboard) = value;
        };
    }

    // One frame of the editor for `hash` (two when `press` names a button of the editor to press).
    // Returns the popup of the editor that is open after it ("" for none), then closes it.
    std::string frame(const Vosk::ReplacementEditor& editor, std::uint64_t hash, const char* press = nullptr) {
        std::string open;
        for (int pass = 0; pass < (press != nullptr ? 2 : 1); pass++) {
            ui.begin();
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1200, 600));
            ImGui::Begin("Debugger");
            ImGui::PushID("tile");
            if (press != nullptr && pass == 0) {
                ImGui::ActivateItem(ImGui::GetID(press)); // pressed in the next frame
            }
            ImGui::LogToClipboard(0); // the text output reaches the clipboard function at LogFinish
            editor.draw(hash, 2);
            capturing = true;
            ImGui::LogFinish();
            capturing = false;
            for (const std::string* popup : {&editor.directoryOnlyPopup, &editor.outdatedPopup, &editor.errorPopup}) {
                if (ImGui::IsPopupOpen(popup->c_str())) {
                    open = *popup;
                }
            }
            if (!open.empty()) {
                ImGui::ClosePopupToLevel(0, false);
            }
            ImGui::PopID();
            ImGui::End();
            ui.end();
        }
        return open;
    }
};

TEST_F(ReplacementEditorFrames, ReplaceIsAllowedOnlyForAFolderPackAndAFileInsideIt) {
    const fs::path folder = dir / "edit";
    fs::remove_all(folder);
    fs::copy(dir / "base", folder, fs::copy_options::recursive);
    const std::uint64_t hash = 0x77;
    struct Case {
        const char* label;
        std::vector<fs::path> packs;
        std::optional<fs::path> chosen;
        const char* popup; // the popup "Replace" opens, or null
        bool asksForFile;
        const char* recordedPath; // the layer entry's path the hash has afterwards, or null
    };
    const Case cases[] = {
        {"several folders", {folder, dir / "over"}, folder / "stall.png", "Replace directory only", false, nullptr},
        {"a zip pack", {dir / "zipped.vsz"}, folder / "stall.png", "Replace directory only", false, nullptr},
        {"hash version 2", {dir / "v2"}, dir / "v2" / "old.png", "Replace outdated", false, nullptr},
        {"cancelled dialog", {folder}, std::nullopt, nullptr, true, nullptr},
        {"a file outside the pack", {folder}, folder / ".." / "over" / "both.png", "Replace error", true, nullptr},
        {"the pack folder itself", {folder}, folder, "Replace error", true, nullptr},
        {"a file inside the pack", {folder}, folder / "dir" / "stream.png", nullptr, true, "dir/stream.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<Vosk::ReplacementSource> sources;
        for (const fs::path& pack : c.packs) {
            sources.push_back({pack, ""});
        }
        ASSERT_TRUE(cache->loadReplacementPacks(sources));
        bool asked = false;
        Vosk::ReplacementEditor editor;
        editor.textureCache = cache.get();
        editor.chooseImage = [&](const Vosk::ReplacementEditor::ImageAnswer& answer) {
            asked = true;
            answer(c.chosen);
        };
        EXPECT_EQ(frame(editor, hash, "Replace"), c.popup != nullptr ? c.popup : "");
        EXPECT_EQ(asked, c.asksForFile);
        const auto view = cache->replacementEditorView(hash);
        if (c.recordedPath != nullptr) {
            ASSERT_TRUE(view.entry.has_value());
            EXPECT_EQ(view.entry->relativePath, c.recordedPath);
            EXPECT_EQ(view.entry->shift, Vosk::ReplacementShift::Auto); // the hint
            EXPECT_EQ(cache->replacementDatabase().getReplacement(hash).path, "dir/stream");
        } else {
            EXPECT_FALSE(view.entry.has_value());
        }
        cache->clearReplacements();
    }
}

// The dialog closes after the frame that asked (as the inspector's do): the choice is recorded
// then, or its error popup opens in the editor's next frame.
TEST_F(ReplacementEditorFrames, AnImageChosenAfterTheFrameIsRecordedOrRefusedInTheNextOne) {
    const fs::path folder = dir / "edit-later";
    fs::remove_all(folder);
    fs::copy(dir / "base", folder, fs::copy_options::recursive);
    const std::uint64_t hash = 0x78;
    const struct {
        fs::path chosen;
        const char* popup;        // open in the next frame, or null
        const char* recordedPath; // or null
    } cases[] = {
        {folder / ".." / "over" / "both.png", "Replace error", nullptr},
        {folder / "dir" / "stream.png", nullptr, "dir/stream.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen.string());
        ASSERT_TRUE(cache->loadReplacementPacks({{folder, ""}}));
        Vosk::ReplacementEditor::ImageAnswer later;
        Vosk::ReplacementEditor editor;
        editor.textureCache = cache.get();
        editor.chooseImage = [&later](Vosk::ReplacementEditor::ImageAnswer answer) { later = std::move(answer); };
        EXPECT_EQ(frame(editor, hash, "Replace"), "");
        ASSERT_TRUE(later) << "Replace asked for no image";
        EXPECT_FALSE(cache->replacementEditorView(hash).entry.has_value());
        later(c.chosen);
        EXPECT_EQ(frame(editor, hash), c.popup != nullptr ? c.popup : "");
        EXPECT_EQ(frame(editor, hash), "") << "the error popup opened twice";
        const auto view = cache->replacementEditorView(hash);
        EXPECT_EQ(view.entry.has_value(), c.recordedPath != nullptr);
        if (view.entry && c.recordedPath != nullptr) {
            EXPECT_EQ(view.entry->relativePath, c.recordedPath);
        }
        cache->clearReplacements();
    }
}

TEST_F(ReplacementEditorFrames, ShowsTheLastLayersEntryAndCopiesTheHash) {
    Vosk::ReplacementEditor editor;
    editor.textureCache = cache.get();
    // Two layers hold 0xb1: the later one's entry is shown, not editable.
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}, {dir / "over", ""}}));
    frame(editor, 0xb1);
    EXPECT_NE(text.find("Hash: 0x00000000000000b1"), std::string::npos) << text;
    EXPECT_NE(text.find("Replacement: both"), std::string::npos) << text;
    EXPECT_NE(text.find("Properties can only be edited when loading a texture pack as a single directory."), std::string::npos);
    frame(editor, 0x1234, "Copy hash");
    EXPECT_EQ(clipboard, "0000000000001234");
    // One folder: the entry is editable and the explanation goes; a hash without an entry shows
    // only its row.
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}}));
    frame(editor, 0xa1);
    EXPECT_NE(text.find("Replacement: stall"), std::string::npos) << text;
    EXPECT_EQ(text.find("Properties can only"), std::string::npos);
    frame(editor, 0x5555);
    EXPECT_EQ(text.find("Replacement:"), std::string::npos);
    // Without a cache only the hash row is drawn.
    frame(Vosk::ReplacementEditor{}, 0x1234);
    EXPECT_NE(text.find("Hash: 0x0000000000001234"), std::string::npos);
    EXPECT_EQ(text.find("Replace\n"), std::string::npos);
}

TEST_F(ReplacementEditorFrames, EditorFramesReadThePacksWhileAnotherThreadChangesThem) {
    const fs::path folder = dir / "busy";
    fs::remove_all(folder);
    fs::copy(dir / "base", folder, fs::copy_options::recursive);
    Vosk::ReplacementEditor editor;
    editor.textureCache = cache.get();
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done.load(); i++) {
            cache->loadReplacementPacks(i % 2 == 0 ? std::vector<Vosk::ReplacementSource>{{folder, ""}}
                                                   : std::vector<Vosk::ReplacementSource>{{folder, ""}, {dir / "over", ""}});
            cache->setReplacementShift(0xa1, i % 2 == 0 ? Vosk::ReplacementShift::Half : Vosk::ReplacementShift::None);
        }
    });
    for (int i = 0; i < 60; i++) {
        frame(editor, i % 2 == 0 ? 0xa1 : 0xb1);
        EXPECT_NE(text.find("Hash: 0x"), std::string::npos);
    }
    done = true;
    changer.join();
}

} // namespace
