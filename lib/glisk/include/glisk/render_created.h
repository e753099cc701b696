// Whether a graphics object really exists. A creator whose native call failed still hands out its
// object (native handles empty, the failure already reported on standard error); these tell such
// a failed object, and null, from one that was made. Objects of a back end without a failed state
// exist when not null. Thread: any; they read the object only.
#pragma once

#include "glisk/render_interface.h"

namespace glisk {

bool isCreated(const RenderBuffer* buffer);
bool isCreated(const RenderTexture* texture);
bool isCreated(const RenderCommandList* commandList);
bool isCreated(const RenderCommandFence* fence);
bool isCreated(const RenderFramebuffer* framebuffer);
bool isCreated(const RenderPipeline* pipeline);

} // namespace glisk
