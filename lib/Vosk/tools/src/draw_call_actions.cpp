#include "vosk/tools/draw_call_actions.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <vector>

#include <imgui.h>

#include "vosk/app/file_dialog.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/texture_cache/texture_cache.h"

namespace Vosk {

bool writeDumpFile(const std::filesystem::path& path, const void* bytes, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) {
        return false;
    }
    file.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(file);
}

bool dumpTMEM(TextureCache& cache, std::uint64_t hash, std::uint64_t submission) {
    // The bytes are copied while the cache's lock counter keeps evicted textures alive, before
    // the dialog: the texture threads may evict it while the dialog is open.
    std::vector<std::uint8_t> bytes;
    cache.incrementLock();
    std::uint32_t index = 0;
    Texture* texture = cache.getTextureInfo(hash, submission, index) ? cache.getTexture(index) : nullptr;
    if (texture != nullptr) {
        bytes = texture->bytesTMEM;
    }
    cache.decrementLock();
    if (texture == nullptr) {
        return false;
    }
    const std::wstring path = FileDialog::getSaveFileName({FileFilter("BIN Files", "bin")});
    if (path.empty()) {
        return false;
    }
    return writeDumpFile(std::filesystem::path(path), bytes.data(), bytes.size());
}

bool dumpShader(const std::uint32_t (&descriptionWords)[5], bool pixelShader) {
    ShaderDescription description;
    description.ccL = descriptionWords[0];
    description.ccH = descriptionWords[1];
    description.omL = descriptionWords[2];
    description.omH = descriptionWords[3];
    description.flags = descriptionWords[4];
    const RasterShaderSource source = RasterShader::generateShaderText(description);
    const std::wstring path = FileDialog::getSaveFileName({FileFilter("HLSL", "hlsl")});
    if (path.empty()) {
        return false;
    }
    const std::string& text = pixelShader ? source.pixelShader : source.vertexShader;
    return writeDumpFile(std::filesystem::path(path), text.data(), text.size());
}

std::string hashDigits(std::uint64_t hash) {
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%016" PRIx64, hash);
    return digits;
}

void copyHash(std::uint64_t hash) { ImGui::SetClipboardText(hashDigits(hash).c_str()); }

} // namespace Vosk
