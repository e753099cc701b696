// The renderer context on a recording stand-in of the renderer's application object.
#include "zephroui_renderer/renderer_context.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace zephroui::renderer;
using corvane::renderer::GraphicsConfig;

namespace {

// Its record is kept apart from the Recorder's log, so calls on the texture cache never show up in
// the exact log comparisons below.
struct NullCache : TexturePackCache {
    void clear_replacements() override { calls.push_back("clear"); }
    void load_replacement_packs(const std::vector<ReplacementSource>&) override { calls.push_back("load"); }
    std::vector<std::string> calls;
};

// Each logged call is appended in call order, so a test can compare the whole log and catch a
// missing, extra or reordered call. The two configurations are handed out by reference, which lets
// a test read what the context wrote and change values between calls. The plain fields are the
// answers the fake gives and may be changed at any time through g_last.
struct Recorder : RendererApplication {
    UserConfiguration user;
    EnhancementConfiguration enhancement;
    std::vector<std::string> log;
    int32_t setup_result = 0;
    int32_t api = 1;
    uint32_t refresh = 60;
    uint32_t height = 0;
    bool locations = true;
    // Bit masks in which the bit's value is the sample count itself. Here 4 is the highest count
    // that color and depth share, hence the level of 2 expected after set-up.
    uint32_t color = 1 | 2 | 4 | 8, depth = 1 | 2 | 4;
    NullCache cache;

    // The format attribute counts the implicit object as argument 1, so the format string is 2 and
    // the variadic arguments start at 3. Text beyond 159 characters is cut off, not overrun.
    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        char buf[160];
        va_list args;
        va_start(args, fmt);
        std::vsnprintf(buf, sizeof buf, fmt, args);
        va_end(args);
        log.emplace_back(buf);
    }
    UserConfiguration& user_config() override { return user; }
    EnhancementConfiguration& enhancement_config() override { return enhancement; }
    int32_t setup(uint32_t id) override {
        add("setup %u", id);
        return setup_result;
    }
    int32_t resolved_api() override { return api; }
    void set_full_screen(bool on) override { add("full_screen %d", on); }
    void update_user_config(bool discard) override { add("update_user_config %d", discard); }
    void update_multisampling() override { add("update_multisampling"); }
    // Logs the mode as it stands at the moment of the call, so the entry also proves that the
    // field was written before the update.
    void update_enhancement_config() override { add("update_enhancement_config %d", enhancement.presentationMode); }
    void update_screen() override { add("update_screen"); }
    void end() override { add("end"); }
    void rsp_reset() override { add("rsp_reset"); }
    void select_microcode(uint32_t t, uint32_t d, bool f) override { add("select_microcode %08X %08X %d", t, d, f); }
    void process_display_lists(uint8_t*, uint32_t a, uint32_t e, bool h) override { add("process %08X %u %d", a, e, h); }
    void start_display_list_timer() override { add("start_timer"); }
    double end_display_list_timer() override {
        add("end_timer");
        return 0;
    }
    void full_sync() override { add("full_sync"); }
    void set_color_image(uint8_t f, uint8_t s, uint16_t w, uint32_t a) override { add("color_image %u %u %u %08X", f, s, w, a); }
    void set_other_mode(uint32_t h, uint32_t l) override { add("other_mode %08X %08X", h, l); }
    void set_scissor(int32_t a, int32_t b, int32_t c, int32_t d) override { add("scissor %d %d %d %d", a, b, c, d); }
    uint32_t detected_refresh_rate() override { return refresh; }
    uint32_t swap_chain_height() override { return height; }
    bool supports_sample_locations() override { return locations; }
    uint32_t sample_counts(bool d) override { return d ? depth : color; }
    TexturePackCache& texture_cache() override { return cache; }
};

// Does not own the recorder: the factory's caller does, so the pointer is good only while that
// owner keeps the object.
Recorder* g_last = nullptr;
std::unique_ptr<RendererApplication> make_recorder(const ApplicationCoreRecord& core) {
    auto r = std::make_unique<Recorder>();
    EXPECT_NE(core.check_interrupts, nullptr);
    g_last = r.get();
    return r;
}
std::vector<uint32_t> g_rates;
void record_rate(uint32_t rate) { g_rates.push_back(rate); }

// Copies the representation so that doubles can be compared bit for bit, without breaking the
// aliasing rules as a pointer cast would.
uint64_t bits(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    return u;
}

TEST(RendererContext, SettingsMappingTable) {
    struct Case {
        const char* what;
        int res, ds, hr, hpfb;
        int32_t resolution;
        double multiplier;
        int32_t downsample, ext_aspect, color_format;
    };
    // The multiplier is the resolution factor times the downsampling factor, and a ds of 0 counts
    // as 1. In the second row 2 x 4 gives 8.0 with a downsample of 4; in the auto row the same ds
    // of 4 is dropped, leaving 2.0 and 1.
    const Case cases[] = {
        {"original, no downsampling", 0, 0, 0, 0, 2, 1.0, 1, 0, 2},
        {"original 2x with downsample 4", 1, 4, 0, 1, 2, 8.0, 4, 0, 1},
        {"auto ignores downsampling", 2, 4, 2, 2, 1, 2.0, 1, 1, 0},
        {"16:9", 0, 2, 1, 0, 2, 2.0, 2, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphicsConfig g;
        g.res_option = c.res;
        g.ds_option = c.ds;
        g.hr_option = c.hr;
        g.hpfb_option = c.hpfb;
        g.ar_option = 1;
        g.msaa_option = 2;
        g.rr_option = 2;
        g.rr_manual_value = 144;
        UserConfiguration u;
        apply_graphics_config(g, u);
        EXPECT_EQ(u.resolution, c.resolution);
        EXPECT_EQ(u.resolutionMultiplier, c.multiplier);
        EXPECT_EQ(u.downsampleMultiplier, c.downsample);
        EXPECT_EQ(u.extAspectRatio, c.ext_aspect);
        EXPECT_EQ(u.internalColorFormat, c.color_format);
        EXPECT_EQ(u.aspectRatio, 1);
        EXPECT_EQ(u.antialiasing, 2);
        EXPECT_EQ(u.refreshRate, 2);
        EXPECT_EQ(u.refreshRateTarget, 144);
        EXPECT_EQ(u.displayBuffering, 1);
        if (c.hr == 1) {
            // The double nearest to 16/9. A quotient computed in float and then widened would have
            // zeros in its low bits and fail here.
            EXPECT_EQ(bits(u.extAspectTarget), 0x3FFC71C71C71C71Cull);
        }
    }
}

TEST(RendererContext, MsaaLevelFromSampleCounts) {
    EXPECT_EQ(max_msaa_level(true, 1 | 2 | 4 | 8, 1 | 2 | 4), 2);
    EXPECT_EQ(max_msaa_level(true, 1 | 2 | 4 | 8, 1 | 2 | 4 | 8), 3);
    // Levels 1, 2 and 3 need 2, 4 and 8 samples. Both masks hold 4, yet the missing 2 already
    // stops the climb at level 0.
    EXPECT_EQ(max_msaa_level(true, 1 | 4, 1 | 4), 0); // lavapipe: no 2 samples
    EXPECT_EQ(max_msaa_level(false, 1 | 2 | 4 | 8, 1 | 2 | 4 | 8), 0);
}

TEST(RendererContext, OnTheRecordingApplication) {
    // The factory must be in place before the context is created, because creation is what calls
    // it.
    set_application_factory(make_recorder);
    GraphicsSettingsHooks hooks;
    hooks.update_framerate_description = record_rate;
    set_graphics_settings_hooks(hooks);
    uint8_t rdram[64] = {};
    auto ctx = create_render_context(rdram, corvane::WindowHandle{nullptr, 77}, 1, true);
    ASSERT_TRUE(ctx->valid());
    Recorder& r = *g_last;
    EXPECT_EQ(r.log.front(), "setup 77");
    EXPECT_EQ(ctx->get_chosen_api(), corvane::renderer::GraphicsApi::Vulkan);
    EXPECT_EQ(get_max_msaa_level(), 2);
    EXPECT_TRUE(r.enhancement.f3dexBranch);
    EXPECT_EQ(r.enhancement.presentationMode, 1);
    EXPECT_TRUE(r.user.developerMode);

    // Equal configurations: false, nothing touched; api_option alone: true, no renderer change.
    GraphicsConfig a, b;
    r.log.clear();
    EXPECT_FALSE(ctx->update_config(a, b));
    b.api_option = corvane::renderer::GraphicsApi::Vulkan;
    const UserConfiguration before = r.user;
    EXPECT_TRUE(ctx->update_config(a, b));
    // The log was cleared before the call with equal configurations, so this single entry also
    // shows that the earlier call logged nothing.
    EXPECT_EQ(r.log, (std::vector<std::string>{"update_user_config 0"}));
    EXPECT_EQ(r.user.graphicsAPI, before.graphicsAPI);
    r.log.clear();
    GraphicsConfig c = a;
    c.msaa_option = 1;
    c.wm_option = 1;
    EXPECT_TRUE(ctx->update_config(a, c));
    EXPECT_EQ(r.log, (std::vector<std::string>{"full_screen 1", "update_user_config 1", "update_multisampling"}));

    // send_dl's order with masked addresses (the texture packs drain first: nothing queued).
    r.log.clear();
    corvane::OSTask task{};
    task.ucode = 0x80123456;
    task.ucode_data = 0xA4001000;
    task.data_ptr = 0x8F200000;
    ctx->send_dl(task);
    // The results match keeping the low 26 bits: 0xA4001000 loses its bit 26 as well as the top
    // ones and becomes 0x00001000, and 0x8F200000 becomes 0x03200000.
    EXPECT_EQ(r.log, (std::vector<std::string>{"rsp_reset", "select_microcode 00123456 00001000 1", "process 03200000 0 1"}));

    r.log.clear();
    ctx->send_dummy_workload(0x80300000);
    // Unlike in send_dl, the address arrives unmasked. The scissor is in quarter pixels, so 1280
    // by 960 covers 320 by 240. The full sync has to fall between the start and the end of the
    // timer.
    EXPECT_EQ(r.log, (std::vector<std::string>{"start_timer", "color_image 0 2 320 80300000", "other_mode 00382C30 00000000",
                                               "scissor 0 0 1280 960", "full_sync", "end_timer"}));

    // The refresh rate is handed on only when it changes (and never as 0).
    g_rates.clear();
    ctx->update_screen();
    ctx->update_screen();
    r.refresh = 0;
    ctx->update_screen();
    r.refresh = 144;
    ctx->update_screen();
    // Four updates report 60, 60, 0 and 144: the repeat and the zero are dropped, which leaves two
    // entries.
    EXPECT_EQ(g_rates, (std::vector<uint32_t>{60, 144}));

    // Resolution scale: WindowIntegerScale with a 1080-pixel swap chain gives 5.
    r.user.resolution = 1;
    r.height = 1080;
    // 1080 over 240 lines is 4.5, so truncating would give 4 and fail. With a height of 0 the
    // scale still does not drop below 1.
    EXPECT_EQ(ctx->get_resolution_scale(), 5.0f);
    r.height = 0;
    EXPECT_EQ(ctx->get_resolution_scale(), 1.0f);
    r.user.resolution = 2;
    r.user.resolutionMultiplier = 3;
    EXPECT_EQ(ctx->get_resolution_scale(), 3.0f);

    r.log.clear();
    ctx->enable_instant_present();
    ctx->shutdown();
    // The recorder is still read after shutdown, so shutdown must end the application without
    // destroying it; the object has to last as long as the context.
    EXPECT_EQ(r.log, (std::vector<std::string>{"update_enhancement_config 2", "end"}));
    // The factory is global state, so it is reset to keep later contexts in this process from
    // being built on the recorder.
    set_application_factory(nullptr);
}

} // namespace
