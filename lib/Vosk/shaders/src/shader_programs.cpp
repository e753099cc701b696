/*
 * Holds the table of precompiled shaders and the lookups into it. The generated headers supply
 * SPIR-V byte arrays, and each table row ties one to its name, entry point and size.
 * shaderProgram() turns an id into a row and shaderCode() picks the bytecode for a format from
 * that row. The three sample-count functions choose an id first and answer ShaderProgramId::Count
 * when no variant fits, a value that callers have to test before any lookup.
 */
#include "vosk/shaders/shader_programs.h"

#include "bicubic_scaling_cs.spv.h"
#include "box_filter_cs.spv.h"
#include "compose_ps.spv.h"
#include "copy_color_to_depth_ms2_ps.spv.h"
#include "copy_color_to_depth_ms4_ps.spv.h"
#include "copy_color_to_depth_ms8_ps.spv.h"
#include "copy_color_to_depth_ps.spv.h"
#include "copy_depth_to_color_ms2_ps.spv.h"
#include "copy_depth_to_color_ms4_ps.spv.h"
#include "copy_depth_to_color_ms8_ps.spv.h"
#include "copy_depth_to_color_ps.spv.h"
#include "fb_changes_clear_cs.spv.h"
#include "fb_changes_draw_color_ps.spv.h"
#include "fb_changes_draw_depth_ps.spv.h"
#include "fb_read_all_cs.spv.h"
#include "fb_read_changes_cs.spv.h"
#include "fb_reinterpret_cs.spv.h"
#include "fb_write_color_cs.spv.h"
#include "fb_write_depth_cs.spv.h"
#include "fb_write_depth_ms_cs.spv.h"
#include "fullscreen_vs.spv.h"
#include "histogram_average_cs.spv.h"
#include "histogram_clear_cs.spv.h"
#include "histogram_set_cs.spv.h"
#include "idle_cs.spv.h"
#include "luminance_histogram_cs.spv.h"
#include "post_process_ps.spv.h"
#include "rsp_modify_cs.spv.h"
#include "rsp_process_cs.spv.h"
#include "rsp_smooth_normal_cs.spv.h"
#include "rsp_vertex_test_z_cs.spv.h"
#include "rsp_vertex_test_z_ms_cs.spv.h"
#include "rsp_world_cs.spv.h"
#include "texture_copy_ps.spv.h"
#include "texture_decode_cs.spv.h"
#include "texture_filter_cs.spv.h"
#include "texture_resolve_ms2_ps.spv.h"
#include "texture_resolve_ms4_ps.spv.h"
#include "texture_resolve_ms8_ps.spv.h"
#include "video_interface_pixel_scaling_ps.spv.h"
#include "video_interface_ps.spv.h"
#include "visualization_ps.spv.h"

namespace Vosk {

namespace {

// In ShaderProgramId order.
const ShaderProgram programs[] = {
    {"fullscreen_vs", "VSMain", fullscreen_vs_spirv, sizeof(fullscreen_vs_spirv), nullptr, 0},                // FullScreenVS
    {"bicubic_scaling_cs", "CSMain", bicubic_scaling_cs_spirv, sizeof(bicubic_scaling_cs_spirv), nullptr, 0}, // BicubicScalingCS
    {"box_filter_cs", "CSMain", box_filter_cs_spirv, sizeof(box_filter_cs_spirv), nullptr, 0},                // BoxFilterCS
    {"compose_ps", "PSMain", compose_ps_spirv, sizeof(compose_ps_spirv), nullptr, 0},                         // ComposePS
    {"idle_cs", "CSMain", idle_cs_spirv, sizeof(idle_cs_spirv), nullptr, 0},                                  // IdleCS
    {"fb_changes_clear_cs", "CSMain", fb_changes_clear_cs_spirv, sizeof(fb_changes_clear_cs_spirv), nullptr,
     0},                                                                                                      // FbChangesClearCS
    {"fb_read_changes_cs", "CSMain", fb_read_changes_cs_spirv, sizeof(fb_read_changes_cs_spirv), nullptr, 0}, // FbReadChangesCS
    {"fb_read_all_cs", "CSMain", fb_read_all_cs_spirv, sizeof(fb_read_all_cs_spirv), nullptr, 0},             // FbReadAllCS
    {"fb_reinterpret_cs", "CSMain", fb_reinterpret_cs_spirv, sizeof(fb_reinterpret_cs_spirv), nullptr, 0},    // FbReinterpretCS
    {"fb_write_color_cs", "CSMain", fb_write_color_cs_spirv, sizeof(fb_write_color_cs_spirv), nullptr, 0},    // FbWriteColorCS
    {"fb_write_depth_cs", "CSMain", fb_write_depth_cs_spirv, sizeof(fb_write_depth_cs_spirv), nullptr, 0},    // FbWriteDepthCS
    {"fb_write_depth_ms_cs", "CSMain", fb_write_depth_ms_cs_spirv, sizeof(fb_write_depth_ms_cs_spirv), nullptr,
     0}, // FbWriteDepthMultisampledCS
    {"texture_filter_cs", "CSMain", texture_filter_cs_spirv, sizeof(texture_filter_cs_spirv), nullptr, 0}, // TextureFilterCS
    {"histogram_average_cs", "CSMain", histogram_average_cs_spirv, sizeof(histogram_average_cs_spirv), nullptr,
     0}, // HistogramAverageCS
    {"histogram_clear_cs", "CSMain", histogram_clear_cs_spirv, sizeof(histogram_clear_cs_spirv), nullptr, 0}, // HistogramClearCS
    {"histogram_set_cs", "CSMain", histogram_set_cs_spirv, sizeof(histogram_set_cs_spirv), nullptr, 0},       // HistogramSetCS
    {"luminance_histogram_cs", "CSMain", luminance_histogram_cs_spirv, sizeof(luminance_histogram_cs_spirv), nullptr,
     0},                                                                                          // LuminanceHistogramCS
    {"rsp_modify_cs", "CSMain", rsp_modify_cs_spirv, sizeof(rsp_modify_cs_spirv), nullptr, 0},    // RSPModifyCS
    {"rsp_process_cs", "CSMain", rsp_process_cs_spirv, sizeof(rsp_process_cs_spirv), nullptr, 0}, // RSPProcessCS
    {"rsp_smooth_normal_cs", "CSMain", rsp_smooth_normal_cs_spirv, sizeof(rsp_smooth_normal_cs_spirv), nullptr,
     0},                                                                                                      // RSPSmoothNormalCS
    {"rsp_world_cs", "CSMain", rsp_world_cs_spirv, sizeof(rsp_world_cs_spirv), nullptr, 0},                   // RSPWorldCS
    {"texture_copy_ps", "PSMain", texture_copy_ps_spirv, sizeof(texture_copy_ps_spirv), nullptr, 0},          // TextureCopyPS
    {"texture_decode_cs", "CSMain", texture_decode_cs_spirv, sizeof(texture_decode_cs_spirv), nullptr, 0},    // TextureDecodeCS
    {"video_interface_ps", "PSMain", video_interface_ps_spirv, sizeof(video_interface_ps_spirv), nullptr, 0}, // VideoInterfacePS
    {"video_interface_pixel_scaling_ps", "PSMain", video_interface_pixel_scaling_ps_spirv,
     sizeof(video_interface_pixel_scaling_ps_spirv), nullptr, 0}, // VideoInterfacePixelScalingPS
    {"fb_changes_draw_color_ps", "PSMain", fb_changes_draw_color_ps_spirv, sizeof(fb_changes_draw_color_ps_spirv), nullptr,
     0}, // FbChangesDrawColorPS
    {"fb_changes_draw_depth_ps", "PSMain", fb_changes_draw_depth_ps_spirv, sizeof(fb_changes_draw_depth_ps_spirv), nullptr,
     0}, // FbChangesDrawDepthPS
    {"copy_depth_to_color_ps", "PSMain", copy_depth_to_color_ps_spirv, sizeof(copy_depth_to_color_ps_spirv), nullptr,
     0}, // CopyDepthToColorPS
    {"copy_depth_to_color_ms2_ps", "PSMain", copy_depth_to_color_ms2_ps_spirv, sizeof(copy_depth_to_color_ms2_ps_spirv), nullptr,
     0}, // CopyDepthToColorMS2PS
    {"copy_depth_to_color_ms4_ps", "PSMain", copy_depth_to_color_ms4_ps_spirv, sizeof(copy_depth_to_color_ms4_ps_spirv), nullptr,
     0}, // CopyDepthToColorMS4PS
    {"copy_depth_to_color_ms8_ps", "PSMain", copy_depth_to_color_ms8_ps_spirv, sizeof(copy_depth_to_color_ms8_ps_spirv), nullptr,
     0}, // CopyDepthToColorMS8PS
    {"copy_color_to_depth_ps", "PSMain", copy_color_to_depth_ps_spirv, sizeof(copy_color_to_depth_ps_spirv), nullptr,
     0}, // CopyColorToDepthPS
    {"copy_color_to_depth_ms2_ps", "PSMain", copy_color_to_depth_ms2_ps_spirv, sizeof(copy_color_to_depth_ms2_ps_spirv), nullptr,
     0}, // CopyColorToDepthMS2PS
    {"copy_color_to_depth_ms4_ps", "PSMain", copy_color_to_depth_ms4_ps_spirv, sizeof(copy_color_to_depth_ms4_ps_spirv), nullptr,
     0}, // CopyColorToDepthMS4PS
    {"copy_color_to_depth_ms8_ps", "PSMain", copy_color_to_depth_ms8_ps_spirv, sizeof(copy_color_to_depth_ms8_ps_spirv), nullptr,
     0},                                                                                                // CopyColorToDepthMS8PS
    {"post_process_ps", "PSMain", post_process_ps_spirv, sizeof(post_process_ps_spirv), nullptr, 0},    // PostProcessPS
    {"visualization_ps", "PSMain", visualization_ps_spirv, sizeof(visualization_ps_spirv), nullptr, 0}, // VisualizationPS
    {"rsp_vertex_test_z_cs", "CSMain", rsp_vertex_test_z_cs_spirv, sizeof(rsp_vertex_test_z_cs_spirv), nullptr,
     0}, // RSPVertexTestZCS
    {"rsp_vertex_test_z_ms_cs", "CSMain", rsp_vertex_test_z_ms_cs_spirv, sizeof(rsp_vertex_test_z_ms_cs_spirv), nullptr,
     0}, // RSPVertexTestZMultisampledCS
    {"texture_resolve_ms2_ps", "PSMain", texture_resolve_ms2_ps_spirv, sizeof(texture_resolve_ms2_ps_spirv), nullptr,
     0}, // TextureResolveMS2PS
    {"texture_resolve_ms4_ps", "PSMain", texture_resolve_ms4_ps_spirv, sizeof(texture_resolve_ms4_ps_spirv), nullptr,
     0}, // TextureResolveMS4PS
    {"texture_resolve_ms8_ps", "PSMain", texture_resolve_ms8_ps_spirv, sizeof(texture_resolve_ms8_ps_spirv), nullptr,
     0}, // TextureResolveMS8PS
};
// Catches a missing or surplus row at compile time, but not two rows in the wrong order. Since the
// id is used directly as the row index, a new program has to be put at the same position in the
// enum and in the table.
static_assert(sizeof(programs) / sizeof(programs[0]) == size_t(ShaderProgramId::Count), "one row per program");

} // namespace

// Returns a reference into the static table, so it stays valid for the whole run and the caller
// must not free anything.
const ShaderProgram& shaderProgram(ShaderProgramId id) {
    // An id outside the table gives row 0, fullscreen_vs, instead of reading past the end. The
    // cast to unsigned makes a negative value very large, so it takes the same path. As a result
    // ShaderProgramId::Count also yields the vertex shader and not an error, which is why the
    // result of a variant function has to be compared with Count beforehand.
    return programs[uint32_t(id) < shaderProgramCount() ? uint32_t(id) : 0];
}

// Returns a pointer and a size in bytes without copying; the bytes belong to the static arrays of
// the generated headers. The entry point is not part of the result, and it differs by stage
// (VSMain, PSMain or CSMain), so code that creates a shader takes it from shaderProgram() with the
// same id.
ShaderCode shaderCode(ShaderProgramId id, glisk::RenderShaderFormat format) {
    const ShaderProgram& program = shaderProgram(id);
    switch (format) {
    case glisk::RenderShaderFormat::SPIRV: return {program.spirv, program.spirvSize};
    // Every row in the table has a null pointer and size 0 here, so asking for DXIL gives an empty
    // result for each id.
    case glisk::RenderShaderFormat::DXIL: return {program.dxil, program.dxilSize};
    // Other formats give a value-initialized ShaderCode, so a caller can detect missing bytecode
    // the same way as for DXIL.
    default: return {};
    }
}

// Picks the pixel shader by the sample count of the multisampled source. Each supported count has
// its own compiled program, and 1 selects the plain version without an MS suffix.
ShaderProgramId copyDepthToColorProgram(uint32_t sampleCount) {
    switch (sampleCount) {
    case 1: return ShaderProgramId::CopyDepthToColorPS;
    case 2: return ShaderProgramId::CopyDepthToColorMS2PS;
    case 4: return ShaderProgramId::CopyDepthToColorMS4PS;
    case 8: return ShaderProgramId::CopyDepthToColorMS8PS;
    // Count is not a real program but the mark for "no variant". Sample counts such as 0, 3 or 16
    // end here. Passing it on to shaderProgram() would silently select row 0.
    default: return ShaderProgramId::Count;
    }
}

// The counterpart for the opposite direction, with the same supported counts of 1, 2, 4 and 8 and
// the same Count result for others. A new sample count needs a table row, an enum entry and a case
// in each of these functions.
ShaderProgramId copyColorToDepthProgram(uint32_t sampleCount) {
    switch (sampleCount) {
    case 1: return ShaderProgramId::CopyColorToDepthPS;
    case 2: return ShaderProgramId::CopyColorToDepthMS2PS;
    case 4: return ShaderProgramId::CopyColorToDepthMS4PS;
    case 8: return ShaderProgramId::CopyColorToDepthMS8PS;
    default: return ShaderProgramId::Count;
    }
}

// Unlike the two copy functions, this one has no case for 1, since a single-sampled texture has
// nothing to resolve. A count of 1 therefore returns Count, and the caller has to handle that
// texture another way, while 4 gives TextureResolveMS4PS.
ShaderProgramId textureResolveProgram(uint32_t sampleCount) {
    switch (sampleCount) {
    case 2: return ShaderProgramId::TextureResolveMS2PS;
    case 4: return ShaderProgramId::TextureResolveMS4PS;
    case 8: return ShaderProgramId::TextureResolveMS8PS;
    default: return ShaderProgramId::Count;
    }
}

} // namespace Vosk
