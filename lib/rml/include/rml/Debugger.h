// A minimal debugger: when visible, element outlines of the hovered element are painted on top.
#pragma once

#include "rml/Types.h"

namespace Rml {
namespace Debugger {
bool Initialise(Context* host_context);
void Shutdown();
void SetVisible(bool visibility);
bool IsVisible();
} // namespace Debugger
} // namespace Rml
