/*
 * Draws each scene twice into one shared RasterScene, first with an ubershader pipeline and then
 * with a pipeline built for the scene's own description, and compares the returned bytes. The
 * random entry point only generates states and hands them on, so fixed and random states go
 * through the same loop. One seed feeds both the random states and the scene's textures, which
 * makes a mismatch repeatable. The ubershader must finish building before the loop asks it for
 * pipelines.
 */
#include <fstream>
#include <sstream>

#include "raster_scene.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace raster_compare {

namespace {

// The folder in the path must already exist, because ofstream creates files but not directories.
// The temporary stream closes the file at the end of the statement.
void writeModule(const std::string& path, const std::vector<uint8_t>& words) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size()));
}

} // namespace

CompareResult compareScenes(glisk::RenderDevice* device, glisk::RenderCommandQueue* queue,
                            const Vosk::BuiltinPipelines* pipelines, uint32_t seed, const std::vector<NamedScene>& scenes,
                            const std::string& dumpFolder) {
    CompareResult result;
    glisk::RenderMultisampling one;
    Vosk::RasterUbershader ubershader(device, glisk::RenderShaderFormat::SPIRV, one, pipelines, 4);
    ubershader.waitUntilBuilt();
    Vosk::RasterShaderPool slots(0, 1);
    slots.createSpirvSpecializer(device->getCapabilities());
    RasterScene scene(device, queue, pipelines, seed);
    for (uint32_t n = 0; n < scenes.size(); n++) {
        const SceneState& state = scenes[n].state;
        const Vosk::ShaderDescription& d = state.description;
        std::ostringstream name;
        name << scenes[n].name << std::hex << d.ccL << ' ' << d.ccH << ' ' << d.omL << ' ' << d.omH << ' ' << d.flags;
        // Built against the ubershader's pipeline layout, so draw can bind the same descriptor
        // sets and push constants for either pipeline.
        Vosk::RasterShader shader(device, d, ubershader.pipelineLayout.get(), glisk::RenderShaderFormat::SPIRV, one,
                                  slots.spirvSpecializers);
        // Dumping comes before the built check, so the modules of a state whose pipeline failed
        // can still be inspected.
        if (!dumpFolder.empty()) {
            std::vector<Vosk::SpecConstant> constants(5);
            // The position here is the specialisation constant id: omL is 0 and flags is 4. The
            // printed name lists ccL and ccH first, so the two orders must not be mixed up.
            const uint32_t values[5] = {d.omL, d.omH, d.ccL, d.ccH, d.flags};
            for (uint32_t i = 0; i < 5; i++)
                constants[i] = {i, {values[i]}};
            std::vector<uint8_t> vs, ps;
            if (Vosk::SpirvSpecializer::specialize(slots.spirvSpecializers[Vosk::RasterShader::vertexSlot(d)], constants.data(),
                                                   5, vs, true))
                writeModule(dumpFolder + "/" + std::to_string(n) + "_vs.spv", vs);
            if (Vosk::SpirvSpecializer::specialize(slots.spirvSpecializers[Vosk::RasterShader::pixelSlot(d, 1)], constants.data(),
                                                   5, ps, true))
                writeModule(dumpFolder + "/" + std::to_string(n) + "_ps.spv", ps);
        }
        if (!shader.built()) {
            result.notBuilt++;
            result.messages.push_back("not built: " + name.str());
            continue;
        }
        // The ubershader pipeline is picked by three switches taken from the same description, so
        // it has to be looked up again for each state.
        const Vosk::RasterPipelineInput switches = Vosk::RasterShader::pipelineSwitches(d);
        const glisk::RenderPipeline* uber = ubershader.getPipeline(switches.zCmp, switches.zUpd, switches.cvgAdd);
        const std::vector<uint8_t> a = scene.draw(state, uber, ubershader.pipelineLayout.get());
        const std::vector<uint8_t> b = scene.draw(state, shader.pipeline.get(), ubershader.pipelineLayout.get());
        result.compared++;
        if (a != b) {
            result.mismatched++;
            uint32_t differing = 0;
            size_t first = 0;
            for (size_t i = 0; i < a.size(); i++) {
                if (a[i] != b[i]) {
                    if (differing++ == 0)
                        first = i;
                }
            }
            std::ostringstream message;
            // Four bytes make a texel: a first difference at byte 70 prints as texel 17 channel 2,
            // which is column 1 of row 1 in the 16-texel-wide target.
            message << "mismatch #" << n << " (" << name.str() << "): " << differing << " bytes differ, first at texel "
                    << first / 4 << " channel " << first % 4 << ": " << int(a[first]) << " vs " << int(b[first]);
            result.messages.push_back(message.str());
        }
    }
    return result;
}

CompareResult compareUbershaderAndSpecialised(glisk::RenderDevice* device, glisk::RenderCommandQueue* queue,
                                              const Vosk::BuiltinPipelines* pipelines, uint32_t seed, uint32_t count,
                                              const std::string& dumpFolder) {
    std::mt19937 random(seed);
    std::vector<NamedScene> scenes;
    for (uint32_t n = 0; n < count; n++)
        scenes.push_back({std::string(), randomScene(random)});
    return compareScenes(device, queue, pipelines, seed, scenes, dumpFolder);
}

} // namespace raster_compare
