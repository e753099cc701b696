// Whether a graphics object really exists. The graphics layer hands out a failed object (its
// native handle empty, already reported on standard error) rather than null when a creation
// fails; the renderer's GPU objects treat both as missing and skip their work. The graphics layer
// answers the question itself.
#pragma once

#include "glisk/render_created.h"

namespace Vosk {

using glisk::isCreated;

} // namespace Vosk
