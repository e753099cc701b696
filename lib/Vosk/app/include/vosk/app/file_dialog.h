// The inspector's native file dialogs: a folder picker, an open dialog and a save dialog with
// filters. The host program installs the dialog layer that runs them (setRunner); without one
// every dialog returns an empty path. Each runs modally on the calling thread; `isOpen` is true
// meanwhile, and the event filter then offers nothing to the inspector.
#pragma once

#include <atomic>
#include <filesystem>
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

// Runs one dialog; returns the chosen path in UTF-8, or an empty string when cancelled or failed.
using Runner = std::string (*)(Kind kind, const std::vector<FileFilter>& filters);
void setRunner(Runner runner);

extern std::atomic<bool> isOpen;

std::wstring getOpenDirectoryName();
std::wstring getOpenFileName(const std::vector<FileFilter>& filters);
std::wstring getSaveFileName(const std::vector<FileFilter>& filters);

std::wstring fromUtf8(const std::string& text);
std::string toUtf8(const std::wstring& text);
std::string pathToUtf8(const std::filesystem::path& path);

} // namespace FileDialog
} // namespace Vosk
