// The inspector's native file dialogs: a folder picker, an open dialog and a save dialog with
// filters. The host program installs the dialog layer that runs them (setRunner); without one
// every dialog is cancelled at once. A dialog runs beside the inspector's frames, one at a time:
// `ask` starts it and returns, and the inspector's frame after it closed hands its answer over
// (`update`). `isOpen` is true meanwhile, and the event filter then offers nothing to the
// inspector.
//
// Thread: `ask`, `update` and `abandon` on the thread that builds the inspector's frames.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Vosk {

// One filter of an open or save dialog: its description and its extensions without dots,
// separated by commas ("dds,png").
struct FileFilter {
    std::wstring name;
    std::wstring spec;
    FileFilter() = default;
    FileFilter(const std::string& utf8Name, const std::string& utf8Spec);
};

namespace FileDialog {

enum class Kind { Folder, Open, Save };

// The dialog layer. `start` opens one dialog without waiting for it (false, and nothing opened,
// when the layer has one open already); `take` gives the chosen path in UTF-8 once it has closed
// ("" when cancelled or failed), nothing while it is open.
struct Runner {
    bool (*start)(Kind kind, const std::vector<FileFilter>& filters) = nullptr;
    std::optional<std::string> (*take)() = nullptr;
};
void setRunner(Runner runner);

extern std::atomic<bool> isOpen;

// What is done with a dialog's path; an empty path when it was cancelled, failed or could not
// open (another dialog is open).
using Answer = std::function<void(const std::wstring& path)>;
void askOpenDirectoryName(Answer answer);
void askOpenFileName(const std::vector<FileFilter>& filters, Answer answer);
void askSaveFileName(const std::vector<FileFilter>& filters, Answer answer);
// Hands a closed dialog's path to its answer; the inspector's frame calls it first.
void update();
// The answer of an open dialog is dropped (what it would act on is going); the dialog's path is
// still taken when it closes, which lets the next dialog open.
void abandon();

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);
std::string pathToUtf8(const std::filesystem::path& path);

} // namespace FileDialog
} // namespace Vosk
