// The UI's compiled programs (SPIR-V, built from shaders/ui.hlsl).
#pragma once

#include <cstdint>

#include "ui_ps.spv.h"
#include "ui_ps_colour.spv.h"
#include "ui_vs.spv.h"
