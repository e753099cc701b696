// Whether a graphics object really exists. The graphics layer hands out a failed object (its
// native handle empty, already reported on standard error) rather than null when a creation
// fails; the renderer's GPU objects treat both as missing and skip their work.
#pragma once

#include "glisk/render_interface.h"

namespace Vosk {

bool isCreated(const glisk::RenderBuffer* buffer);
bool isCreated(const glisk::RenderTexture* texture);
bool isCreated(const glisk::RenderCommandList* commandList);
bool isCreated(const glisk::RenderCommandFence* fence);
bool isCreated(const glisk::RenderFramebuffer* framebuffer);

} // namespace Vosk
