/*
 * Turns the data behind a draw call into files or clipboard text. Both dump functions first gather
 * their bytes into a string of their own, then hand it to a save dialog whose callback writes the
 * file. Write errors therefore reach the log, not the caller.
 */
#include "vosk/tools/draw_call_actions.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <vector>

#include <imgui.h>

#include "platform/log.h"
#include "vosk/app/file_dialog.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

namespace log = platform::log;

bool writeDumpFile(const std::filesystem::path& path, const void* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

namespace {

// Asks for a save path, then writes the bytes there (nothing when cancelled).
void saveDumpAs(const FileFilter& filter, std::string bytes) {
    // The callback takes over the bytes, so it needs nothing from the caller's stack whenever the
    // dialog answers.
    FileDialog::askSaveFileName({filter}, [bytes = std::move(bytes)](const std::wstring& path) {
        if (!path.empty() && !writeDumpFile(std::filesystem::path(path), bytes.data(), bytes.size())) {
            log::printf(log::Category::Renderer, log::Level::Error, "Vosk: the dump cannot be written to %s\n",
                        FileDialog::toUtf8(path).c_str());
        }
    });
}

} // namespace

bool dumpTMEM(TextureCache& cache, std::uint64_t hash, std::uint64_t submission) {
    // The bytes are copied while the cache's lock counter keeps evicted textures alive, before
    // the dialog: the texture threads may evict it while the dialog is open.
    std::string bytes;
    cache.incrementLock();
    std::uint32_t index = 0;
    // The index is only used when getTextureInfo reports success; a failed lookup leaves the
    // pointer null.
    Texture* texture = cache.getTextureInfo(hash, submission, index) ? cache.getTexture(index) : nullptr;
    if (texture != nullptr) {
        bytes.assign(texture->bytesTMEM.begin(), texture->bytesTMEM.end());
    }
    cache.decrementLock();
    // After the unlock the pointer is only compared with null, never followed, since the texture
    // may already be gone.
    if (texture == nullptr) {
        return false;
    }
    saveDumpAs(FileFilter("BIN Files", "bin"), std::move(bytes));
    // True means the texture was found and a save was asked for, not that a file exists.
    return true;
}

void dumpShader(const std::uint32_t (&descriptionWords)[5], bool pixelShader) {
    ShaderDescription description;
    description.ccL = descriptionWords[0];
    description.ccH = descriptionWords[1];
    description.omL = descriptionWords[2];
    description.omH = descriptionWords[3];
    description.flags = descriptionWords[4];
    const RasterShaderSource source = RasterShader::generateShaderText(description);
    saveDumpAs(FileFilter("HLSL", "hlsl"), pixelShader ? source.pixelShader : source.vertexShader);
}

std::string hashDigits(std::uint64_t hash) {
    // Sixteen hex digits plus the terminating zero; a hash of 0x1F gives fourteen zeros followed
    // by 1f.
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    return digits;
}

void copyHash(std::uint64_t hash) { ImGui::SetClipboardText(hashDigits(hash).c_str()); }

} // namespace Vosk
