// raster-compare: draws seeded random RDP states through the raster ubershader and through the
// specialised shader of the same description and compares the two targets byte for byte (usage
// and flags: helpText below, what --help prints).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "glisk/vulkan/render_vulkan.h"
#include "raster_scene.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace {

// Printed alone to stderr for bad arguments, and to stdout ahead of helpText for --help.
const char usageText[] = "usage: raster-compare [--seed N] [--count N] [--rdp-cases] [--dump FOLDER]\n";

const char helpText[] = "Draws seeded random RDP states through the raster ubershader and through the specialised\n"
                        "shader of the same description on the Vulkan device and compares the two targets byte\n"
                        "for byte. Exit status 1 when any state differs or its specialised shader was not built.\n"
                        "  --seed N        seed of the random states (default 1)\n"
                        "  --count N       how many states (default 16)\n"
                        "  --rdp-cases     compare the fixed fill, copy and YUV states instead of random ones\n"
                        "  --dump FOLDER   write each state's specialised modules to FOLDER (N_vs.spv, N_ps.spv)\n"
                        "  -h, --help      print this text\n";

// Returns 2 so that a caller can tell bad arguments from status 1, which covers differing states
// and setup failures.
int usage() {
    fprintf(stderr, "%s", usageText);
    return 2;
}

// Base 0 lets strtoul take decimal, 0x and leading-zero octal: "16", "0x10" and "020" all give 16.
// Empty text leaves end at the start and "16k" leaves it on the k, so both are refused. On failure
// out keeps its old value.
bool parseNumber(const char* text, uint32_t& out) {
    char* end = nullptr;
    const unsigned long v = strtoul(text, &end, 0);
    if (end == text || *end != '\0' || v > 0xFFFFFFFFul)
        return false;
    out = uint32_t(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t seed = 1, count = 16;
    std::string dump;
    bool rdpCases = false;
    for (int i = 1; i < argc; i++) {
        // A value flag that comes last on the command line has no value, matches no branch and
        // ends in usage().
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printf("%s%s", usageText, helpText);
            return 0;
        } else if (std::strcmp(argv[i], "--seed") == 0 && hasValue) {
            if (!parseNumber(argv[++i], seed))
                return usage();
        } else if (std::strcmp(argv[i], "--count") == 0 && hasValue) {
            if (!parseNumber(argv[++i], count))
                return usage();
        } else if (std::strcmp(argv[i], "--rdp-cases") == 0) {
            rdpCases = true;
        } else if (std::strcmp(argv[i], "--dump") == 0 && hasValue) {
            dump = argv[++i];
        } else {
            return usage();
        }
    }
    // The interface is declared before the device so that it is destroyed after it.
    std::unique_ptr<glisk::RenderInterface> renderInterface = glisk::createVulkanInterface();
    if (!renderInterface) {
        fprintf(stderr, "raster-compare: no Vulkan interface\n");
        return 1;
    }
    std::unique_ptr<glisk::RenderDevice> device = renderInterface->createDevice();
    if (!device) {
        fprintf(stderr, "raster-compare: no Vulkan device\n");
        return 1;
    }
    // Lives outside the block because the messages are printed after the block has destroyed the
    // queue and the pipelines, both while the device still exists.
    raster_compare::CompareResult result;
    {
        Vosk::BuiltinPipelines pipelines(false, false);
        if (!pipelines.createCommonPipelines(renderInterface.get(), device.get())) {
            fprintf(stderr, "raster-compare: %s\n", pipelines.failure().c_str());
            return 1;
        }
        std::unique_ptr<glisk::RenderCommandQueue> queue = device->createCommandQueue(glisk::RenderCommandListType::DIRECT);
        // With --rdp-cases the count is ignored, but the seed still matters: it fills the parts of
        // the fixed states that they leave random, as well as the textures.
        result = rdpCases
                     ? raster_compare::compareScenes(device.get(), queue.get(), &pipelines, seed,
                                                     raster_compare::rdpPipelineScenes(seed), dump)
                     : raster_compare::compareUbershaderAndSpecialised(device.get(), queue.get(), &pipelines, seed, count, dump);
    }
    for (const std::string& line : result.messages)
        printf("%s\n", line.c_str());
    printf("%u compared, %u differ, %u not built\n", result.compared, result.mismatched, result.notBuilt);
    // A count of 0 compares nothing and therefore exits with 0.
    return result.mismatched == 0 && result.notBuilt == 0 ? 0 : 1;
}
