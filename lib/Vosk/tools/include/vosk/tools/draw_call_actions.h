// The actions that the debugger offers for one draw call or texture: "Dump TMEM" (a texture's
// TMEM bytes to a file chosen in a save dialog), "Dump Pixel Shader" / "Dump Vertex Shader" (the
// generated shader text of the draw call's description) and "Copy hash" (a texture hash's 16
// lowercase hexadecimal digits to the clipboard).
//
// Thread: the Gfx Thread, under the inspector mutex. A dump is written when its save dialog
// closes, at the inspector's next frame (FileDialog); a failed write is logged.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace Vosk {

class TextureCache;

// The texture of `hash` (marked used at `submission`), its TMEM bytes written raw to the chosen
// ".bin" file; the bytes are those of the press. False, and no dialog, when the cache holds no
// such texture.
bool dumpTMEM(TextureCache& cache, std::uint64_t hash, std::uint64_t submission);
// The pixel or vertex shader text of a draw call's shader description (its five words: ccL,
// ccH, omL, omH, flags), written to the chosen ".hlsl" file.
void dumpShader(const std::uint32_t (&descriptionWords)[5], bool pixelShader);
// Writes bytes to a path, replacing what is there; false when it cannot.
bool writeDumpFile(const std::filesystem::path& path, const void* bytes, std::size_t size);
std::string hashDigits(std::uint64_t hash);
// Puts hashDigits(hash) on the clipboard through ImGui (needs a current context).
void copyHash(std::uint64_t hash);

} // namespace Vosk
