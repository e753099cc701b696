/*
 * Creates the samplers, layouts and pipelines of the built-in shader programs, on the calling
 * thread, spread over several threads, or in the background. Each creating function drives one
 * Creation, which makes shaders and layouts at once and either makes each pipeline on the spot or
 * collects it as a job for finish(). For a background run finish() hands the jobs to Background,
 * whose mutex guards the state shared by its threads and the readers. A reader that asks for a
 * pending pipeline waits for it or makes it itself. Failures of background jobs reach failureText
 * only through waitUntilCreated().
 */
#include "vosk/shaders/builtin_pipelines.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "glisk/render_builders.h"
#include "vosk/shaders/push_constants.h"
#include "vosk/shaders/shader_programs.h"

namespace Vosk {

using glisk::RenderDescriptorSetDesc;
using glisk::RenderFormat;
using glisk::RenderShaderStageFlag;

namespace {

// Stage masks for the push-constant range of a layout. Layouts without push constants pass 0 for
// both size and stages.
constexpr uint32_t Compute = RenderShaderStageFlag::COMPUTE;
constexpr uint32_t Pixel = RenderShaderStageFlag::PIXEL;

// True just for the counts that have their own programs (MS2, MS4, MS8). With 1 or 16 samples the
// multisampled copy pipelines and the resolve pipeline are not made and stay null.
bool isMultisampled(uint32_t sampleCount) { return sampleCount == 2 || sampleCount == 4 || sampleCount == 8; }

using MakePipeline = std::function<std::unique_ptr<glisk::RenderPipeline>()>;

} // namespace

// The pipelines of the background runs: jobs in creation order, taken by the object's threads
// from the front and by a reader that needs one the threads have not begun. The shaders the
// jobs use stay until every job is done.
struct BuiltinPipelines::Background {
    // A job moves from Queued to Running to Done and never back. Whoever makes the first step,
    // with the mutex held, is the one that makes the pipeline, so no job is made twice.
    enum class State { Queued, Running, Done };
    struct Job {
        // Points at the member inside the BuiltinPipelines object, which therefore has to stay at
        // its address until the job is done.
        BuiltinPipeline* member;
        // Not copied, so the text has to outlive the job; the creating functions pass string
        // literals.
        const char* what;
        MakePipeline make;
        State state = State::Queued;
        // Kept in the job because the outcome is read later: waitUntilCreated() goes through the
        // jobs in order and names the first one that has this set.
        bool failed = false;
    };
    // Which creating functions have jobs not done yet.
    static constexpr unsigned Common = 1, Multisampling = 2;

    // Guards the fields below and the state of each job. It is released while a pipeline is being
    // made.
    std::mutex mutex;
    std::condition_variable changed; // a job is done, or a thread has ended
    // A deque, because make() holds a reference to its job while the lock is released, and another
    // run may append jobs meanwhile. Appending to a deque leaves references to its elements valid;
    // a vector could move them.
    std::deque<Job> jobs;
    std::vector<std::unique_ptr<glisk::RenderShader>> shaders;
    std::vector<std::thread> threads;
    // A lower bound only: jobs from here on may already be running or done, because waitFor()
    // takes a job out of turn without moving this index.
    std::size_t next = 0;       // no job before it is queued
    std::size_t unfinished = 0; // jobs not done
    // Bits of the runs handed over. They are cleared together when the last job of all runs is
    // done, so the bit of one run can outlast its own jobs.
    unsigned pendingKinds = 0;
    unsigned running = 0;     // threads in their loop
    unsigned threadLimit = 1; // the threads the last run asked for
    bool held = false;        // no thread starts until release()
    // Looked at between jobs, so a pipeline already being made is completed first.
    bool cancelled = false;

    // With the mutex held: the first queued job, now running, or null.
    Job* claim() {
        // Steps over jobs that a reader took out of turn. With next at 1 and job 1 taken by a
        // reader, the loop moves to 2, job 2 is returned and next becomes 3.
        while (next < jobs.size() && jobs[next].state != State::Queued)
            next++;
        if (next == jobs.size()) return nullptr;
        Job& job = jobs[next++];
        job.state = State::Running;
        return &job;
    }

    // Makes a claimed job's pipeline without the lock; the lock is held again on return.
    void make(Job& job, std::unique_lock<std::mutex>& lock) {
        // Making a pipeline can take long; without the lock other threads can claim jobs meanwhile
        // and readers can look for theirs.
        lock.unlock();
        std::unique_ptr<glisk::RenderPipeline> made = job.make();
        lock.lock();
        // Has to be noted before the move in the next line, after which the local pointer is null
        // in either case.
        job.failed = made == nullptr;
        // Done with the lock held, so that a reader in waitFor() cannot test the member, find it
        // pending, and then miss the notification.
        job.member->store(std::move(made));
        job.state = State::Done;
        // The last job of every run handed over so far. Only now is no captured description left
        // that points at a shader. The jobs themselves stay, because their failures have not been
        // collected yet.
        if (--unfinished == 0) {
            pendingKinds = 0;
            shaders.clear();
        }
        // Wakes all waiters, since they wait for different things: a reader for its one member,
        // waitUntilCreated() for everything.
        changed.notify_all();
    }

    // The body of a background thread: it takes jobs until none is queued and then ends instead of
    // waiting for more. Jobs of a later run get threads from a new startThreads() call. The thread
    // name has 14 characters, within the 15 that Linux allows.
    void run() {
        pthread_setname_np(pthread_self(), "Vosk Pipelines");
        std::unique_lock<std::mutex> lock(mutex);
        while (!cancelled) {
            Job* job = claim();
            if (job == nullptr) break;
            make(*job, lock);
        }
        // The lock has been held since the claim that found nothing. So startThreads() never
        // counts a thread that has already given up looking for work.
        running--;
        changed.notify_all();
    }

    // With the mutex held: up to `limit` threads for the queued jobs. A thread the system
    // cannot start leaves them to the others and to the readers.
    void startThreads(unsigned limit) {
        // Counted afresh, because jobs after next may have been taken by readers.
        std::size_t queued = 0;
        for (std::size_t i = next; i < jobs.size(); i++)
            queued += jobs[i].state == State::Queued;
        // Threads already running count towards both bounds. With a limit of 4, two queued jobs
        // and no thread running, two are started; with two already running, none is.
        while (running < limit && running < queued) {
            try {
                // The new thread first waits for the mutex that the caller holds, so it cannot
                // lower running before the increment below.
                threads.emplace_back([this] { run(); });
            } catch (const std::system_error&) {
                break;
            }
            running++;
        }
    }
};

namespace {

// One creating function's run: the device, the shader format, and the first failure.
//
// With one thread every object is made where the creating function asks for it. With more, the
// samplers, shaders and layouts are still made there, but each pipeline becomes a job that
// finish() runs on that many threads (the pipelines are what takes the time on a software
// driver). Shaders stay alive until finish() is done. A failing job names itself when no object
// before it failed, and every object the creating function asked for after it is released
// again, so that the outcome matches the one-thread run's: the first failure named, what came
// before it kept, the rest null.
class Creation {
public:
    // With `background`, finish() hands the pipeline jobs to it (unless something failed before).
    Creation(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device, std::string& failure, unsigned threads,
             BuiltinPipelines::Background* background = nullptr, unsigned kind = 0)
        : device(device), failure(failure), threads(std::max(1u, threads)), background(background), kind(kind) {
        // Without an interface the format stays UNKNOWN, for which shaderCode() has no code to
        // give.
        if (graphicsInterface != nullptr) format = graphicsInterface->getCapabilities().shaderFormat;
        if (device == nullptr) fail("the built-in pipelines (no device)");
    }

    bool ok() const { return failure.empty(); }

    // Keeps the first failure and drops later ones. Returns false so that a caller can report and
    // return in one expression. Only the creating thread calls it, so the text needs no lock.
    bool fail(const char* what) {
        if (failure.empty()) failure = std::string("could not create ") + what;
        return false;
    }

    template <class T>
    bool check(const std::unique_ptr<T>& object, const char* what) {
        return object != nullptr || fail(what);
    }

    // A layout the creating function made itself: released again when a pipeline job asked for
    // before it fails.
    void made(std::unique_ptr<glisk::RenderPipelineLayout>& member) {
        // Notes how many jobs had been asked for before this layout. A one-thread run without a
        // background needs no note, because it stops at the first failure and makes no later
        // layout. A background run does, since finish() runs its jobs here after an earlier
        // failure.
        if (threads > 1 || background != nullptr) layouts.push_back({jobs.size(), &member});
    }

    // The shader stays owned by this run until finish() is done.
    glisk::RenderShader* shader(ShaderProgramId id) {
        // Returns null once anything has failed, so a caller has to test ok() before it puts the
        // result into a description.
        if (!ok()) return nullptr;
        const ShaderCode code = shaderCode(id, format);
        std::unique_ptr<glisk::RenderShader> result =
            device->createShader(code.data, code.size, shaderProgram(id).entryPoint, format);
        check(result, shaderProgram(id).name);
        // The vector may grow and move its pointers, but the shaders stay where they are, so the
        // raw pointers given out remain valid. A failed shader is stored as null and returned as
        // null.
        shaders.push_back(std::move(result));
        return shaders.back().get();
    }

    // A layout of the given sets in set order, with one push-constant range when size > 0.
    bool layout(std::unique_ptr<glisk::RenderPipelineLayout>& member, const char* what, uint32_t pushSize, uint32_t stages,
                std::initializer_list<const RenderDescriptorSetDesc*> sets) {
        // Does nothing after a failure, which lets the creating functions call layout() and
        // compute() in a row without testing each result.
        if (!ok()) return false;
        glisk::RenderPipelineLayoutBuilder builder;
        builder.begin(false, false);
        if (pushSize > 0) builder.addPushConstant(0, 0, 0, pushSize, stages);
        for (const RenderDescriptorSetDesc* set : sets)
            builder.addDescriptorSet(*set);
        builder.end();
        member = builder.create(device);
        made(member);
        return check(member, what);
    }

    bool compute(BuiltinPipeline& member, const char* what, const glisk::RenderPipelineLayout* layout, ShaderProgramId program) {
        // The shader comes first, so a missing one is reported under its own name and not the
        // pipeline's. The test after it also catches a layout that failed in the call before, so a
        // null layout never gets into the description.
        glisk::RenderShader* computeShader = shader(program);
        if (!ok()) return false;
        glisk::RenderComputePipelineDesc desc;
        desc.pipelineLayout = layout;
        desc.computeShader = computeShader;
        // A job may outlive this run (a background one): it holds the device, not the run.
        return pipeline(member, what, [device = device, desc] { return device->createComputePipeline(desc); });
    }

    // The common state of a built-in graphics pipeline: full-screen triangle, no depth, one
    // target without blending.
    glisk::RenderGraphicsPipelineDesc graphicsDesc(const glisk::RenderPipelineLayout* layout,
                                                   const glisk::RenderShader* vertexShader,
                                                   const glisk::RenderShader* pixelShader, RenderFormat target) const {
        // A starting point that callers adjust through blendAlpha(), writeDepth() or the
        // multisampling field before they pass it to graphics(). As nothing is culled, the front
        // face set here does not decide what is drawn.
        glisk::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout;
        desc.vertexShader = vertexShader;
        desc.geometryShader = nullptr;
        desc.pixelShader = pixelShader;
        desc.primitiveTopology = glisk::RenderPrimitiveTopology::TRIANGLE_LIST;
        desc.cullMode = glisk::RenderCullMode::NONE;
        desc.frontFace = glisk::RenderFrontFace::CLOCKWISE;
        desc.depthClipEnabled = false;
        desc.depthEnabled = false;
        desc.depthWriteEnabled = false;
        desc.stencilEnabled = false;
        desc.alphaToCoverageEnabled = false;
        desc.logicOpEnabled = false;
        desc.renderTargetCount = 1;
        desc.renderTargetFormat[0] = target;
        desc.renderTargetBlend[0] = glisk::RenderBlendDesc();
        desc.multisampling = glisk::RenderMultisampling();
        desc.depthTargetFormat = RenderFormat::UNKNOWN;
        return desc;
    }

    // Blends colour by the source alpha and accumulates coverage in the alpha channel. Colour 0.8
    // with alpha 0.25 over colour 0.4 with alpha 0.5 gives colour 0.2 + 0.3 = 0.5 and alpha 0.25 +
    // 0.375 = 0.625. The alpha source factor is ONE because SRC_ALPHA would square the alpha, to
    // 0.0625 here.
    static void blendAlpha(glisk::RenderGraphicsPipelineDesc& desc) {
        glisk::RenderBlendDesc& blend = desc.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = glisk::RenderBlend::SRC_ALPHA;
        blend.dstBlend = glisk::RenderBlend::INV_SRC_ALPHA;
        blend.blendOp = glisk::RenderBlendOperation::ADD;
        blend.srcBlendAlpha = glisk::RenderBlend::ONE;
        blend.dstBlendAlpha = glisk::RenderBlend::INV_SRC_ALPHA;
        blend.blendOpAlpha = glisk::RenderBlendOperation::ADD;
    }

    // Makes the pass replace the stored depth. The test has to be enabled although ALWAYS lets
    // every value pass, because graphics APIs write no depth while the depth test is off. The
    // colour target of the description is kept.
    static void writeDepth(glisk::RenderGraphicsPipelineDesc& desc) {
        desc.depthEnabled = true;
        desc.depthWriteEnabled = true;
        desc.depthFunction = glisk::RenderComparisonFunction::ALWAYS;
        desc.depthTargetFormat = BuiltinPipelines::depthTargetFormat();
    }

    bool graphics(BuiltinPipeline& member, const char* what, const glisk::RenderGraphicsPipelineDesc& desc) {
        if (!ok()) return false;
        return pipeline(member, what, [device = device, desc] { return device->createGraphicsPipeline(desc); });
    }

    // Runs the pipeline jobs (with more than one thread) and settles the failure; the creating
    // function's result.
    bool finish() {
        // No jobs means that each pipeline was made on the spot, or that a failure came before the
        // first one.
        if (jobs.empty()) return ok();
        // After a failure the jobs are not handed over. They run below instead, so that the
        // outcome is settled before the creating function returns.
        if (background != nullptr && ok()) {
            std::lock_guard<std::mutex> lock(background->mutex);
            for (Job& job : jobs) {
                // Marked while the mutex keeps the threads away from the job. If it were marked
                // after a thread had stored the pipeline, the member would look pending with no
                // job left to finish it.
                job.member->markPending();
                background->jobs.push_back({job.member, job.what, std::move(job.make)});
            }
            // Added and not assigned, since the jobs of an earlier run may still be open.
            background->unfinished += jobs.size();
            background->pendingKinds |= kind;
            // The jobs hold raw pointers to these shaders, and this Creation ends when the
            // creating function returns. Moving the owners leaves the shaders at their addresses.
            for (std::unique_ptr<glisk::RenderShader>& shader : shaders)
                background->shaders.push_back(std::move(shader));
            // Remembered for release() and waitUntilCreated(), which may start the threads later.
            background->threadLimit = threads;
            if (!background->held) background->startThreads(threads);
            jobs.clear();
            // True here says only that the jobs were handed over. Whether they succeed is known
            // after waitUntilCreated().
            return true;
        }
        // Each increment gives out an index once, so no job runs twice, and as each job has its
        // own member the stores need no lock. Every thread stops at its first index past the end:
        // five jobs on three threads leave the counter at 8.
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i = next++; i < jobs.size(); i = next++)
                jobs[i].member->store(jobs[i].make());
        };
        {
            std::vector<std::thread> helpers;
            // Counts this thread too, which is why the loop below starts at 1. Four threads asked
            // for and two jobs make one helper.
            const std::size_t count = std::min<std::size_t>(threads, jobs.size());
            // Reserved beforehand so that adding a helper never has to reallocate the vector while
            // others are running.
            helpers.reserve(count);
            for (std::size_t t = 1; t < count; t++) {
                // A thread the system cannot start leaves its jobs to the others: this thread
                // takes jobs until none is left, so every job runs and the outcome is the same.
                try {
                    helpers.emplace_back(work);
                } catch (const std::system_error&) {
                    break;
                }
            }
            work();
            // The helpers use the counter and the lambda on this stack, and their results are read
            // below, so all of them have to end first.
            for (std::thread& helper : helpers)
                helper.join();
        }
        // Every job was asked for before anything the creating function made failed, so the
        // first failed job is the run's first failure.
        for (std::size_t i = 0; i < jobs.size(); i++) {
            if (*jobs[i].member != nullptr) continue;
            // Assigned directly because fail() would keep a text already there. If job 3 failed
            // and a shader asked for later failed too, the text names the shader until this line
            // puts job 3 in its place.
            failure = std::string("could not create ") + jobs[i].what;
            // The later jobs ran although this one failed. With five jobs and a failure at index
            // 2, jobs 0 and 1 keep their pipelines and 3 and 4 lose theirs.
            for (std::size_t j = i + 1; j < jobs.size(); j++)
                jobs[j].member->reset();
            // A layout noted with after = 3 followed jobs 0 to 2. It is released when job 2 fails
            // (3 > 2) and kept when job 3 fails, because it was made before that job was asked
            // for.
            for (const MadeLayout& layout : layouts)
                if (layout.after > i) layout.member->reset();
            break;
        }
        jobs.clear();
        return ok();
    }

    glisk::RenderDevice* device;
    glisk::RenderShaderFormat format = glisk::RenderShaderFormat::UNKNOWN;
    // Refers to the failureText of the owning object and is not cleared at the start. A failure
    // left by an earlier run therefore makes ok() false at once, and the new run creates nothing.
    std::string& failure;

private:
    using Make = MakePipeline;

    // Makes the pipeline at once or queues it. For a queued one true means only that it was
    // accepted, and its failure shows up in finish() or later. The description it captures points
    // at a layout and shaders that have to live until then.
    bool pipeline(BuiltinPipeline& member, const char* what, Make make) {
        if (threads == 1 && background == nullptr) {
            member.store(make());
            return member != nullptr || fail(what);
        }
        jobs.push_back({&member, what, std::move(make)});
        return true;
    }

    struct Job {
        BuiltinPipeline* member;
        const char* what;
        Make make;
    };
    // A layout made after `after` jobs had been asked for.
    struct MadeLayout {
        std::size_t after;
        std::unique_ptr<glisk::RenderPipelineLayout>* member;
    };
    unsigned threads;
    // Null when the pipelines have to be finished before the creating function returns.
    BuiltinPipelines::Background* background;
    unsigned kind;
    std::vector<std::unique_ptr<glisk::RenderShader>> shaders;
    std::vector<Job> jobs;
    std::vector<MadeLayout> layouts;
};

} // namespace

BuiltinPipelines::BuiltinPipelines(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

// The threads write into members of this object, so they have to end before those are destroyed.
// Each one completes the pipeline it is making; jobs still queued are dropped. The lock is given
// up before the joins because a thread needs it to leave its loop.
BuiltinPipelines::~BuiltinPipelines() {
    if (!background) return;
    {
        std::lock_guard<std::mutex> lock(background->mutex);
        background->cancelled = true;
    }
    for (std::thread& thread : background->threads)
        thread.join();
}

// The pointer is written before the flag is cleared. The release order pairs with the acquiring
// load in get(), so a reader that sees the flag cleared also sees the pointer.
void BuiltinPipeline::store(std::unique_ptr<glisk::RenderPipeline> made) {
    pipeline = std::move(made);
    pending.store(false, std::memory_order_release);
}

// Takes no lock once the pipeline is made. While it is pending the call may block for as long as
// the creation takes. A failed pipeline gives null.
glisk::RenderPipeline* BuiltinPipeline::get() const {
    return pending.load(std::memory_order_acquire) ? owner->waitFor(*this) : pipeline.get();
}

// Finds the open job of a member and either makes it on the calling thread or waits for the thread
// that has it. If the job was finished between the caller's look at the flag and the lock here,
// the loop finds nothing to do and the stored pipeline is returned.
glisk::RenderPipeline* BuiltinPipelines::waitFor(const BuiltinPipeline& member) const {
    if (background) {
        std::unique_lock<std::mutex> lock(background->mutex);
        for (Background::Job& job : background->jobs) {
            if (job.member != &member || job.state == Background::State::Done) continue;
            if (job.state == Background::State::Queued) {
                // Taken out of turn, so the reader does not wait for the jobs queued before it.
                // This also works while the background is held and has no threads.
                job.state = Background::State::Running;
                background->make(job, lock);
            } else {
                // The member, not the job: once every job is done the jobs may be cleared.
                background->changed.wait(lock, [&member] { return member.ready(); });
            }
            // Needed for more than speed: the lock was released meanwhile, so jobs may have been
            // appended or cleared and the loop's iterator may no longer be valid.
            break;
        }
    }
    // Made now (the acquiring read above, or the mutex, orders it before this read).
    return member.ready() ? member.pipeline.get() : nullptr;
}

// Starts the threads of a run created with Finish::Held. Without such a run, or when called again,
// it does nothing.
void BuiltinPipelines::release() {
    if (!background) return;
    std::lock_guard<std::mutex> lock(background->mutex);
    if (!background->held) return;
    background->held = false;
    background->startThreads(background->threadLimit);
}

// Completes every background run and collects the outcome. It also ends a hold, so it can be
// called without release() before it. The Background stays and can take further runs.
bool BuiltinPipelines::waitUntilCreated() {
    if (!background) return !failed();
    std::unique_lock<std::mutex> lock(background->mutex);
    background->held = false;
    background->startThreads(background->threadLimit);
    // This thread makes what no thread has begun, then waits for the rest.
    while (Background::Job* job = background->claim())
        background->make(*job, lock);
    // Both conditions are needed: after the last job is done, a thread still has to find the queue
    // empty and leave its loop before it can be joined without delay.
    background->changed.wait(lock, [this] { return background->unfinished == 0 && background->running == 0; });
    std::vector<std::thread> threads = std::move(background->threads);
    background->threads.clear();
    // Goes in creation order, so the failure named does not depend on which thread was faster. A
    // text from an earlier run is kept. Unlike finish(), this leaves in place the pipelines that
    // were made after the failed one.
    for (const Background::Job& job : background->jobs) {
        if (job.failed && failureText.empty()) failureText = std::string("could not create ") + job.what;
    }
    // Nothing points into the list any more: no job is open, and readers still waking up in
    // waitFor() look at their member, not the job. The index has to go back to 0 with it, or
    // claim() would skip the first jobs of the next run.
    background->jobs.clear();
    background->next = 0;
    lock.unlock();
    for (std::thread& thread : threads)
        thread.join();
    return !failed();
}

// Tells whether the work is over, not whether it succeeded, and never blocks for a pipeline.
bool BuiltinPipelines::created() const {
    if (!background) return true;
    std::lock_guard<std::mutex> lock(background->mutex);
    return background->unfinished == 0;
}

// Eight bytes per pixel with HDR and four without. A pipeline can only draw to targets of the
// format it was built for, so changing this affects the targets as well.
RenderFormat BuiltinPipelines::colorTargetFormat(bool usesHDR) {
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Used by writeDepth(), so the depth targets bound with those pipelines need this format.
RenderFormat BuiltinPipelines::depthTargetFormat() { return RenderFormat::D32_FLOAT; }

// Decides which earlier background work has to end before a new run may start, and returns where
// its jobs go, or null for Finish::Now. A multisampling run (2) after an open common run (1)
// shares no bit and is appended without waiting. A second run of the same kind waits, because its
// members are still being written.
BuiltinPipelines::Background* BuiltinPipelines::backgroundFor(Finish finish, unsigned kind) {
    if (background) {
        bool wait = finish == Finish::Now;
        if (!wait) {
            // Confined to this block, since waitUntilCreated() locks the same mutex, which is not
            // recursive.
            std::lock_guard<std::mutex> lock(background->mutex);
            wait = (background->pendingKinds & kind) != 0;
        }
        if (wait) waitUntilCreated();
    }
    if (finish == Finish::Now) return nullptr;
    if (!background) background = std::make_unique<Background>();
    if (finish == Finish::Held) {
        std::lock_guard<std::mutex> lock(background->mutex);
        // Keeps new threads from starting; threads of an earlier run that are still in their loop
        // go on taking jobs.
        background->held = true;
    }
    return background.get();
}

bool BuiltinPipelines::createCommonPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device,
                                             unsigned threads, Finish finish) {
    // backgroundFor() runs before the Creation is built and may collect the failure of an earlier
    // run. The new run then sees it through failureText and stops at the test below.
    Creation c(graphicsInterface, device, failureText, threads, backgroundFor(finish, Background::Common), Background::Common);
    if (!c.ok()) return c.finish();
    const RenderFormat colorFormat = colorTargetFormat(usesHDR);

    // One vertex shader for all graphics pipelines of this run. It may be null after a failure, so
    // the blocks below test ok() before they describe a pipeline.
    glisk::RenderShader* fullScreen = c.shader(ShaderProgramId::FullScreenVS);

    // 1. Samplers.
    if (c.ok()) {
        // The samplers come before the layouts because the video interface sets at the end take a
        // sampler out of them.
        nearestSamplers = SamplerSet(device, glisk::RenderFilter::NEAREST, false);
        if (!nearestSamplers.complete()) c.fail("nearestSamplers");
    }
    if (c.ok()) {
        linearSamplers = SamplerSet(device, glisk::RenderFilter::LINEAR, true);
        if (!linearSamplers.complete()) c.fail("linearSamplers");
    }
    if (!c.ok()) return c.finish();

    // 2, 3. Scaling and downsampling.
    {
        // Set objects like this one are made only for their description(). They have to live until
        // layout() has read it through the pointer, hence the block around each group.
        BicubicScalingDescriptorSet set(nullptr, this);
        c.layout(bicubicScalingLayout, "bicubicScalingLayout", sizeof(BicubicCB), Compute, {&set.description()});
        c.compute(bicubicScalingPipeline, "bicubicScalingPipeline", bicubicScalingLayout.get(),
                  ShaderProgramId::BicubicScalingCS);
    }
    {
        RenderTargetDownsampleDescriptorSet set(nullptr);
        c.layout(boxFilterLayout, "boxFilterLayout", sizeof(BoxFilterCB), Compute, {&set.description()});
        c.compute(boxFilterPipeline, "boxFilterPipeline", boxFilterLayout.get(), ShaderProgramId::BoxFilterCS);
    }
    // 4. Compose.
    {
        ComposeDescriptorSet set(nullptr, this);
        c.layout(composeLayout, "composeLayout", 0, 0, {&set.description()});
        glisk::RenderShader* pixel = c.shader(ShaderProgramId::ComposePS);
        if (c.ok()) {
            // The compose target is always 32-bit float in four channels, whatever usesHDR says.
            glisk::RenderGraphicsPipelineDesc desc =
                c.graphicsDesc(composeLayout.get(), fullScreen, pixel, RenderFormat::R32G32B32A32_FLOAT);
            Creation::blendAlpha(desc);
            c.graphics(composePipeline, "composePipeline", desc);
        }
    }
    // 5, 6. Idle and the counter clear.
    c.layout(idleLayout, "idleLayout", 0, 0, {});
    c.compute(idlePipeline, "idlePipeline", idleLayout.get(), ShaderProgramId::IdleCS);
    {
        FbChangesClearDescriptorSet set(nullptr);
        c.layout(fbChangesClearLayout, "fbChangesClearLayout", 0, 0, {&set.description()});
        c.compute(fbChangesClearPipeline, "fbChangesClearPipeline", fbChangesClearLayout.get(),
                  ShaderProgramId::FbChangesClearCS);
    }
    // 7. RAM to change images.
    {
        FbReadDescriptorSet read(nullptr);
        FramebufferTextureDescriptorSet textures(nullptr);
        // The order in the list gives the set numbers: the read set is 0, the texture set 1.
        c.layout(fbReadChangesLayout, "fbReadChangesLayout", sizeof(FbCommonCB), Compute,
                 {&read.description(), &textures.description()});
        c.layout(fbReadAllLayout, "fbReadAllLayout", sizeof(FbCommonCB), Compute, {&read.description(), &textures.description()});
        c.compute(fbReadChangesPipeline, "fbReadChangesPipeline", fbReadChangesLayout.get(), ShaderProgramId::FbReadChangesCS);
        c.compute(fbReadAllPipeline, "fbReadAllPipeline", fbReadAllLayout.get(), ShaderProgramId::FbReadAllCS);
    }
    // 8. Reinterpretation.
    {
        FbReinterpretDescriptorSet set(nullptr);
        c.layout(fbReinterpretLayout, "fbReinterpretLayout", sizeof(FbReinterpretCB), Compute, {&set.description()});
        c.compute(fbReinterpretPipeline, "fbReinterpretPipeline", fbReinterpretLayout.get(), ShaderProgramId::FbReinterpretCS);
    }
    // 9. Render targets into RAM.
    {
        FbWriteBufferDescriptorSet buffer(nullptr);
        FbWriteTextureDescriptorSet texture(nullptr);
        // The list holds only pointers into the two set objects, so it is valid as long as both of
        // them are.
        const auto sets = {&buffer.description(), &texture.description()};
        c.layout(fbWriteColorLayout, "fbWriteColorLayout", sizeof(FbCommonCB), Compute, sets);
        c.layout(fbWriteDepthLayout, "fbWriteDepthLayout", sizeof(FbCommonCB), Compute, sets);
        c.layout(fbWriteDepthMultisampledLayout, "fbWriteDepthMultisampledLayout", sizeof(FbCommonCB), Compute, sets);
        c.compute(fbWriteColorPipeline, "fbWriteColorPipeline", fbWriteColorLayout.get(), ShaderProgramId::FbWriteColorCS);
        c.compute(fbWriteDepthPipeline, "fbWriteDepthPipeline", fbWriteDepthLayout.get(), ShaderProgramId::FbWriteDepthCS);
        c.compute(fbWriteDepthMultisampledPipeline, "fbWriteDepthMultisampledPipeline", fbWriteDepthMultisampledLayout.get(),
                  ShaderProgramId::FbWriteDepthMultisampledCS);
    }
    // 10. Texture filter.
    {
        TextureFilterDescriptorSet set(nullptr, this);
        c.layout(textureFilterLayout, "textureFilterLayout", sizeof(TextureCB), Compute, {&set.description()});
        c.compute(textureFilterPipeline, "textureFilterPipeline", textureFilterLayout.get(), ShaderProgramId::TextureFilterCS);
    }
    // 11 to 14. Luminance histograms.
    {
        HistogramAverageDescriptorSet set(nullptr);
        c.layout(histogramAverageLayout, "histogramAverageLayout", sizeof(HistogramAverageCB), Compute, {&set.description()});
        c.compute(histogramAveragePipeline, "histogramAveragePipeline", histogramAverageLayout.get(),
                  ShaderProgramId::HistogramAverageCS);
    }
    {
        HistogramClearDescriptorSet set(nullptr);
        c.layout(histogramClearLayout, "histogramClearLayout", 0, 0, {&set.description()});
        c.compute(histogramClearPipeline, "histogramClearPipeline", histogramClearLayout.get(),
                  ShaderProgramId::HistogramClearCS);
    }
    {
        HistogramSetDescriptorSet set(nullptr);
        c.layout(histogramSetLayout, "histogramSetLayout", sizeof(HistogramSetCB), Compute, {&set.description()});
        c.compute(histogramSetPipeline, "histogramSetPipeline", histogramSetLayout.get(), ShaderProgramId::HistogramSetCS);
    }
    {
        LuminanceHistogramDescriptorSet set(nullptr);
        c.layout(luminanceHistogramLayout, "luminanceHistogramLayout", sizeof(LuminanceHistogramCB), Compute,
                 {&set.description()});
        c.compute(luminanceHistogramPipeline, "luminanceHistogramPipeline", luminanceHistogramLayout.get(),
                  ShaderProgramId::LuminanceHistogramCS);
    }
    // 15 to 18. Vertex processing.
    {
        DrawDataModifyDescriptorSet set(nullptr);
        c.layout(rspModifyLayout, "rspModifyLayout", sizeof(RSPModifyCB), Compute, {&set.description()});
        c.compute(rspModifyPipeline, "rspModifyPipeline", rspModifyLayout.get(), ShaderProgramId::RSPModifyCS);
    }
    {
        DrawDataDescriptorSet set(nullptr);
        c.layout(rspProcessLayout, "rspProcessLayout", sizeof(RSPProcessCB), Compute, {&set.description()});
        c.compute(rspProcessPipeline, "rspProcessPipeline", rspProcessLayout.get(), ShaderProgramId::RSPProcessCS);
    }
    {
        SmoothNormalDescriptorSet set(nullptr);
        c.layout(rspSmoothNormalLayout, "rspSmoothNormalLayout", sizeof(RSPSmoothNormalCB), Compute, {&set.description()});
        c.compute(rspSmoothNormalPipeline, "rspSmoothNormalPipeline", rspSmoothNormalLayout.get(),
                  ShaderProgramId::RSPSmoothNormalCS);
    }
    {
        InterpolationDescriptorSet set(nullptr);
        c.layout(rspWorldLayout, "rspWorldLayout", sizeof(RSPWorldCB), Compute, {&set.description()});
        c.compute(rspWorldPipeline, "rspWorldPipeline", rspWorldLayout.get(), ShaderProgramId::RSPWorldCS);
    }
    // 19. Texture copy.
    {
        TextureDescriptorSet set(nullptr);
        c.layout(textureCopyLayout, "textureCopyLayout", sizeof(TextureCopyCB), Pixel, {&set.description()});
        glisk::RenderShader* pixel = c.shader(ShaderProgramId::TextureCopyPS);
        if (c.ok())
            c.graphics(textureCopyPipeline, "textureCopyPipeline",
                       c.graphicsDesc(textureCopyLayout.get(), fullScreen, pixel, colorFormat));
    }
    // 20. TMEM decode.
    {
        TextureDecodeDescriptorSet set(nullptr);
        c.layout(textureDecodeLayout, "textureDecodeLayout", sizeof(TextureDecodeCB), Compute, {&set.description()});
        c.compute(textureDecodePipeline, "textureDecodePipeline", textureDecodeLayout.get(), ShaderProgramId::TextureDecodeCS);
    }
    // 21. Video interface: both pixel shaders first, then the nearest pass, then linear and
    // pixel scaling, which share the linear border sampler.
    {
        glisk::RenderShader* filtered = c.shader(ShaderProgramId::VideoInterfacePS);
        glisk::RenderShader* pixelScaling = c.shader(ShaderProgramId::VideoInterfacePixelScalingPS);
        // Leaves through finish() and not directly: jobs asked for earlier still have to run, and
        // one of them may turn out to be the first failure.
        if (!c.ok()) return c.finish();
        VideoInterfaceDescriptorSet nearestSet(nullptr, nearestSamplers.borderBorder.get());
        VideoInterfaceDescriptorSet linearSet(nullptr, linearSamplers.borderBorder.get());
        c.layout(videoInterfaceNearestLayout, "videoInterfaceNearestLayout", sizeof(VideoInterfaceCB), Pixel,
                 {&nearestSet.description()});
        if (!c.ok()) return c.finish();
        // These passes are built for the swap chain's format, which the device chooses, and not
        // for colorFormat.
        const RenderFormat swapChainFormat = device->getCapabilities().preferredSwapChainFormat;
        c.graphics(videoInterfaceNearestPipeline, "videoInterfaceNearestPipeline",
                   c.graphicsDesc(videoInterfaceNearestLayout.get(), fullScreen, filtered, swapChainFormat));
        c.layout(videoInterfaceLinearLayout, "videoInterfaceLinearLayout", sizeof(VideoInterfaceCB), Pixel,
                 {&linearSet.description()});
        c.layout(videoInterfacePixelScalingLayout, "videoInterfacePixelScalingLayout", sizeof(VideoInterfaceCB), Pixel,
                 {&linearSet.description()});
        // Same pixel shader as the nearest pipeline; what differs is the sampler given to the set
        // its layout was built from.
        c.graphics(videoInterfaceLinearPipeline, "videoInterfaceLinearPipeline",
                   c.graphicsDesc(videoInterfaceLinearLayout.get(), fullScreen, filtered, swapChainFormat));
        c.graphics(videoInterfacePixelScalingPipeline, "videoInterfacePixelScalingPipeline",
                   c.graphicsDesc(videoInterfacePixelScalingLayout.get(), fullScreen, pixelScaling, swapChainFormat));
    }
    return c.finish();
}

bool BuiltinPipelines::createMultisamplingPipelines(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device,
                                                    const glisk::RenderMultisampling& multisampling, unsigned threads,
                                                    Finish finish) {
    // Loads its own copy of the full-screen vertex shader below, because the shaders of the common
    // run may already have been released.
    Creation c(graphicsInterface, device, failureText, threads, backgroundFor(finish, Background::Multisampling),
               Background::Multisampling);
    if (!c.ok()) return c.finish();
    const RenderFormat colorFormat = colorTargetFormat(usesHDR);
    const bool multisampled = isMultisampled(multisampling.sampleCount);

    glisk::RenderShader* fullScreen = c.shader(ShaderProgramId::FullScreenVS);

    // 1. Drawing detected framebuffer changes.
    {
        FramebufferTexturePoolDescriptorSet set(nullptr);
        c.layout(fbChangesDrawColorLayout, "fbChangesDrawColorLayout", sizeof(FbChangesDrawCommonCB), Pixel,
                 {&set.description()});
        c.layout(fbChangesDrawDepthLayout, "fbChangesDrawDepthLayout", sizeof(FbChangesDrawCommonCB), Pixel,
                 {&set.description()});
        glisk::RenderShader* colorShader = c.shader(ShaderProgramId::FbChangesDrawColorPS);
        if (c.ok()) {
            glisk::RenderGraphicsPipelineDesc desc =
                c.graphicsDesc(fbChangesDrawColorLayout.get(), fullScreen, colorShader, colorFormat);
            desc.multisampling = multisampling;
            c.graphics(fbChangesDrawColorPipeline, "fbChangesDrawColorPipeline", desc);
        }
        glisk::RenderShader* depthShader = c.shader(ShaderProgramId::FbChangesDrawDepthPS);
        if (c.ok()) {
            glisk::RenderGraphicsPipelineDesc desc =
                c.graphicsDesc(fbChangesDrawDepthLayout.get(), fullScreen, depthShader, colorFormat);
            // Depth is added to a description that still has its colour target, so this pipeline
            // is built for both.
            Creation::writeDepth(desc);
            // A pipeline's sample count has to match the targets it draws to, so passes that draw
            // into multisampled targets take over the caller's setting.
            desc.multisampling = multisampling;
            c.graphics(fbChangesDrawDepthPipeline, "fbChangesDrawDepthPipeline", desc);
        }
    }
    // 2, 3. Copies between colour and depth targets.
    {
        RenderTargetCopyDescriptorSet set(nullptr);
        const auto sets = {&set.description()};
        c.layout(copyDepthToColorLayout, "copyDepthToColorLayout", sizeof(RenderTargetCopyCB), Pixel, sets);
        c.layout(copyDepthToColorMultisampledLayout, "copyDepthToColorMultisampledLayout", sizeof(RenderTargetCopyCB), Pixel,
                 sets);
        c.layout(copyColorToDepthLayout, "copyColorToDepthLayout", sizeof(RenderTargetCopyCB), Pixel, sets);
        c.layout(copyColorToDepthMultisampledLayout, "copyColorToDepthMultisampledLayout", sizeof(RenderTargetCopyCB), Pixel,
                 sets);

        glisk::RenderShader* depthToColor = c.shader(ShaderProgramId::CopyDepthToColorPS);
        if (c.ok()) {
            c.graphics(copyDepthToColorPipeline, "copyDepthToColorPipeline",
                       c.graphicsDesc(copyDepthToColorLayout.get(), fullScreen, depthToColor, colorFormat));
        }
        if (multisampled) {
            // Reached only for 2, 4 or 8 samples. For other counts the lookup gives Count, which
            // names no program and must not get to shader().
            glisk::RenderShader* pixel = c.shader(copyDepthToColorProgram(multisampling.sampleCount));
            if (c.ok()) {
                glisk::RenderGraphicsPipelineDesc desc =
                    c.graphicsDesc(copyDepthToColorLayout.get(), fullScreen, pixel, colorFormat);
                desc.multisampling = multisampling;
                c.graphics(copyDepthToColorMultisampledPipeline, "copyDepthToColorMultisampledPipeline", desc);
            }
        }
        glisk::RenderShader* colorToDepth = c.shader(ShaderProgramId::CopyColorToDepthPS);
        if (c.ok()) {
            glisk::RenderGraphicsPipelineDesc desc =
                c.graphicsDesc(copyColorToDepthLayout.get(), fullScreen, colorToDepth, colorFormat);
            Creation::writeDepth(desc);
            c.graphics(copyColorToDepthPipeline, "copyColorToDepthPipeline", desc);
        }
        if (multisampled) {
            glisk::RenderShader* pixel = c.shader(copyColorToDepthProgram(multisampling.sampleCount));
            if (c.ok()) {
                glisk::RenderGraphicsPipelineDesc desc =
                    c.graphicsDesc(copyColorToDepthLayout.get(), fullScreen, pixel, colorFormat);
                Creation::writeDepth(desc);
                desc.multisampling = multisampling;
                c.graphics(copyColorToDepthMultisampledPipeline, "copyColorToDepthMultisampledPipeline", desc);
            }
        }
    }
    // 4. Post-process.
    {
        PostProcessDescriptorSet set(nullptr, this);
        c.layout(postProcessLayout, "postProcessLayout", 0, 0, {&set.description()});
        glisk::RenderShader* pixel = c.shader(ShaderProgramId::PostProcessPS);
        if (c.ok()) {
            glisk::RenderGraphicsPipelineDesc desc = c.graphicsDesc(postProcessLayout.get(), fullScreen, pixel, colorFormat);
            Creation::blendAlpha(desc);
            desc.multisampling = multisampling;
            c.graphics(postProcessPipeline, "postProcessPipeline", desc);
        }
    }
    // 5. Visualization: the raster layout's sets.
    if (c.ok()) {
        // Built by hand because addFramebufferRendererTextureSets() adds its sets to the builder
        // according to the device's capabilities, which layout() has no way to express. The order
        // frame, textures, draw fixes the set numbers.
        FramebufferRendererDescriptorSet frameSet(nullptr, this, false);
        FramebufferRendererDrawDescriptorSet drawSet(nullptr);
        glisk::RenderPipelineLayoutBuilder builder;
        builder.begin(false, false);
        builder.addDescriptorSet(frameSet.description());
        addFramebufferRendererTextureSets(builder, device->getCapabilities());
        builder.addDescriptorSet(drawSet.description());
        builder.end();
        visualizationLayout = builder.create(device);
        // layout() would have done this. Without it the layout would stay behind when an earlier
        // pipeline job fails.
        c.made(visualizationLayout);
        c.check(visualizationLayout, "visualizationLayout");
        glisk::RenderShader* pixel = c.shader(ShaderProgramId::VisualizationPS);
        if (c.ok()) {
            glisk::RenderGraphicsPipelineDesc desc = c.graphicsDesc(visualizationLayout.get(), fullScreen, pixel, colorFormat);
            Creation::blendAlpha(desc);
            desc.multisampling = multisampling;
            c.graphics(visualizationPipeline, "visualizationPipeline", desc);
        }
    }
    // 6. Vertex depth test.
    {
        FramebufferRendererBufferDescriptorSet bufferSet(nullptr);
        FramebufferRendererDrawDescriptorSet drawSet(nullptr);
        const auto sets = {&bufferSet.description(), &drawSet.description()};
        c.layout(rspVertexTestZLayout, "rspVertexTestZLayout", sizeof(RSPVertexTestZCB), Compute, sets);
        c.layout(rspVertexTestZMultisampledLayout, "rspVertexTestZMultisampledLayout", sizeof(RSPVertexTestZCB), Compute, sets);
        c.compute(rspVertexTestZPipeline, "rspVertexTestZPipeline", rspVertexTestZLayout.get(),
                  ShaderProgramId::RSPVertexTestZCS);
        // Made for every sample count, unlike the multisampled copies above, as its program does
        // not depend on the count.
        c.compute(rspVertexTestZMultisampledPipeline, "rspVertexTestZMultisampledPipeline",
                  rspVertexTestZMultisampledLayout.get(), ShaderProgramId::RSPVertexTestZMultisampledCS);
    }
    // 7. Shader resolve.
    if (multisampled) {
        TextureDescriptorSet set(nullptr);
        c.layout(textureResolveLayout, "textureResolveLayout", sizeof(TextureCopyCB), Pixel, {&set.description()});
        glisk::RenderShader* pixel = c.shader(textureResolveProgram(multisampling.sampleCount));
        if (c.ok()) {
            // Reads a multisampled texture but draws to a target with one sample, so the default
            // multisampling of graphicsDesc() is left as it is.
            c.graphics(textureResolvePipeline, "textureResolvePipeline",
                       c.graphicsDesc(textureResolveLayout.get(), fullScreen, pixel, colorFormat));
        }
    }
    return c.finish();
}

} // namespace Vosk
