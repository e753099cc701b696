// Library lifecycle, interfaces, contexts and fonts.
#pragma once

#include "rml/Context.h"

namespace Rml {

class Plugin;

// Must be called before anything else; the system interface defaults to an internal one.
bool Initialise();
// Destroys every context and releases fonts and textures.
void Shutdown();

void SetSystemInterface(SystemInterface* system_interface);
SystemInterface* GetSystemInterface();
void SetRenderInterface(RenderInterface* render_interface);
RenderInterface* GetRenderInterface();

// Creates a context; null if the name is taken or no render interface is set.
Context* CreateContext(const String& name, Vector2i dimensions, RenderInterface* render_interface = nullptr);
bool RemoveContext(const String& name);
Context* GetContext(const String& name);
int GetNumContexts();

enum class FontWeight : std::uint16_t { Auto = 0, Normal = 400, Bold = 700 };
// Loads a font face file. A fallback face supplies glyphs missing from every other face.
// With FontWeight::Auto the weight comes from the face file itself.
bool LoadFontFace(const String& file_path, bool fallback_face = false, FontWeight weight = FontWeight::Auto);
bool LoadFontFace(Span<byte> data, const String& family, bool fallback_face = false, FontWeight weight = FontWeight::Auto);

// Makes the glyphs of `text` in the element's font ready now: rasterised into the font's atlas
// pages, and the pages they changed handed to the context's render interface, so that the frame
// that first draws the text makes no texture. The element's document (a hidden one too) is
// styled first. Nothing for an element outside a context or without a font.
void PrepareGlyphs(Element* element, const String& text);

// Releases every texture loaded from `source` in all contexts (it is reloaded when next drawn).
void ReleaseTexture(const String& source);
void ReleaseTextures();

// The plugin is not owned; it must stay alive until Shutdown or UnregisterPlugin.
void RegisterPlugin(Plugin* plugin);
void UnregisterPlugin(Plugin* plugin);

// A process-wide empty document, for elements that need an owner document before insertion.
ElementDocument* GetEmptyDocument();

} // namespace Rml
