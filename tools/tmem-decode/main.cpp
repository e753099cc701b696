// tmem-decode: decodes a texture from a TMEM image with the renderer's built-in TMEM decode
// pipeline on the Vulkan device and writes its texels as raw RGBA8 (usage and flags: helpText
// below, what --help prints).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "glisk/render_interface.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/push_constants.h"

namespace {

const char usageText[] = "usage: tmem-decode --fmt F --siz S --width W --height H --line L [--tmem T] [--palette P]\n"
                         "                   [--tlut none|rgba16|ia16] TMEM.bin OUTPUT.rgba\n";

const char helpText[] = "Decodes a texture from a TMEM image with the renderer's built-in TMEM decode pipeline on the\n"
                        "Vulkan device and writes its texels as raw RGBA8 (width x height x 4 bytes).\n"
                        "\n"
                        "TMEM.bin is 4,096 bytes in the console's byte order, as the loads leave it (odd rows with the\n"
                        "halves of each 64-bit word swapped, 32-bit RGBA split into the two halves, palettes from 2,048).\n"
                        "  --fmt F          texel format, 0 to 7 (as in the RDP tile descriptor)\n"
                        "  --siz S          texel size, 0 to 3\n"
                        "  --width W        width in texels, 1 to 1024\n"
                        "  --height H       height in texels, 1 to 1024\n"
                        "  --line L         row pitch in 64-bit words, 0 to 511\n"
                        "  --tmem T         start in TMEM in 64-bit words, 0 to 511 (default 0)\n"
                        "  --palette P      palette number, 0 to 15 (default 0)\n"
                        "  --tlut MODE      palette lookup: none (default), rgba16 or ia16\n"
                        "  -h, --help       print this text\n";

int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// Base 0 takes decimal, 0x hex and octal with a leading zero, so 010 means 8. Text too large for
// unsigned long comes back as ULONG_MAX and fails the test against max; out is written only on
// success.
bool parseNumber(const char* text, unsigned long max, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (end == text || *end != '\0' || v > max)
        return false;
    out = uint32_t(v);
    return true;
}

int fail(const char* message) {
    std::fprintf(stderr, "tmem-decode: %s\n", message);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t fmt = 0, siz = 0, width = 0, height = 0, line = 0, tmem = 0, palette = 0, tlut = 0;
    // 0 is a valid format, size and line, so these flags, not the values, tell whether a required
    // option was given. TMEM start, palette and lookup mode have 0 as their default and need no
    // flag.
    bool haveFmt = false, haveSiz = false, haveWidth = false, haveHeight = false, haveLine = false;
    const char* inputPath = nullptr;
    const char* outputPath = nullptr;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            std::fputs(helpText, stdout);
            return 0;
        }
        // One row per numeric option: where the value goes, its upper bound, and the flag to set,
        // which is null for an option with a default.
        struct Option {
            const char* name;
            uint32_t* value;
            unsigned long max;
            bool* seen;
        };
        const Option options[] = {{"--fmt", &fmt, 7, &haveFmt},          {"--siz", &siz, 3, &haveSiz},
                                  {"--width", &width, 1024, &haveWidth}, {"--height", &height, 1024, &haveHeight},
                                  {"--line", &line, 511, &haveLine},     {"--tmem", &tmem, 511, nullptr},
                                  {"--palette", &palette, 15, nullptr}};
        bool matched = false;
        for (const Option& option : options) {
            if (arg != option.name)
                continue;
            matched = true;
            // hasValue is tested first, so argv[++i] does not run past the last argument. Stepping
            // i here consumes the value; arg still holds the option name, so the remaining rows
            // are compared with that and not with the value.
            if (!hasValue || !parseNumber(argv[++i], option.max, *option.value)) {
                std::fprintf(stderr, "tmem-decode: bad value for %s\n", option.name);
                return 2;
            }
            if (option.seen != nullptr)
                *option.seen = true;
        }
        if (matched)
            continue;
        // The mode's number goes unchanged into the push constants. With --tlut as the last
        // argument there is no value, and it falls through to the usage.
        if (arg == "--tlut" && hasValue) {
            const std::string mode = argv[++i];
            if (mode == "none")
                tlut = 0;
            else if (mode == "rgba16")
                tlut = 0x8000;
            else if (mode == "ia16")
                tlut = 0xC000;
            else
                return usage();
        } else if (!arg.empty() && arg[0] != '-' && inputPath == nullptr) {
            // The first plain argument is the input and the second the output; a third, or an
            // unknown flag, ends in the usage. A file name with a leading dash needs a path such
            // as ./-name.
            inputPath = argv[i];
        } else if (!arg.empty() && arg[0] != '-' && outputPath == nullptr) {
            outputPath = argv[i];
        } else {
            return usage();
        }
    }
    if (!haveFmt || !haveSiz || !haveWidth || !haveHeight || !haveLine || inputPath == nullptr || outputPath == nullptr)
        return usage();
    // parseNumber checks only the upper bound, so zero sizes have to be stopped here, before
    // textures and buffers are made from them.
    if (width == 0 || height == 0)
        return fail("width and height must be at least 1");

    std::ifstream input(inputPath, std::ios::binary);
    if (!input)
        return fail("cannot read the TMEM image");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::vector<char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    // The copies below use a fixed 4,096 bytes: a shorter file would be read past its end.
    if (bytes.size() != 4096)
        return fail("the TMEM image must be exactly 4096 bytes");

    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    if (!renderInterface)
        return fail("no Vulkan interface");
    std::unique_ptr<glisk::RenderDevice> device = renderInterface->createDevice();
    if (!device)
        return fail("no Vulkan device");
    std::vector<uint8_t> texels(size_t(width) * height * 4);
    {
        Vosk::BuiltinPipelines pipelines(false, false);
        if (!pipelines.createCommonPipelines(renderInterface.get(), device.get()))
            return fail(pipelines.failure().c_str());
        std::unique_ptr<glisk::RenderCommandQueue> queue = device->createCommandQueue(glisk::RenderCommandListType::DIRECT);
        std::unique_ptr<glisk::RenderCommandList> list = queue->createCommandList();
        std::unique_ptr<glisk::RenderCommandFence> fence = device->createCommandFence();

        using namespace glisk;
        std::unique_ptr<RenderBuffer> upload = device->createBuffer(RenderBufferDesc::make(4096, RenderHeapType::UPLOAD, 0));
        void* mapped = upload->map();
        if (mapped == nullptr)
            return fail("cannot map the upload buffer");
        std::memcpy(mapped, bytes.data(), 4096);
        upload->unmap();
        RenderTextureDesc tmemDesc;
        // One R8_UINT texel per TMEM byte, so the shader gets the byte values as integers and not
        // scaled to the range 0 to 1.
        tmemDesc.dimension = RenderTextureDimension::TEXTURE_1D;
        tmemDesc.width = 4096;
        tmemDesc.height = tmemDesc.depth = tmemDesc.mipLevels = tmemDesc.arraySize = 1;
        tmemDesc.format = RenderFormat::R8_UINT;
        std::unique_ptr<RenderTexture> tmemTexture = device->createTexture(tmemDesc);
        std::unique_ptr<RenderTexture> output = device->createTexture(RenderTextureDesc::Texture2D(
            width, height, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::STORAGE | RenderTextureFlag::UNORDERED_ACCESS));
        // Holds the rows without padding: the copy below uses a row width of width texels, so the
        // bytes can go to the file as they are.
        std::unique_ptr<RenderBuffer> readback =
            device->createBuffer(RenderBufferDesc::make(texels.size(), RenderHeapType::READBACK, 0));
        Vosk::TextureDecodeDescriptorSet set(device.get());
        if (!set.created())
            return fail("cannot create the descriptor set");
        // The layouts named here must match those the barriers set before the dispatch:
        // shader-read for TMEM and general for the output the shader writes.
        set.descriptorSet->setTexture(set.TMEM, tmemTexture.get(), RenderTextureLayout::SHADER_READ);
        set.descriptorSet->setTexture(set.RGBA32, output.get(), RenderTextureLayout::GENERAL);

        list->begin();
        RenderTextureBarrier toCopy(tmemTexture.get(), RenderTextureLayout::COPY_DEST);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(tmemTexture.get()),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R8_UINT, 4096, 1, 1, 4096));
        RenderTextureBarrier toDecode[] = {{tmemTexture.get(), RenderTextureLayout::SHADER_READ},
                                           {output.get(), RenderTextureLayout::GENERAL}};
        list->barriers(RenderBarrierStage::COMPUTE, nullptr, 0, toDecode, 2);
        list->setPipeline(pipelines.textureDecodePipeline.get());
        list->setComputePipelineLayout(pipelines.textureDecodeLayout.get());
        list->setComputeDescriptorSet(set.descriptorSet.get(), 0);
        // Start and pitch come in 64-bit words and are passed in bytes: --tmem 256 becomes 2048,
        // where the upper half begins, and the largest, 511, becomes 4088, still inside the image.
        // The order must follow the fields of TextureDecodeCB, since the braces fill them by
        // position.
        const Vosk::TextureDecodeCB cb = {{width, height}, fmt, siz, tmem * 8, line * 8, tlut, palette};
        list->setComputePushConstants(0, &cb);
        // Rounds up to whole groups of 8x8 texels, so a partial one at the edge is covered: width
        // 33 gives 5 groups, where plain division would give 4 and leave the last column
        // undecoded.
        list->dispatch((width + 7) / 8, (height + 7) / 8, 1);
        // Besides changing the layout, the barrier makes the copy wait for the shader's writes.
        RenderTextureBarrier toRead(output.get(), RenderTextureLayout::COPY_SOURCE);
        list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toRead, 1);
        list->copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, width, height, 1, width),
            RenderTextureCopyLocation::Subresource(output.get()));
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        // The buffer holds the result only once the fence has signalled, so mapping must come
        // after this wait.
        queue->waitForCommandFence(fence.get());
        const void* result = readback->map();
        if (result == nullptr)
            return fail("cannot map the read-back buffer");
        std::memcpy(texels.data(), result, texels.size());
        readback->unmap();
    }
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(texels.data()), std::streamsize(texels.size()));
    out.close();
    // Tested after close so that a failure while flushing the last bytes is caught.
    if (!out)
        return fail("cannot write the output file");
    return 0;
}
