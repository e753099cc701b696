// Audio output: the conversion of the game's buffers (history, volume, overlap cut, thinning)
// on the stream itself, and the whole path through SDL's disk driver, checked by python3.
#include "allocation_counter.h"
#include "frontend.h"
#include "mips_tools.h"
#include "sdl_output.h"

#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace {

// Copies instead of casting, so the bytes need no float alignment. Trailing bytes that do not make
// up a whole float are dropped.
std::vector<float> as_floats(std::span<const std::uint8_t> bytes) {
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    return floats;
}

// Consecutive values make a lost, repeated or swapped sample show up as a wrong number: ramp(200,
// 1) is 1 to 200. The last value must stay within 32767 to fit the sample type.
std::vector<std::int16_t> ramp(std::size_t samples, int first) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; i++) {
        out[i] = static_cast<std::int16_t>(first + static_cast<int>(i));
    }
    return out;
}

// Three calls must join without a seam. The inputs are 1 to 200, 201 to 400 and 401 to 600; the
// output is four zeros followed by 1 to 596, scaled, while 597 to 600 are still held back in the
// stream.
TEST(AudioStream, SameRateQueuesTheStreamTwoFramesLateScaledByTheVolume) {
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(48000, 48000));
    EXPECT_EQ(stream.overlap(), 4u);
    std::vector<float> queued;
    std::vector<std::int16_t> all;
    for (int buffer = 0; buffer < 3; buffer++) {
        const std::vector<std::int16_t> samples = ramp(200, 1 + buffer * 200);
        all.insert(all.end(), samples.begin(), samples.end());
        std::span<const std::uint8_t> out;
        ASSERT_TRUE(stream.convert(samples.data(), samples.size(), 0.5, 0, out));
        EXPECT_EQ(out.size(), samples.size() * sizeof(float)); // as many frames as went in
        const std::vector<float> floats = as_floats(out);
        queued.insert(queued.end(), floats.begin(), floats.end());
    }
    ASSERT_EQ(queued.size(), all.size());
    for (std::size_t i = 0; i < queued.size(); i++) {
        // The shift is four floats, which is two stereo frames and equals the overlap checked
        // above.
        const float expected = i < 4 ? 0.0f : static_cast<float>(all[i - 4]) * (1.0f / 32768.0f) * 0.5f;
        ASSERT_FLOAT_EQ(queued[i], expected) << "float " << i;
    }
}

// The overlap counts single samples, not frames, so it can be odd. The expected values equal 4 *
// out / in rounded down: 4 * 48000 / 22050 is 8.7 and gives 8. One stream is configured
// repeatedly, so each call must replace the previous overlap.
TEST(AudioStream, OverlapFollowsTheRates) {
    vare::AudioStream stream;
    struct Case {
        std::uint32_t in, out, overlap;
    };
    for (const Case c : {Case{48000, 48000, 4}, Case{32000, 48000, 6}, Case{22050, 48000, 8}, Case{38400, 48000, 5}}) {
        ASSERT_TRUE(stream.configure(c.in, c.out));
        EXPECT_EQ(stream.overlap(), c.overlap) << c.in;
    }
}

TEST(AudioStream, BacklogThinsTheBufferByPowersOfTwo) {
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(48000, 48000));
    const std::vector<std::int16_t> samples = ramp(800, 1); // 400 frames
    struct Case {
        double queued_ms;
        std::size_t step;
    };
    // The reference and the thinned output come from separate new streams, because a stream
    // carries history from one conversion to the next and a shared one would start the second
    // conversion differently.
    for (const Case c : {Case{99, 1}, Case{150, 2}, Case{250, 4}, Case{350, 8}}) {
        vare::AudioStream fresh;
        ASSERT_TRUE(fresh.configure(48000, 48000));
        std::span<const std::uint8_t> full;
        ASSERT_TRUE(fresh.convert(samples.data(), samples.size(), 1.0, 0, full));
        const std::vector<float> reference = as_floats(full);

        vare::AudioStream thinned;
        ASSERT_TRUE(thinned.configure(48000, 48000));
        // A queued frame is two floats, 8 bytes, so 150 ms at 48 kHz is 7200 frames or 57600
        // bytes.
        const auto queued_bytes = static_cast<std::uint32_t>(c.queued_ms / 1000.0 * 48000 * 8);
        std::span<const std::uint8_t> out;
        ASSERT_TRUE(thinned.convert(samples.data(), samples.size(), 1.0, queued_bytes, out));
        const std::vector<float> floats = as_floats(out);
        // The 400 frames become 400, 200, 100 and 50 for the steps 1, 2, 4 and 8.
        EXPECT_EQ(floats.size() / 2, reference.size() / 2 / c.step) << c.queued_ms;
        for (std::size_t frame = 0; frame < floats.size() / 2; frame++) {
            // Thinning picks whole frames and does not average them, so the values match exactly.
            // With step 4, output frame 3 is reference frame 12: floats 24 and 25.
            ASSERT_EQ(floats[2 * frame], reference[2 * frame * c.step]) << c.queued_ms << " frame " << frame;
            ASSERT_EQ(floats[2 * frame + 1], reference[2 * frame * c.step + 1]) << c.queued_ms << " frame " << frame;
        }
    }
}

TEST(AudioStream, EmptyBuffersAndEndlessBacklogsQueueNothing) {
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(48000, 48000));
    std::span<const std::uint8_t> out;
    // A null pointer is accepted with a length of zero, and the call still counts as a success.
    ASSERT_TRUE(stream.convert(nullptr, 0, 1.0, 0, out));
    EXPECT_TRUE(out.empty());
    const std::vector<std::int16_t> samples = ramp(1000, 1);
    // At 8 bytes per frame and 48 kHz this backlog is about 11185 seconds, so the thinning step
    // exceeds the 500 frames given. Having nothing left to queue is still a success.
    ASSERT_TRUE(stream.convert(samples.data(), samples.size(), 1.0, 0xFFFFFFF8u, out)); // hours queued
    EXPECT_TRUE(out.empty());
}

// An overlap of 5 samples ends in the middle of a stereo frame, so a cut that ignored this would
// swap left and right. The channels have opposite signs, about 0.49 and -0.24 after scaling, so a
// swap breaks both limits below.
TEST(AudioStream, OddOverlapKeepsEachChannelOnItsSide) {
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(38400, 48000));
    ASSERT_EQ(stream.overlap() % 2, 1u);
    std::vector<std::int16_t> samples(768);
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        samples[i] = 16000;     // left
        samples[i + 1] = -8000; // right
    }
    for (int buffer = 0; buffer < 4; buffer++) {
        std::span<const std::uint8_t> out;
        ASSERT_TRUE(stream.convert(samples.data(), samples.size(), 1.0, 0, out));
        // The output must consist of whole stereo frames of 8 bytes, or the next buffer would
        // start on the wrong channel.
        ASSERT_EQ(out.size() % 8, 0u);
        if (buffer == 0) {
            continue; // starts from the silent history
        }
        const std::vector<float> floats = as_floats(out);
        for (std::size_t frame = 0; frame < floats.size() / 2; frame++) {
            ASSERT_GT(floats[2 * frame], 0.3f) << "buffer " << buffer << " frame " << frame;
            ASSERT_LT(floats[2 * frame + 1], -0.1f) << "buffer " << buffer << " frame " << frame;
        }
    }
}

TEST(AudioStream, FramesRemainingCountsOnlyBeyondOneVideoFrame) {
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(32000, 48000));
    // 800 frames of 8 bytes, 6400 bytes in all. The argument of frames_remaining is in bytes at
    // the output rate, while its result is in frames at the input rate.
    const std::uint32_t sixtieth_at_output = 48000 / 60 * 8; // bytes
    EXPECT_EQ(stream.frames_remaining(0), 0u);
    EXPECT_EQ(stream.frames_remaining(sixtieth_at_output), 0u);
    // 1/30 s queued at 48 kHz is 1066.67 input frames; 533 of them are one video frame.
    EXPECT_EQ(stream.frames_remaining(2 * sixtieth_at_output), 533u);
    ASSERT_TRUE(stream.configure(48000, 48000));
    // 6408 bytes are 801 frames; with equal rates, taking off the 800 of one video frame leaves 1.
    EXPECT_EQ(stream.frames_remaining(sixtieth_at_output + 8), 1u);
}

// The first four conversions let the stream grow its buffers; only the hundred after them are
// measured. Both counters cover the whole process, so differences are compared and not totals.
TEST(AudioStream, ConvertsWithoutAllocatingAfterWarmUp) {
    alloccount::count_sdl_allocations();
    vare::AudioStream stream;
    ASSERT_TRUE(stream.configure(32000, 48000));
    const std::vector<std::int16_t> samples = ramp(1056, -500);
    std::span<const std::uint8_t> out;
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(stream.convert(samples.data(), samples.size(), 1.0, 0, out));
    }
    const long before = alloccount::allocations.load();
    const long sdl_before = alloccount::sdl_allocations.load();
    for (int i = 0; i < 100; i++) {
        // The pretended backlog grows to 396000 bytes, a little over a second, so the thinning
        // path is measured as well as the plain one.
        ASSERT_TRUE(stream.convert(samples.data(), samples.size(), 1.0, static_cast<std::uint32_t>(i * 4000), out));
    }
    EXPECT_EQ(alloccount::allocations.load() - before, 0);
    const long ours = alloccount::sdl_allocations.load() - sdl_before;

    // SDL's resampler allocates its padding on every conversion; nothing beyond that is ours.
    SDL_AudioCVT converter;
    ASSERT_GE(SDL_BuildAudioCVT(&converter, AUDIO_F32, 2, 32000, AUDIO_F32, 2, 48000), 0);
    // SDL converts in place, so the buffer must hold the input length times len_mult. It comes
    // from operator new and does not disturb the SDL counter.
    std::vector<float> buffer((samples.size() + 8) * static_cast<std::size_t>(converter.len_mult));
    const long converter_before = alloccount::sdl_allocations.load();
    // The same number of conversions as above, with the same rates, so the two allocation counts
    // can be compared directly.
    for (int i = 0; i < 100; i++) {
        converter.buf = reinterpret_cast<Uint8*>(buffer.data());
        converter.len = static_cast<int>((samples.size() + 8) * sizeof(float));
        ASSERT_EQ(SDL_ConvertAudio(&converter), 0);
    }
    EXPECT_EQ(ours, alloccount::sdl_allocations.load() - converter_before);
}

// --- through SDL's disk driver -------------------------------------------------------------

class DiskAudio : public ::testing::Test {
protected:
    // The variables must be set before the audio subsystem starts and the device opens, since SDL
    // reads them then. The directory is named after the test, so each test writes its own file.
    void SetUp() override {
        dir = testtools::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        file = dir / "audio.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        // The disk device takes 15 ms per 256-frame buffer (5.3 ms of sound), so a test thread
        // that the machine holds back does not starve it into gaps of silence.
        setenv("SDL_DISKAUDIODELAY", "15", 1);
        vare::audio_stream() = vare::AudioStream{}; // no history from an earlier test
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        vare::open_audio(48000);
    }
    // Tests change the volume in a record that outlives the fixture, so it goes back to 100 here
    // for the next test.
    void TearDown() override {
        vare::set_menu_services(vare::standin_menu_services());
        vare::standin_record().main_volume = 100.0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    // Queues buffers as the game does, keeping less than 100 ms queued (so nothing is thinned),
    // then lets the device play everything and closes it. With `all_at_once` the device is
    // paused while the buffers are queued.
    void play(const std::vector<std::vector<std::int16_t>>& buffers, bool all_at_once = false) {
        if (all_at_once) {
            SDL_PauseAudioDevice(vare::audio_device(), 1);
        }
        for (const auto& buffer : buffers) {
            // 80 ms is 30720 bytes. The buffers used here last about 17 ms each, so adding one
            // stays under 100 ms. While the device is paused the queue cannot drain: five buffers
            // of 800 frames still get in, since the fifth finds 25600 bytes, but a sixth would
            // find 32000 and wait forever.
            while (SDL_GetQueuedAudioSize(vare::audio_device()) > 48000 * 8 * 80 / 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            vare::queue_samples(buffer.data(), buffer.size());
        }
        SDL_PauseAudioDevice(vare::audio_device(), 0);
        while (SDL_GetQueuedAudioSize(vare::audio_device()) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // An empty queue means that the device has taken the last samples, not that it has written
        // them. 30 ms covers two of its 15 ms periods.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Closing ends the writing, so the file is complete when the test reads it.
        SDL_CloseAudioDevice(vare::audio_device());
    }
    // The temporary stream closes at the end of its statement, so the script is on disk before
    // python3 starts. Error output is merged into the result, so a Python traceback shows up in
    // the message of the failing assertion.
    std::string analyse(const std::string& script) {
        const std::filesystem::path py = dir / "analyse.py";
        std::ofstream(py) << script;
        std::string out;
        testtools::run("python3 '" + py.string() + "' '" + file.string() + "' 2>&1", &out);
        return out;
    }
    std::filesystem::path dir;
    std::filesystem::path file;
};

TEST_F(DiskAudio, TonesAt32kHzComeOutAt48kHzOnTheirChannelsWithoutClicks) {
    vare::set_frequency(32000);
    constexpr std::size_t kFrames = 528; // a game-sized buffer
    std::vector<std::vector<std::int16_t>> buffers;
    // Runs on across the buffers, so the sines have no phase break at a buffer edge and any jump
    // found later comes from the conversion.
    std::size_t t = 0;
    for (int b = 0; b < 24; b++) { // about 0.4 s
        std::vector<std::int16_t> samples(2 * kFrames);
        for (std::size_t i = 0; i < kFrames; i++, t++) {
            // The channels carry different tones so that a swap or leak between them can be
            // measured.
            samples[2 * i] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 1000.0 * t / 32000.0)));
            samples[2 * i + 1] = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * 2500.0 * t / 32000.0)));
        }
        buffers.push_back(std::move(samples));
    }
    play(buffers);
    // The script counts upward zero crossings, one per period, to get each frequency. It
    // correlates each channel with its own tone and with the other channel's; a pure tone gives
    // about half its amplitude, here 0.18, and an absent one gives almost zero.
    const std::string report = analyse(R"PY(
import math, struct, sys
data = open(sys.argv[1], 'rb').read()
n = len(data) // 8
frames = struct.unpack('<%df' % (2 * n), data[:8 * n])
left, right = frames[0::2], frames[1::2]
start = next(i for i in range(n) if abs(left[i]) > 1e-4 or abs(right[i]) > 1e-4)
end = max(i for i in range(n) if abs(left[i]) > 1e-4 or abs(right[i]) > 1e-4)
# Skip the first and last buffer's worth, where the stream rises from and falls to silence.
l, r = left[start + 800:end - 800], right[start + 800:end - 800]
def power(signal, freq):
    w = 2 * math.pi * freq / 48000.0
    re = sum(s * math.cos(w * k) for k, s in enumerate(signal))
    im = sum(s * math.sin(w * k) for k, s in enumerate(signal))
    return math.hypot(re, im) / len(signal)
def crossings(signal):
    return sum(1 for a, b in zip(signal, signal[1:]) if a < 0 <= b)
# A click shows as a jump between neighbouring samples well above what the tones have.
jump_l = max(abs(b - a) for a, b in zip(l, l[1:]))
jump_r = max(abs(b - a) for a, b in zip(r, r[1:]))
print('frames', len(l))
print('left_hz %.1f' % (crossings(l) * 48000.0 / len(l)))
print('right_hz %.1f' % (crossings(r) * 48000.0 / len(r)))
print('left_own %.4f left_other %.4f' % (power(l, 1000), power(l, 2500)))
print('right_own %.4f right_other %.4f' % (power(r, 2500), power(r, 1000)))
print('jump_l %.4f jump_r %.4f' % (jump_l, jump_r))
)PY");
    double frames = 0, left_hz = 0, right_hz = 0, left_own = 0, left_other = 0, right_own = 0, right_other = 0;
    double jump_l = 1, jump_r = 1;
    // All nine numbers must parse, so a script that stopped early or printed an error fails here
    // together with its output.
    ASSERT_EQ(std::sscanf(report.c_str(),
                          "frames %lf\nleft_hz %lf\nright_hz %lf\nleft_own %lf left_other %lf\nright_own %lf "
                          "right_other %lf\njump_l %lf jump_r %lf",
                          &frames, &left_hz, &right_hz, &left_own, &left_other, &right_own, &right_other, &jump_l, &jump_r),
              9)
        << report;
    // 24 buffers of 528 frames are 12672 at 32 kHz, or 19008 at 48 kHz. Trimming 800 at each end
    // leaves about 17400.
    EXPECT_GT(frames, 15000) << report;
    EXPECT_NEAR(left_hz, 1000.0, 10.0) << report;
    EXPECT_NEAR(right_hz, 2500.0, 10.0) << report;
    EXPECT_GT(left_own, 20 * left_other) << report;
    EXPECT_GT(right_own, 20 * right_other) << report;
    // Largest step of a clean 0.366-amplitude sine: 2 pi f A / 48000 (0.048 and 0.120).
    EXPECT_LT(jump_l, 0.06) << report;
    EXPECT_LT(jump_r, 0.14) << report;
}

// The samples run from 1 to 8000 without a zero, so the first nonzero float in the file marks the
// start of the stream. Queuing everything before playback starts keeps gaps out of the middle.
TEST_F(DiskAudio, At48kHzTheFileHoldsTheInputScaledAndTwoFramesLate) {
    vare::set_frequency(48000);
    vare::standin_record().main_volume = 50.0;
    std::vector<std::vector<std::int16_t>> buffers;
    std::vector<std::int16_t> all;
    for (int b = 0; b < 5; b++) {                                     // 5 x 800 frames: 83 ms, queued while the device waits
        std::vector<std::int16_t> samples = ramp(1600, 1 + b * 1600); // nonzero everywhere
        all.insert(all.end(), samples.begin(), samples.end());
        buffers.push_back(std::move(samples));
    }
    play(buffers, true);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> floats(bytes.size() / sizeof(float));
    std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
    // The device plays silence until the first buffer arrives; the stream's first two frames
    // (the delay) are silent too, so the input's first frame is the first sound.
    std::size_t first = 0;
    while (first < floats.size() && floats[first] == 0.0f)
        first++;
    // An odd position would mean that the stream began on the right channel.
    ASSERT_EQ(first % 2, 0u);
    // Everything but the last two frames (still held back) has been played, in order.
    ASSERT_GE(floats.size() - first, all.size() - 4);
    for (std::size_t i = 0; i < all.size() - 4; i++) {
        // Exact equality holds because a 16-bit sample fits a float and both factors are powers of
        // two, so nothing is rounded.
        ASSERT_EQ(floats[first + i], static_cast<float>(all[i]) * (1.0f / 32768.0f) * 0.5f) << i;
    }
    for (std::size_t i = first + all.size() - 4; i < floats.size(); i++) {
        ASSERT_EQ(floats[i], 0.0f) << "after the stream, at " << i;
    }
}

TEST_F(DiskAudio, VolumeZeroPlaysSilenceOfTheRightLength) {
    vare::standin_record().main_volume = 0.0;
    // The input runs from 100 to 1699 and has no zeros, so silence in the file can only come from
    // the volume.
    std::vector<std::vector<std::int16_t>> buffers(10, ramp(1600, 100)); // 10 x 800 frames
    play(buffers);
    const std::string report = analyse(R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
values = struct.unpack('<%df' % (len(data) // 4), data[:len(data) // 4 * 4])
print('nonzero', sum(1 for v in values if v != 0.0), 'frames', len(values) // 2)
)PY");
    int nonzero = -1, frames = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "nonzero %d frames %d", &nonzero, &frames), 2) << report;
    EXPECT_EQ(nonzero, 0);
    // A lower bound, because the device writes whole 256-frame buffers and adds silence of its
    // own. It shows that volume zero still queues the samples instead of dropping them.
    EXPECT_GE(frames, 8000) << "the device played at least the 8000 queued frames";
}

} // namespace
