// The built-in pipelines: their creation on lavapipe with the validation layer on, and, on a
// recording fake device, the shader choice, the multisampling members, creation failures and
// pipelines made in the background (read before they are made, failing, the object destroyed).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>

#include "fake_device.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/shaders/shader_programs.h"
#include "vulkan_test_support.h"

namespace {
// Thread starts the system still makes before it refuses every further one (as when it is out of
// threads or memory); below zero none is refused.
std::atomic<int> threadStartsLeft{-1};
// Counts the refused starts since a test last zeroed it, which lets the test prove that the
// refusal really happened and did not pass for an ordinary run.
std::atomic<int> refusedThreadStarts{0};
} // namespace

// The C library's pthread_create, but for the starts refused above.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    // A negative count skips the loop, so the call goes straight to the real function. With 2
    // starts left, the first call takes 2 to 1, the second 1 to 0, and the third finds 0 and is
    // refused. Zero is not counted down, so refusal goes on until a test stores a new value.
    for (int n = threadStartsLeft.load(); n >= 0;) {
        if (n == 0) {
            refusedThreadStarts++;
            // pthread_create reports an error through its return value, not through errno.
            // std::thread turns a nonzero result into a std::system_error, which is how the
            // creating code gets to see the refusal.
            return EAGAIN;
        }
        // Several threads may be starting others at once, so the start is taken by an exchange.
        // When it fails, n receives the current value and the loop tests it again, which also
        // covers a start count that reached zero or was reset in between.
        if (threadStartsLeft.compare_exchange_weak(n, n - 1)) {
            break;
        }
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition that comes after this one in the search order. Calling
    // pthread_create by name would enter this function again without end. The static makes the
    // lookup happen once, and its initialization is thread-safe.
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return create(thread, attributes, start, argument);
}

namespace {

using glisk::RenderFormat;

using vosk_test::FakeDevice;
using vosk_test::FakeInterface;
using vosk_test::ShaderCall;

// Builds a multisampling description for the given count. Without locations, the switch and the
// positions keep their defaults.
glisk::RenderMultisampling samples(uint32_t count, bool locations = false) {
    glisk::RenderMultisampling m;
    m.sampleCount = count;
    if (locations) {
        m.sampleLocationsEnabled = true;
        // Gives each sample its own position: sample 0 gets (-4, 3), sample 1 gets (-3, 2) and
        // sample 7 gets (3, -4). The subtraction wraps as unsigned for small i, and the cast to
        // int8_t brings back the negative value. For up to eight samples both coordinates stay
        // within -4 to 3.
        for (uint32_t i = 0; i < count; i++)
            m.sampleLocations[i] = {int8_t(i - 4), int8_t(3 - i)};
    }
    return m;
}

// Whether each pipeline and each layout member is set, in declaration order.
std::vector<bool> membersMade(const Vosk::BuiltinPipelines& p) {
    // Each name adds two entries, the pipeline and then its layout, so two results can be compared
    // position by position and a difference points to one member.
    std::vector<bool> made;
#define VOSK_MEMBER(name)                                                                                                        \
    made.push_back(p.name##Pipeline != nullptr);                                                                                 \
    made.push_back(p.name##Layout != nullptr);
    // The 36 names give 72 entries. A pipeline member missing from this list is not seen by the
    // tests that compare two runs or count what was made, so a new member has to be added here.
    VOSK_MEMBER(bicubicScaling)
    VOSK_MEMBER(boxFilter)
    VOSK_MEMBER(compose)
    VOSK_MEMBER(visualization)
    VOSK_MEMBER(fbChangesClear)
    VOSK_MEMBER(fbChangesDrawColor)
    VOSK_MEMBER(fbChangesDrawDepth)
    VOSK_MEMBER(fbReadChanges)
    VOSK_MEMBER(fbReadAll)
    VOSK_MEMBER(fbReinterpret)
    VOSK_MEMBER(fbWriteColor)
    VOSK_MEMBER(fbWriteDepth)
    VOSK_MEMBER(fbWriteDepthMultisampled)
    VOSK_MEMBER(textureFilter)
    VOSK_MEMBER(histogramAverage)
    VOSK_MEMBER(histogramClear)
    VOSK_MEMBER(histogramSet)
    VOSK_MEMBER(idle)
    VOSK_MEMBER(luminanceHistogram)
    VOSK_MEMBER(postProcess)
    VOSK_MEMBER(rspModify)
    VOSK_MEMBER(rspProcess)
    VOSK_MEMBER(rspSmoothNormal)
    VOSK_MEMBER(rspVertexTestZ)
    VOSK_MEMBER(rspVertexTestZMultisampled)
    VOSK_MEMBER(rspWorld)
    VOSK_MEMBER(copyColorToDepth)
    VOSK_MEMBER(copyDepthToColor)
    VOSK_MEMBER(copyColorToDepthMultisampled)
    VOSK_MEMBER(copyDepthToColorMultisampled)
    VOSK_MEMBER(textureDecode)
    VOSK_MEMBER(textureCopy)
    VOSK_MEMBER(textureResolve)
    VOSK_MEMBER(videoInterfaceLinear)
    VOSK_MEMBER(videoInterfaceNearest)
    VOSK_MEMBER(videoInterfacePixelScaling)
#undef VOSK_MEMBER
    return made;
}

// Runs both creating functions once per shader format and looks at each shader request the fake
// device recorded: the format must arrive unchanged, and the code handed over must match what is
// stored for that format.
TEST(BuiltinPipelinesFake, ShaderFormatChoosesTheStoredProgram) {
    using F = glisk::RenderShaderFormat;
    // F(7) stands for a value outside the named ones; it must take the same way as UNKNOWN and
    // neither crash nor fall back to SPIR-V code.
    for (F format : {F::SPIRV, F::DXIL, F::UNKNOWN, F(7)}) {
        SCOPED_TRACE(int(format));
        FakeInterface iface(format);
        FakeDevice device;
        Vosk::BuiltinPipelines pipelines(false, false);
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device)) << pipelines.failure();
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(4))) << pipelines.failure();
        // Without this check the loop below would pass on an empty list.
        ASSERT_FALSE(device.shaders.empty());
        for (const ShaderCall& call : device.shaders) {
            EXPECT_EQ(call.format, format);
            EXPECT_TRUE(call.entry == "VSMain" || call.entry == "PSMain" || call.entry == "CSMain") << call.entry;
            if (format == F::SPIRV) {
                EXPECT_NE(call.data, nullptr);
                EXPECT_GT(call.size, 0u);
                // SPIR-V is a stream of 32-bit words, so a size that is not a multiple of four
                // would mean a wrong length, such as a word count passed as bytes.
                EXPECT_EQ(call.size % 4, 0u);
            } else {
                // No DXIL form is built here, and an unknown format gets no program at all.
                EXPECT_EQ(call.data, nullptr);
                EXPECT_EQ(call.size, 0u);
            }
        }
    }
}

// Takes one object through 4, 1 and 8 samples in turn. The order matters: the step to 1 sample
// checks that the members made for 4 survive, and the step to 8 that they are replaced.
TEST(BuiltinPipelinesFake, MultisamplingCountsAndSwitches) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    FakeDevice device;
    Vosk::BuiltinPipelines pipelines(false, false);
    ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device));
    // Two sampler sets of ten samplers each.
    EXPECT_EQ(device.samplers, 20u);

    // Clears the recorded calls so that the numbers below belong to the multisampling call alone,
    // without the common pipelines.
    device.resetCounts();
    ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(4, true)));
    EXPECT_EQ(device.layouts, 11u);
    EXPECT_EQ(device.computePipelines + device.graphicsPipelines.size(), 11u);
    // The addresses are kept as identities: they tell which recorded description belongs to which
    // member, and later whether a switch kept or replaced the member.
    const glisk::RenderPipeline* resolve4 = pipelines.textureResolvePipeline.get();
    const glisk::RenderPipeline* copyMs4 = pipelines.copyDepthToColorMultisampledPipeline.get();
    const glisk::RenderPipeline* copyMsDepth4 = pipelines.copyColorToDepthMultisampledPipeline.get();
    ASSERT_NE(resolve4, nullptr);
    ASSERT_NE(copyMs4, nullptr);
    ASSERT_NE(copyMsDepth4, nullptr);

    // Sample locations go to the multisampled copies, not to the single-sample ones or the resolve.
    for (size_t i = 0; i < device.graphicsPipelines.size(); i++) {
        // The two recorded lists run in parallel: entry i of one describes the pipeline object at
        // entry i of the other.
        const glisk::RenderGraphicsPipelineDesc& desc = device.graphicsPipelines[i];
        const glisk::RenderPipeline* object = device.graphicsPipelineObjects[i];
        // Pipelines that are neither a multisampled copy nor one of the three single-sample ones
        // are passed over; nothing is claimed about their sample settings here.
        const bool msCopy = object == copyMs4 || object == copyMsDepth4;
        const bool singleSample = object == resolve4 || object == pipelines.copyDepthToColorPipeline.get() ||
                                  object == pipelines.copyColorToDepthPipeline.get();
        if (msCopy) {
            EXPECT_EQ(desc.multisampling.sampleCount, 4u);
            EXPECT_TRUE(desc.multisampling.sampleLocationsEnabled);
            // Sample 1 was set to x = 1 - 4 = -3 by samples(), so this shows that the positions
            // themselves were passed on, not just the switch.
            EXPECT_EQ(desc.multisampling.sampleLocations[1].x, -3);
        }
        if (singleSample) {
            EXPECT_EQ(desc.multisampling.sampleCount, 1u);
            EXPECT_FALSE(desc.multisampling.sampleLocationsEnabled);
        }
    }

    device.resetCounts();
    ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(1)));
    // At one sample the resolve and the two multisampled copies are not made again, which gives 11
    // - 3 = 8 pipelines. Layouts drop by one only, from 11 to 10.
    EXPECT_EQ(device.layouts, 10u);
    EXPECT_EQ(device.computePipelines + device.graphicsPipelines.size(), 8u);
    EXPECT_EQ(pipelines.textureResolvePipeline.get(), resolve4) << "a switch to 1 sample keeps the multisampled members";
    EXPECT_EQ(pipelines.copyDepthToColorMultisampledPipeline.get(), copyMs4);
    EXPECT_EQ(pipelines.copyColorToDepthMultisampledPipeline.get(), copyMsDepth4);

    device.resetCounts();
    ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(8)));
    EXPECT_NE(pipelines.textureResolvePipeline.get(), resolve4);
    const Vosk::ShaderProgram& resolve8 = Vosk::shaderProgram(Vosk::ShaderProgramId::TextureResolveMS8PS);
    // The proof is the code the device was given, not the sample count, since the resolve pipeline
    // itself is described with one sample. One matching request among all of them is enough.
    bool usedResolve8 = false;
    for (const ShaderCall& call : device.shaders)
        usedResolve8 |= call.data == resolve8.spirv && call.size == resolve8.spirvSize;
    EXPECT_TRUE(usedResolve8);
}

// Checks the target, blend and depth settings of each recorded graphics pipeline, with HDR off and
// on. Most take the color format that HDR selects; the exceptions are found by comparing the
// object with the members.
TEST(BuiltinPipelinesFake, TargetFormatsFollowHDRAndTheSwapChain) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    for (bool hdr : {false, true}) {
        SCOPED_TRACE(hdr);
        // A fresh device for each setting keeps the recorded descriptions of the two runs apart.
        FakeDevice device;
        Vosk::BuiltinPipelines pipelines(hdr, false);
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(4)));
        const RenderFormat color = hdr ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        for (size_t i = 0; i < device.graphicsPipelines.size(); i++) {
            const glisk::RenderGraphicsPipelineDesc& desc = device.graphicsPipelines[i];
            const glisk::RenderPipeline* object = device.graphicsPipelineObjects[i];
            // Start from the general case and override it for the exceptions. The compose and
            // video interface formats are the same with HDR on and off.
            RenderFormat expected = color;
            if (object == pipelines.composePipeline.get()) expected = RenderFormat::R32G32B32A32_FLOAT;
            if (object == pipelines.videoInterfaceLinearPipeline.get() ||
                object == pipelines.videoInterfaceNearestPipeline.get() ||
                object == pipelines.videoInterfacePixelScalingPipeline.get()) {
                expected = RenderFormat::B8G8R8A8_UNORM;
            }
            EXPECT_EQ(desc.renderTargetFormat[0], expected) << "pipeline " << i;
            EXPECT_EQ(desc.renderTargetCount, 1u);
            // All four channel bits are set, so no color channel is masked out.
            EXPECT_EQ(desc.renderTargetBlend[0].renderTargetWriteMask, 0xF);
            // These three write depth besides having a color target, as the target count of 1
            // above holds for them too. Every other graphics pipeline must have no depth format at
            // all.
            const bool writesDepth = object == pipelines.fbChangesDrawDepthPipeline.get() ||
                                     object == pipelines.copyColorToDepthPipeline.get() ||
                                     object == pipelines.copyColorToDepthMultisampledPipeline.get();
            EXPECT_EQ(desc.depthWriteEnabled, writesDepth);
            EXPECT_EQ(desc.depthTargetFormat, writesDepth ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN);
            if (writesDepth) {
                // With ALWAYS the depth written does not depend on what the target held before.
                // Any other comparison could reject fragments and leave old depth in place.
                EXPECT_EQ(desc.depthFunction, glisk::RenderComparisonFunction::ALWAYS);
            }
        }
    }
}

// Makes creation number n fail, for each n of a complete run, and checks that both functions
// together report it, name it and create nothing more. This covers samplers, shaders, layouts and
// pipelines without listing them.
TEST(BuiltinPipelinesFake, FirstFailedCreationStopsAndIsNamed) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    // Count every creation of a full run, then fail each one in turn.
    FakeDevice counting;
    {
        // The inner scope destroys this object before the device that recorded its creations.
        Vosk::BuiltinPipelines pipelines(false, false);
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &counting));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &counting, samples(4)));
    }
    const uint32_t total = counting.creations;
    // Guards the loop below: a fake device that stopped counting would otherwise leave nothing to
    // run through, and the test would pass.
    ASSERT_GT(total, 100u);
    for (uint32_t n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        // Device and pipelines are new in each round, so a failure left from the round before
        // cannot influence this one.
        FakeDevice device;
        device.failAtCreation = n;
        Vosk::BuiltinPipelines pipelines(false, false);
        const bool common = pipelines.createCommonPipelines(&iface, &device);
        // Called even when the common pipelines failed, on purpose: the creation count below then
        // shows that this second call makes nothing on an object that has already failed.
        const bool multisampling = pipelines.createMultisamplingPipelines(&iface, &device, samples(4));
        EXPECT_FALSE(common && multisampling);
        EXPECT_TRUE(pipelines.failed());
        // rfind with position 0 can match at the start only, so this tests for a prefix.
        EXPECT_EQ(pipelines.failure().rfind("could not create ", 0), 0u) << pipelines.failure();
        // A sampler set makes its ten samplers before it is checked (creations 2 to 21).
        const uint32_t expected = n >= 2 && n <= 21 ? (n <= 11 ? 11u : 21u) : n;
        EXPECT_EQ(device.creations, expected) << "nothing is created after the failure";
        // The resolve pipeline belongs to the multisampling call, so it must still be null when
        // the common call failed.
        if (!common) {
            EXPECT_EQ(pipelines.textureResolvePipeline, nullptr);
        }
    }
    FakeDevice device;
    device.failAtCreation = 3; // the second sampler of nearestSamplers
    Vosk::BuiltinPipelines pipelines(false, false);
    EXPECT_FALSE(pipelines.createCommonPipelines(&iface, &device));
    // The name reported is that of the set, not of the single sampler in it.
    EXPECT_EQ(pipelines.failure(), "could not create nearestSamplers");
    EXPECT_EQ(pipelines.textureDecodePipeline, nullptr);
}

// Pipelines made on several threads: a failing pipeline (early, in the middle, last of the
// common ones, or of the multisampling ones) gives what the one-thread run gives: the same name,
// the same members made before it, none after it.
TEST(BuiltinPipelinesFake, PipelinesOnSeveralThreadsFailAsOnOne) {
    using P = Vosk::ShaderProgramId;
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    for (P failing : {P::BicubicScalingCS, P::ComposePS, P::RSPProcessCS, P::TextureCopyPS, P::VideoInterfacePixelScalingPS,
                      P::FbChangesDrawDepthPS, P::RSPVertexTestZMultisampledCS}) {
        SCOPED_TRACE(Vosk::shaderProgram(failing).name);
        // Index 0 holds the one-thread outcome and index 1 the four-thread outcome; threads > 1
        // selects between them below.
        std::string failure[2];
        std::vector<bool> made[2];
        for (unsigned threads : {1u, 4u}) {
            FakeDevice device;
            // The failure is tied to the shader code and not to a creation number, because with
            // several threads the order of creations changes from run to run.
            device.failingShaderCode = Vosk::shaderProgram(failing).spirv;
            Vosk::BuiltinPipelines pipelines(false, false);
            const bool common = pipelines.createCommonPipelines(&iface, &device, threads);
            // When the common call fails, the multisampling call is skipped, so its members stay
            // unset in both runs and remain comparable.
            const bool multisampling = common && pipelines.createMultisamplingPipelines(&iface, &device, samples(4), threads);
            EXPECT_FALSE(multisampling);
            failure[threads > 1] = pipelines.failure();
            made[threads > 1] = membersMade(pipelines);
        }
        EXPECT_EQ(failure[1], failure[0]);
        // Also shows that the equality above did not compare two empty names.
        EXPECT_EQ(failure[0].rfind("could not create ", 0), 0u) << failure[0];
        EXPECT_EQ(made[1], made[0]);
    }
    // Without a failure both make every member.
    std::vector<bool> made[2];
    for (unsigned threads : {1u, 4u}) {
        FakeDevice device;
        Vosk::BuiltinPipelines pipelines(false, false);
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device, threads));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(4), threads));
        made[threads > 1] = membersMade(pipelines);
    }
    EXPECT_EQ(made[1], made[0]);
    // Equal results alone could both lack a member, so the one-thread result must also have all
    // its entries set.
    EXPECT_EQ(std::count(made[0].begin(), made[0].end(), true), static_cast<std::ptrdiff_t>(made[0].size()));
}

// Threads that cannot start (the first helper, or the third after two started): the creating
// thread makes the pipelines they would have made, and the outcome is the one-thread run's, with
// a failing pipeline (its name, the members before it, none after it) and without.
TEST(BuiltinPipelinesFake, ThreadsThatCannotStartLeaveTheOneThreadOutcome) {
    using P = Vosk::ShaderProgramId;
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    struct Run {
        std::string failure;
        std::vector<bool> made;
    };
    // Makes one complete run on its own device and returns its outcome. A startsLeft of -1 refuses
    // nothing, which is how the reference run is made.
    auto run = [&](unsigned threads, int startsLeft, const void* failingCode) {
        FakeDevice device;
        device.failingShaderCode = failingCode;
        Vosk::BuiltinPipelines pipelines(false, false);
        refusedThreadStarts = 0;
        // The start count is shared by the whole process. Left at zero, it would make later tests
        // fail to start their own threads. Being declared last, this object is also destroyed
        // first, so the limit is lifted before the pipelines are destroyed.
        struct Restore {
            ~Restore() { threadStartsLeft = -1; } // also when the run throws
        } restore;
        threadStartsLeft = startsLeft;
        const bool common = pipelines.createCommonPipelines(&iface, &device, threads);
        // The common call has used up the starts, so they are given again. With startsLeft = 2,
        // the multisampling call also gets two helpers and loses the third; without this line it
        // would get none.
        threadStartsLeft = startsLeft;
        if (common) {
            pipelines.createMultisamplingPipelines(&iface, &device, samples(4), threads);
        }
        // A limited run must have refused at least one start and an unlimited run none. Otherwise
        // the case would not have tested what its name says.
        EXPECT_EQ(refusedThreadStarts.load() != 0, startsLeft >= 0);
        return Run{pipelines.failure(), membersMade(pipelines)};
    };
    struct Case {
        const char* name;
        int startsLeft; // of the three helpers of four threads
        const void* failingCode;
    };
    const Case cases[] = {
        {"no helper can start", 0, nullptr},
        {"the third helper cannot start", 2, nullptr},
        {"no helper can start, a common pipeline fails", 0, Vosk::shaderProgram(P::ComposePS).spirv},
        {"the third helper cannot start, a multisampling pipeline fails", 2, Vosk::shaderProgram(P::FbChangesDrawDepthPS).spirv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference has the same failing code, so the comparison covers the failure name as
        // well as the members made before it.
        const Run one = run(1, -1, c.failingCode);
        const Run four = run(4, c.startsLeft, c.failingCode);
        EXPECT_EQ(one.failure.empty(), c.failingCode == nullptr) << one.failure;
        EXPECT_EQ(four.failure, one.failure);
        EXPECT_EQ(four.made, one.made);
    }
}

// --- pipelines made in the background ---------------------------------------------------------

// Holds the calling thread while it is one of the object's pipeline threads and the gate is
// shut (at most ten seconds, so that a fault shows as a failure, not a hang).
class PipelineThreadGate {
public:
    // Runs on whichever thread is about to make a pipeline. A reader has another thread name and
    // passes straight through, which lets the tests tell reader and pipeline threads apart while
    // the gate is shut.
    void operator()() {
        // Linux limits a thread name to 16 bytes with its terminator; the 14 characters compared
        // below fit without being cut.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "Vosk Pipelines") return;
        std::unique_lock<std::mutex> lock(mutex);
        // Counts arrivals and is never lowered. While the gate is shut, a held thread cannot
        // arrive twice, so the count equals the threads held; after opening it goes on growing
        // with each pipeline.
        held++;
        changed.notify_all();
        // The wait gives up the mutex, so other threads can arrive and the gate can be opened.
        // Once open, the gate stays open, and later calls return at once.
        changed.wait_for(lock, std::chrono::seconds(10), [this] { return open; });
    }
    void openGate() {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so that a thread between testing the condition and going to sleep
        // cannot miss the notification.
        open = true;
        changed.notify_all();
    }
    // Waits until `count` pipeline threads are held; false after ten seconds.
    bool waitForHeld(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        // Uses the same condition variable as the held threads. Both kinds of waiter may sleep on
        // it together, which is why the notifications wake all of them.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return held >= count; });
    }

private:
    // Guards both open and held.
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int held = 0;
};

// Counts the threads of this process that bear the pipeline thread name. Linux lists each thread
// as a directory under /proc/self/task, with its name in the comm file.
size_t runningPipelineThreads() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A thread may end between the listing and this open. The read then fails, the name stays
        // empty and the thread is not counted.
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        n += name == "Vosk Pipelines";
    }
    closedir(dir);
    return n;
}

constexpr Vosk::BuiltinPipelines::Finish InBackground = Vosk::BuiltinPipelines::Finish::InBackground;

// The creating functions return once the samplers, shaders and layouts are made; the pipeline
// threads are held. A pipeline no thread has begun is made by the thread that reads it, alone;
// one a held thread has begun is waited for. Once all are made the object holds what a run that
// finishes at once makes.
TEST(BuiltinPipelinesBackground, AReaderWaitsForThePipelineItReadsAlone) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    FakeDevice device;
    // Declared before the pipelines and therefore destroyed after them: the pipeline threads call
    // this gate through a reference and must be joined before it goes.
    PipelineThreadGate gate;
    device.beforePipeline = [&gate] { gate(); };
    auto pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
    ASSERT_TRUE(pipelines->createCommonPipelines(&iface, &device, 2, InBackground));
    ASSERT_TRUE(pipelines->createMultisamplingPipelines(&iface, &device, samples(4), 2, InBackground));
    EXPECT_TRUE(pipelines->linearSamplers.complete());
    EXPECT_NE(pipelines->textureDecodeLayout, nullptr);
    EXPECT_NE(pipelines->visualizationLayout, nullptr);
    EXPECT_NE(pipelines->textureResolveLayout, nullptr);
    // The checks below need this fixed state. Each of the two threads now holds one pipeline it
    // has begun, and nothing else can be taken until the gate opens.
    ASSERT_TRUE(gate.waitForHeld(2)) << "both threads took their first pipeline";
    EXPECT_FALSE(pipelines->created());
    EXPECT_FALSE(pipelines->bicubicScalingPipeline.ready());

    // Common and multisampling members, compute and graphics, late in the order.
    struct Read {
        const char* name;
        const Vosk::BuiltinPipeline& member;
    };
    // None of these may be one of the two pipelines already begun, because reading such a one
    // would wait on the shut gate instead of making it here.
    const Read reads[] = {{"textureDecode", pipelines->textureDecodePipeline},
                          {"videoInterfaceNearest", pipelines->videoInterfaceNearestPipeline},
                          {"fbReadAll", pipelines->fbReadAllPipeline},
                          {"rspVertexTestZMultisampled", pipelines->rspVertexTestZMultisampledPipeline},
                          {"textureResolve", pipelines->textureResolvePipeline}};
    for (const Read& r : reads) {
        SCOPED_TRACE(r.name);
        EXPECT_FALSE(r.member.ready());
        // The pipeline is made inside this call, on the test's own thread, which the gate lets
        // through.
        const glisk::RenderPipeline* made = r.member.get();
        ASSERT_NE(made, nullptr);
        EXPECT_TRUE(r.member.ready());
        EXPECT_EQ(device.threadThatMade(made), std::this_thread::get_id()) << "made by the reader";
        EXPECT_EQ(r.member.get(), made) << "read again, the same pipeline";
    }
    EXPECT_FALSE(pipelines->created()) << "the reads waited for nothing else";

    // The first pipeline, begun by a held thread: a reader waits for that thread.
    std::atomic<bool> returned{false};
    // A plain pointer is enough: the reader writes it, and it is read here only after join().
    const glisk::RenderPipeline* first = nullptr;
    std::thread reader([&] {
        first = pipelines->bicubicScalingPipeline.get();
        returned = true;
    });
    // Gives a wrong early return time to show. A slow reader can at worst hide such a fault; it
    // cannot make a correct run fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(returned.load()) << "a pipeline being made is not read before it is made";
    gate.openGate();
    reader.join();
    ASSERT_NE(first, nullptr);
    EXPECT_NE(device.threadThatMade(first), reader.get_id());

    EXPECT_TRUE(pipelines->waitUntilCreated());
    EXPECT_TRUE(pipelines->created());
    EXPECT_FALSE(pipelines->failed());
    EXPECT_EQ(runningPipelineThreads(), 0u) << "the threads are joined";
    // The same work finished at once, as the measure for members and counts. Equal counts mean
    // that the pipeline threads did not make again what the readers had made.
    FakeDevice nowDevice;
    Vosk::BuiltinPipelines now(false, false);
    ASSERT_TRUE(now.createCommonPipelines(&iface, &nowDevice, 2));
    ASSERT_TRUE(now.createMultisamplingPipelines(&iface, &nowDevice, samples(4), 2));
    EXPECT_EQ(membersMade(*pipelines), membersMade(now));
    EXPECT_EQ(device.computePipelines, nowDevice.computePipelines) << "each pipeline made once";
    EXPECT_EQ(device.graphicsPipelines.size(), nowDevice.graphicsPipelines.size());
}

// A held run starts no thread: readers make what they read, and release() lets the threads make
// the rest (waitUntilCreated too, without a release).
TEST(BuiltinPipelinesBackground, AHeldRunStartsItsThreadsOnRelease) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    for (bool released : {true, false}) {
        SCOPED_TRACE(released ? "released" : "waited for");
        FakeDevice device;
        Vosk::BuiltinPipelines pipelines(false, false);
        constexpr Vosk::BuiltinPipelines::Finish held = Vosk::BuiltinPipelines::Finish::Held;
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device, 2, held));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(4), 2, held));
        // Time for a wrongly started thread to appear before the threads are counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(runningPipelineThreads(), 0u);
        EXPECT_EQ(device.computePipelines + device.graphicsPipelines.size(), 0u) << "nothing made while held";
        const glisk::RenderPipeline* read = pipelines.videoInterfaceLinearPipeline.get();
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(device.threadThatMade(read), std::this_thread::get_id());
        EXPECT_EQ(device.computePipelines + device.graphicsPipelines.size(), 1u) << "the one read, alone";
        if (released) {
            pipelines.release();
            // Polls for up to 400 x 5 ms = 2 seconds. waitUntilCreated() would not do here, since
            // it starts a held run by itself and would hide a release() that did nothing.
            for (int i = 0; i < 400 && !pipelines.created(); i++)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_TRUE(pipelines.created()) << "the threads made the rest";
        }
        EXPECT_TRUE(pipelines.waitUntilCreated());
        FakeDevice nowDevice;
        Vosk::BuiltinPipelines now(false, false);
        ASSERT_TRUE(now.createCommonPipelines(&iface, &nowDevice));
        ASSERT_TRUE(now.createMultisamplingPipelines(&iface, &nowDevice, samples(4)));
        EXPECT_EQ(membersMade(pipelines), membersMade(now));
        EXPECT_EQ(runningPipelineThreads(), 0u);
    }
}

// A pipeline that fails in the background: after the wait the failure names what a run that
// finishes at once names, the failed member is null and every other pipeline stays made (readers
// may hold them). A failure before the pipelines (a sampler) fails the creating function itself,
// as at once.
TEST(BuiltinPipelinesBackground, FailuresAreNamedAsAtOnceAndKeepTheOtherPipelines) {
    using P = Vosk::ShaderProgramId;
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    struct Case {
        const char* name;
        const void* failingCode;
        // Creations are counted from 1, so 0 fails none by number and leaves the failure to the
        // shader code.
        uint32_t failAtCreation;
        bool beforePipelines;
    };
    const Case cases[] = {
        {"the first pipeline", Vosk::shaderProgram(P::BicubicScalingCS).spirv, 0, false},
        {"a common graphics pipeline", Vosk::shaderProgram(P::TextureCopyPS).spirv, 0, false},
        {"the last multisampling pipeline", Vosk::shaderProgram(P::RSPVertexTestZMultisampledCS).spirv, 0, false},
        {"a sampler", nullptr, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDevice nowDevice;
        nowDevice.failingShaderCode = c.failingCode;
        nowDevice.failAtCreation = c.failAtCreation;
        Vosk::BuiltinPipelines now(false, false);
        // The reference run finishes at once, so here the failure already shows in the result of
        // the creating functions.
        const bool nowMade = now.createCommonPipelines(&iface, &nowDevice, 2) &&
                             now.createMultisamplingPipelines(&iface, &nowDevice, samples(4), 2);
        ASSERT_FALSE(nowMade);

        FakeDevice device;
        device.failingShaderCode = c.failingCode;
        device.failAtCreation = c.failAtCreation;
        Vosk::BuiltinPipelines later(false, false);
        const bool started = later.createCommonPipelines(&iface, &device, 2, InBackground) &&
                             later.createMultisamplingPipelines(&iface, &device, samples(4), 2, InBackground);
        // A failing pipeline is not yet known when the background call returns, so the call
        // reports success and the failure surfaces in the wait below.
        EXPECT_EQ(started, !c.beforePipelines);
        EXPECT_FALSE(later.waitUntilCreated());
        EXPECT_EQ(later.failure(), now.failure());
        if (c.beforePipelines) {
            // No pipeline was begun in either run, so both objects must hold the same members.
            EXPECT_EQ(membersMade(later), membersMade(now));
            continue;
        }
        const std::vector<bool> made = membersMade(later);
        // The members cannot be compared with the run at once, because that one also leaves out
        // the pipelines after the failure. One unset entry means that even the layout of the
        // failed pipeline is there.
        EXPECT_EQ(std::count(made.begin(), made.end(), false), 1) << "only the failed pipeline is missing";
    }
}

// The object destroyed while its threads are held: the destructor lets the begun pipelines end,
// makes none of the others and joins the threads.
TEST(BuiltinPipelinesBackground, DestroyingSkipsThePipelinesNotBegun) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    FakeDevice device;
    PipelineThreadGate gate;
    device.beforePipeline = [&gate] { gate(); };
    auto pipelines = std::make_unique<Vosk::BuiltinPipelines>(false, false);
    ASSERT_TRUE(pipelines->createCommonPipelines(&iface, &device, 2, InBackground));
    ASSERT_TRUE(gate.waitForHeld(2));
    // The destructor blocks until the held pipelines end, so the gate has to be opened from
    // another thread. The delay lets the destruction begin first; with the gate open earlier, the
    // threads could go on to further pipelines.
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.openGate();
    });
    pipelines.reset();
    opener.join();
    EXPECT_EQ(device.computePipelines + device.graphicsPipelines.size(), 2u) << "only the two begun";
    EXPECT_EQ(runningPipelineThreads(), 0u);
}

// A run that finishes at once after a background run waits for the background's pipelines
// first (both write the multisampling members), and so does a second background run of the same
// creating function.
TEST(BuiltinPipelinesBackground, ALaterRunWaitsForTheMembersItMakesAgain) {
    FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    for (Vosk::BuiltinPipelines::Finish second : {Vosk::BuiltinPipelines::Finish::Now, InBackground}) {
        SCOPED_TRACE(second == InBackground ? "in the background" : "at once");
        FakeDevice device;
        Vosk::BuiltinPipelines pipelines(false, false);
        // Nothing waits between these three calls, so the last one can meet pipelines of the first
        // two still being made.
        ASSERT_TRUE(pipelines.createCommonPipelines(&iface, &device, 2, InBackground));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(1), 2, InBackground));
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(&iface, &device, samples(8), 2, second));
        EXPECT_TRUE(pipelines.waitUntilCreated());
        // The one-sample run does not make the resolve or the multisampled copies, so finding them
        // set shows that the later 8-sample run took effect.
        EXPECT_NE(pipelines.textureResolvePipeline, nullptr);
        EXPECT_NE(pipelines.copyDepthToColorMultisampledPipeline, nullptr);
        EXPECT_NE(pipelines.videoInterfaceNearestPipeline, nullptr);
        // Counts the descriptions that ask for eight samples, to rule out members left over from
        // the one-sample run.
        size_t eightSamples = 0;
        for (const glisk::RenderGraphicsPipelineDesc& desc : device.graphicsPipelines)
            eightSamples += desc.multisampling.sampleCount == 8;
        EXPECT_GT(eightSamples, 0u);
    }
}

// --- lavapipe ------------------------------------------------------------------------------------

class BuiltinPipelinesVulkan : public glisk_test::VulkanTest {};

// Makes all pipelines with a real Vulkan driver, so that the descriptions the fake device merely
// records are accepted or rejected by an implementation.
TEST_F(BuiltinPipelinesVulkan, CommonAndMultisamplingPipelinesAreCreated) {
    // Mesa 22.3 has no descriptor indexing, Mesa 25 has it: the visualization layout takes the
    // tile sets on the first and the boundless texture arrays on the second.
    const bool indexing = device()->getCapabilities().descriptorIndexing;
    RecordProperty("descriptorIndexing", indexing ? "true" : "false");
    // With the variable set, a driver without the feature fails the test; otherwise the pass meant
    // for the texture arrays would quietly test the tile sets again. Without it, the property
    // recorded above just tells which way was taken.
    if (std::getenv("VOSK_EXPECT_DESCRIPTOR_INDEXING") != nullptr) {
        EXPECT_TRUE(indexing) << "this pass runs on a driver with descriptor indexing";
    }
    // HDR off and on, made on one thread and (HDR off) on four at once.
    for (auto [hdr, threads] : {std::pair{false, 1u}, std::pair{true, 1u}, std::pair{false, 4u}}) {
        SCOPED_TRACE(testing::Message() << "hdr " << hdr << ", threads " << threads);
        Vosk::BuiltinPipelines pipelines(hdr, false);
        ASSERT_TRUE(pipelines.createCommonPipelines(renderInterface(), device(), threads)) << pipelines.failure();
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(renderInterface(), device(), samples(4), threads))
            << pipelines.failure();
        // Holds the same 36 pipelines as membersMade(), written out because each one's Vulkan
        // handle is examined; a new pipeline has to be added in both places.
        for (const auto* member : {&pipelines.bicubicScalingPipeline,
                                   &pipelines.boxFilterPipeline,
                                   &pipelines.composePipeline,
                                   &pipelines.visualizationPipeline,
                                   &pipelines.fbChangesClearPipeline,
                                   &pipelines.fbChangesDrawColorPipeline,
                                   &pipelines.fbChangesDrawDepthPipeline,
                                   &pipelines.fbReadChangesPipeline,
                                   &pipelines.fbReadAllPipeline,
                                   &pipelines.fbReinterpretPipeline,
                                   &pipelines.fbWriteColorPipeline,
                                   &pipelines.fbWriteDepthPipeline,
                                   &pipelines.fbWriteDepthMultisampledPipeline,
                                   &pipelines.textureFilterPipeline,
                                   &pipelines.histogramAveragePipeline,
                                   &pipelines.histogramClearPipeline,
                                   &pipelines.histogramSetPipeline,
                                   &pipelines.idlePipeline,
                                   &pipelines.luminanceHistogramPipeline,
                                   &pipelines.postProcessPipeline,
                                   &pipelines.rspModifyPipeline,
                                   &pipelines.rspProcessPipeline,
                                   &pipelines.rspSmoothNormalPipeline,
                                   &pipelines.rspVertexTestZPipeline,
                                   &pipelines.rspVertexTestZMultisampledPipeline,
                                   &pipelines.rspWorldPipeline,
                                   &pipelines.copyColorToDepthPipeline,
                                   &pipelines.copyDepthToColorPipeline,
                                   &pipelines.copyColorToDepthMultisampledPipeline,
                                   &pipelines.copyDepthToColorMultisampledPipeline,
                                   &pipelines.textureDecodePipeline,
                                   &pipelines.textureCopyPipeline,
                                   &pipelines.textureResolvePipeline,
                                   &pipelines.videoInterfaceLinearPipeline,
                                   &pipelines.videoInterfaceNearestPipeline,
                                   &pipelines.videoInterfacePixelScalingPipeline}) {
            ASSERT_NE(member->get(), nullptr);
            // The wrapper object could exist around a handle that was never created, so the handle
            // is checked as well.
            EXPECT_NE(static_cast<const glisk::VulkanPipeline*>(member->get())->vk, VkPipeline(VK_NULL_HANDLE));
        }
        // Back to one sample: the 4-sample members stay.
        const glisk::RenderPipeline* resolve = pipelines.textureResolvePipeline.get();
        ASSERT_TRUE(pipelines.createMultisamplingPipelines(renderInterface(), device(), samples(1))) << pipelines.failure();
        // The same address means that the member was kept and not made anew.
        EXPECT_EQ(pipelines.textureResolvePipeline.get(), resolve);
        EXPECT_NE(pipelines.copyDepthToColorMultisampledPipeline, nullptr);
    }
}

// lavapipe offers 1 and 4 samples only: the 2- and 8-sample programs are checked as modules.
TEST_F(BuiltinPipelinesVulkan, TwoAndEightSampleProgramsMakeShaderModules) {
    // Three programs for each of two counts, so six modules in all. No pipeline is made from them,
    // as that would need the sample count to be supported.
    for (uint32_t count : {2u, 8u}) {
        for (Vosk::ShaderProgramId id :
             {Vosk::copyDepthToColorProgram(count), Vosk::copyColorToDepthProgram(count), Vosk::textureResolveProgram(count)}) {
            const Vosk::ShaderProgram& program = Vosk::shaderProgram(id);
            SCOPED_TRACE(program.name);
            // Owned for one round only, so each module is released before the next is made and
            // well before the device goes.
            std::unique_ptr<glisk::RenderShader> shader =
                device()->createShader(program.spirv, program.spirvSize, program.entryPoint, glisk::RenderShaderFormat::SPIRV);
            EXPECT_NE(static_cast<glisk::VulkanShader*>(shader.get())->vk, VkShaderModule(VK_NULL_HANDLE));
        }
    }
}

} // namespace
