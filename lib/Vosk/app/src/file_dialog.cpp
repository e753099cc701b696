/*
 * Passes file dialog requests to an installed runner and delivers the result later through a
 * callback. The ask functions start a dialog and store its callback, and update, called repeatedly
 * on the same thread, polls the runner until it has a result. One dialog can be pending at a time,
 * and an empty string stands for cancelled or refused. The runner is guarded by a mutex and isOpen
 * is atomic, while the pending record has no lock. Text crosses the runner boundary as UTF-8 and
 * reaches callers as wide strings.
 */
#include "vosk/app/file_dialog.h"

#include <mutex>

namespace Vosk {

FileFilter::FileFilter(const std::string& utf8Name, const std::string& utf8Spec)
    : name(FileDialog::fromUtf8(utf8Name)), spec(FileDialog::fromUtf8(utf8Spec)) {}

namespace FileDialog {

std::atomic<bool> isOpen{false};

namespace {
std::mutex runnerMutex;
Runner installedRunner;

// Returns a copy, so the lock is not held while the runner's functions run.
Runner runner() {
    std::lock_guard<std::mutex> lock(runnerMutex);
    return installedRunner;
}

// The started dialog's answer (empty once abandoned). The inspector's frame thread only.
struct Pending {
    bool open = false;
    Answer answer;
};
Pending pending;

void ask(Kind kind, const std::vector<FileFilter>& filters, Answer answer) {
    const Runner r = runner();
    // The tests short-circuit: start is not called while another dialog is pending. A refused
    // request is answered with an empty string before ask returns, so the callback must cope with
    // being called immediately.
    if (pending.open || r.start == nullptr || r.take == nullptr || !r.start(kind, filters)) {
        answer(std::wstring());
        return;
    }
    pending.open = true;
    pending.answer = std::move(answer);
    isOpen.store(true);
}
} // namespace

void setRunner(Runner runner) {
    std::lock_guard<std::mutex> lock(runnerMutex);
    installedRunner = runner;
}

void askOpenDirectoryName(Answer answer) { ask(Kind::Folder, {}, std::move(answer)); }
void askOpenFileName(const std::vector<FileFilter>& filters, Answer answer) { ask(Kind::Open, filters, std::move(answer)); }
void askSaveFileName(const std::vector<FileFilter>& filters, Answer answer) { ask(Kind::Save, filters, std::move(answer)); }

void update() {
    if (!pending.open) {
        return;
    }
    const Runner r = runner();
    std::optional<std::string> chosen = r.take ? r.take() : std::string(); // uninstalled: cancelled
    if (!chosen) {
        return;
    }
    Answer answer = std::move(pending.answer);
    // Cleared before the callback runs; otherwise a dialog requested from inside it would find
    // open still set and be refused.
    pending = Pending();
    isOpen.store(false);
    if (answer) {
        answer(fromUtf8(*chosen)); // it may ask for the next dialog
    }
}

// Drops only the callback. The dialog still counts as open until update collects its result, which
// is then discarded.
void abandon() { pending.answer = nullptr; }

// UTF-8 <-> wide (UTF-32 on this platform). Malformed bytes become U+FFFD.
std::wstring fromUtf8(const std::string& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length; zero marks a stray continuation byte or an
        // invalid lead.
        int length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) {
            out.push_back(L'\xFFFD');
            i++;
            continue;
        }
        // The mask keeps the payload bits of the lead byte, 0x0F for length 3. E2 82 AC gives 0x2,
        // then 0x82, then 0x20AC.
        char32_t code = length == 1 ? c : c & (0x7F >> length);
        bool valid = true;
        for (int k = 1; k < length; k++) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = valid && (next >> 6) == 0x2;
            code = (code << 6) | (next & 0x3F);
        }
        if (!valid) {
            out.push_back(L'\xFFFD');
            // Skips only the lead byte, so a valid character right after a broken sequence is
            // still decoded.
            i++;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += length;
    }
    return out;
}

std::string toUtf8(const std::wstring& text) {
    std::string out;
    for (wchar_t w : text) {
        const auto c = static_cast<char32_t>(w);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string pathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace FileDialog
} // namespace Vosk
