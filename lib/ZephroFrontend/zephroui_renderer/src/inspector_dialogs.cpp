/*
 * Connects the inspector's file dialogs to the UI's dialog layer with a pair of functions. One
 * turns the kind and filters into a request and starts it; the other collects the outcome later,
 * so the caller asks for it separately.
 */
#include "zephroui_renderer/inspector_dialogs.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "vosk/app/file_dialog.h"
#include "zephroui/file_dialog.h"

namespace zephroui::renderer {

namespace {

bool start_inspector_dialog(Vosk::FileDialog::Kind kind, const std::vector<Vosk::FileFilter>& filters) {
    dialogs::Request request;
    switch (kind) {
    case Vosk::FileDialog::Kind::Folder: request.mode = dialogs::Mode::PickFolder; break;
    case Vosk::FileDialog::Kind::Open: request.mode = dialogs::Mode::OpenFile; break;
    case Vosk::FileDialog::Kind::Save: request.mode = dialogs::Mode::SaveFile; break;
    }
    for (const Vosk::FileFilter& filter : filters) {
        dialogs::Filter f;
        f.name = Vosk::FileDialog::toUtf8(filter.name);
        const std::string spec = Vosk::FileDialog::toUtf8(filter.spec);
        std::size_t start = 0;
        // Splits at commas and skips empty pieces: "png,,jpg" gives "*.png" and "*.jpg". Without a
        // further comma the position is clamped to the length, so start passes the end and the
        // loop stops.
        while (start <= spec.size()) {
            const std::size_t comma = std::min(spec.find(',', start), spec.size());
            if (comma > start)
                f.patterns.push_back("*." + spec.substr(start, comma - start));
            start = comma + 1;
        }
        request.filters.push_back(std::move(f));
    }
    return dialogs::start(request);
}

// No value means there is no result to take; an empty string means the dialog ended without a
// path.
std::optional<std::string> take_inspector_dialog() {
    std::optional<dialogs::Result> result = dialogs::take();
    if (!result)
        return std::nullopt;
    if (!result->chosen() || result->paths.empty())
        return std::string();
    return Vosk::FileDialog::pathToUtf8(result->paths.front());
}

} // namespace

void install_inspector_dialogs() { Vosk::FileDialog::setRunner({&start_inspector_dialog, &take_inspector_dialog}); }

} // namespace zephroui::renderer
