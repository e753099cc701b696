// The raster shader generator's texts for the shader-dump test (kept apart: the raster side's
// shader description and the display-list side's one share a name).
#include <cstdint>
#include <string>

#include "vosk/raster/raster_shader.h"

std::string generatedShaderText(const std::uint32_t (&words)[5], bool pixelShader) {
    Vosk::ShaderDescription d;
    d.ccL = words[0];
    d.ccH = words[1];
    d.omL = words[2];
    d.omH = words[3];
    d.flags = words[4];
    const Vosk::RasterShaderSource source = Vosk::RasterShader::generateShaderText(d);
    return pixelShader ? source.pixelShader : source.vertexShader;
}
