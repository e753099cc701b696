// The UI exports for mods, called by name through the export map from a synthetic guest caller
// that fills registers, the guest stack and guest memory as translated mod code does, on headless
// layout. Guest memory is laid out as the runtime lays it out (4 GiB reserved, 512 MiB
// committed), so a read outside committed memory would fault instead of passing unseen.
#include "guest_machine.h"
#include "widgets_test_support.h"

#include "zephroui/ui_api.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/input.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/overlays.h"

#include <bit>
#include <set>
#include <thread>

namespace {

using namespace zephroui;
using modcall::GuestMachine;
using P = Rml::PropertyId;

// As a parent in the creation calls this means no parent. In the places the tests below pass it as
// the resource to act on, it names nothing and ends in a fatal message.
constexpr uint32_t kNone = 0xFFFFFFFFu;
// Not a handle into a slot map but a fixed value, so a mod can pass it without asking for it
// first. It is resolved at each use, which means the same number names a different root once
// another context is open.
constexpr uint32_t kRoot = 0xFFFFFFFEu;
constexpr uint32_t kOne = 0x3F800000u; // 1.0f

// The function-local static runs the registration once per process, even when several threads get
// here together. The flag does not notice a later reset of the export table, so a test that resets
// the table has to register again itself.
void ensure_registered() {
    static const bool done = [] {
        register_ui_exports();
        return true;
    }();
    (void)done;
}

// A guest caller with a context of its own made through the exports and left open.
class ModApiTest : public ::testing::Test {
protected:
    // The context is created before it is opened because creation is done with no context open. It
    // stays open for the test body, since creating resources and looking them up by handle both
    // need an open context.
    void SetUp() override {
        ensure_registered();
        call("zephroui_create_context");
        ctx = m.v0();
        call("zephroui_open_context", {ctx});
    }
    // Some tests close the context themselves and end without reopening it. Closing again would be
    // a fatal error that exits the whole test program, so the open context is compared with this
    // test's own first.
    void TearDown() override {
        if (get_open_context_or_null() == ContextId(ctx))
            call("zephroui_close_context", {ctx});
    }
    // Returns v0 as it stands after the call. An export without a result leaves v0 alone, so the
    // value is then whatever an earlier call put there; several tests rely on this to keep using a
    // handle through m.v0() after a setter.
    uint32_t call(const char* name, std::initializer_list<uint32_t> args = {}) {
        EXPECT_TRUE(m.call(name, args)) << name;
        return m.v0();
    }
    // Host-side view of a guest handle, used to check what an export really did. The lookup goes
    // through the current context, so one must be open.
    template <typename T = Style>
    T* object(uint32_t handle) {
        // The cast is unchecked: the caller has to name a type the handle's object really has,
        // such as Slider for a handle from create_slider.
        return static_cast<T*>(get_style_from_current_context(ResourceId{handle}));
    }
    // Gives the number without its unit. The at() lookup throws if the property was never set on
    // the object, so a setter that did nothing fails the test rather than reading as zero.
    float length(uint32_t handle, P id) { return object(handle)->get_property_map().at(id).value.Get<float>(); }

    // A new fixture object is built for each test, so registers and placed strings do not carry
    // over from one test to the next.
    GuestMachine m;
    uint32_t ctx = 0;
};

// --- Registration ----------------------------------------------------------------------------

const std::vector<std::string>& expected_names() {
    // The order matters: the registration test compares this list element by element with the UI
    // exports followed by the image exports. A new export has to be entered at the same position
    // here as in its table.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {
            "create_context", "open_context", "close_context", "context_root", "show_context", "hide_context",
            "set_context_captures_input", "set_context_captures_mouse", "create_style", "create_element", "destroy_element",
            "create_button", "create_label", "create_textinput", "create_passwordinput", "create_labelradio", "create_slider",
            "set_visibility", "set_position", "set_cursor", "set_display", "set_justify_content", "set_flex_direction",
            "set_align_items", "set_overflow", "set_overflow_x", "set_overflow_y", "set_font_style", "set_font_weight",
            "set_text_align", "set_drag", "set_tab_index", "set_left", "set_top", "set_right", "set_bottom", "set_width",
            "set_height", "set_min_width", "set_min_height", "set_max_width", "set_max_height", "set_padding", "set_padding_left",
            "set_padding_top", "set_padding_right", "set_padding_bottom", "set_margin", "set_margin_left", "set_margin_top",
            "set_margin_right", "set_margin_bottom", "set_border_width", "set_border_left_width", "set_border_top_width",
            "set_border_right_width", "set_border_bottom_width", "set_border_radius", "set_border_top_left_radius",
            "set_border_top_right_radius", "set_border_bottom_left_radius", "set_border_bottom_right_radius", "set_flex_basis",
            "set_font_size", "set_letter_spacing", "set_line_height", "set_gap", "set_row_gap", "set_column_gap", "set_opacity",
            "set_flex_grow", "set_flex_shrink", "set_width_auto", "set_height_auto", "set_margin_auto", "set_margin_left_auto",
            "set_margin_top_auto", "set_margin_right_auto", "set_margin_bottom_auto", "set_flex_basis_auto",
            "set_background_color", "set_border_color", "set_border_left_color", "set_border_top_color", "set_border_right_color",
            "set_border_bottom_color", "set_color", "set_text", "get_input_value_u32", "get_input_value_float", "get_input_text",
            "set_input_value_u32", "set_input_value_float", "set_input_text", "register_callback", "set_nav_auto", "set_nav_none",
            "set_nav",
            // The image exports.
            "create_texture_rgba32", "create_texture_image_bytes", "destroy_texture", "create_imageview",
            "set_imageview_texture"};
        // The loop variable is a reference, so the shared prefix is added to the stored strings
        // themselves; "set_gap" becomes "zephroui_set_gap".
        for (std::string& name : n)
            name = "zephroui_" + name;
        return n;
    }();
    return names;
}

// Only the address of this function matters. It is registered under a real export's name, and the
// lookup afterwards must still return it.
void decoy(uint8_t*, GuestContext* ctx) { ctx->r2 = 0x1234; }

TEST(ModApiRegistration, ExactlyTheHundredAndThreeNamesEachOnceAndTheFirstRegistrationStays) {
    // Both tables are joined in the order that expected_names() uses, so one comparison covers
    // names, order and count together.
    std::vector<UiExport> all(ui_exports().begin(), ui_exports().end());
    all.insert(all.end(), image_exports().begin(), image_exports().end());
    ASSERT_EQ(ui_exports().size(), 98u);
    ASSERT_EQ(image_exports().size(), 5u);
    std::vector<std::string> names;
    std::set<GuestFunction*> functions;
    // The names are kept in a vector to compare their order, while the functions go into a set so
    // that two names bound to the same function would show up as a smaller count.
    for (const UiExport& e : all) {
        names.push_back(e.name);
        functions.insert(e.function);
    }
    EXPECT_EQ(names, expected_names());
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 103u);
    EXPECT_EQ(functions.size(), 103u);

    // Starts from an empty table so that the decoy is the first to claim zephroui_set_text. The
    // two registrations after it must leave that entry alone and still fill in the others.
    zephro::overlays::reset_for_tests();
    zephro::overlays::register_base_export("zephroui_set_text", decoy);
    register_ui_exports();
    register_ui_exports(); // twice: nothing changes
    for (const UiExport& e : all) {
        GuestFunction* expected = std::string(e.name) == "zephroui_set_text" ? decoy : e.function;
        EXPECT_EQ(zephro::overlays::get_base_export(e.name), expected) << e.name;
    }
    // Clears the decoy out again and restores the real exports. Without this, later tests in the
    // same process would call the decoy for zephroui_set_text, because ensure_registered() does
    // its work only once.
    zephro::overlays::reset_for_tests();
    register_ui_exports();
}

// --- Calling convention -------------------------------------------------------------------------

TEST_F(ModApiTest, FloatsArriveAsBitPatternsAndOnlyTheLow32BitsOfARegisterCount) {
    call("zephroui_create_element", {ctx, kRoot});
    const uint32_t e = m.v0();
    struct Row {
        const char* label;
        // Holds the whole 64-bit register, so that a row can put something in the upper half. In
        // the third row the low word 0xC0200000 has its sign bit set, an exponent of 1 and a
        // fraction of 1.25, which gives -2.5.
        uint64_t a1;
        float width;
    } rows[] = {
        {"1.0 as its bits", kOne, 1.0f},
        {"the integer 1 is a denormal", 1, std::bit_cast<float>(1u)},
        {"-2.5 sign-extended", 0xFFFFFFFFC0200000ull, -2.5f},
        {"high bits ignored", 0x12345678'3F800000ull, 1.0f},
    };
    for (const Row& row : rows) {
        // The registers are filled by hand because call() takes 32-bit words and could not set the
        // upper half of r5. r4, r5 and r6 carry the first three arguments: resource, value and
        // unit.
        m.context().r4 = e;
        m.context().r5 = row.a1;
        m.context().r6 = static_cast<uint32_t>(Unit::Dp);
        // Fetches the function from the export table and calls it directly with the memory base
        // and the register context, which are the two parameters of every guest function.
        zephro::overlays::get_base_export("zephroui_set_width")(m.rdram(), &m.context());
        EXPECT_EQ(length(e, P::Width), row.width) << row.label;
        // The unit came in through r6, so this also shows that the argument after the float is
        // taken from its own register and is not shifted by it.
        EXPECT_EQ(object(e)->get_property_map().at(P::Width).unit, Rml::Unit::DP) << row.label;
    }
}

TEST_F(ModApiTest, ResultsSignExtendIntoV0AndSinglesIntoF0sLowWordOnly) {
    // v0 sign-extended: an element handle, the root, a guest-heap address.
    EXPECT_EQ(m.v0_raw(), ctx) << "open_context has no result and leaves create_context's v0";
    call("zephroui_context_root");
    // The root value -2 has its top bit set, so as a 64-bit register it must read as -2 too, with
    // the upper half all ones.
    EXPECT_EQ(m.v0_raw(), 0xFFFFFFFFFFFFFFFEull);
    call("zephroui_create_textinput", {ctx, kRoot});
    const uint32_t input = m.v0();
    // An element handle carries the flag 0x40000000 but not the top bit, so sign extension leaves
    // the upper half zero and the register equals the plain 32-bit handle.
    EXPECT_EQ(m.v0_raw(), uint64_t(input));
    EXPECT_TRUE(input & kElementFlag);
    call("zephroui_get_input_text", {input});
    // Guest memory begins at 0x80000000, so a heap address has its top bit set and the upper half
    // of the register must be all ones.
    EXPECT_EQ(m.v0_raw() >> 32, 0xFFFFFFFFu);
    // The five values after the parent are type 0, minimum 0, maximum 100, step 0 and value 42.
    // With a step of 0 the value is kept unrounded, so the getter can be compared with exactly 42.
    call("zephroui_create_slider", {ctx, kRoot, 0, 0, std::bit_cast<uint32_t>(100.0f), 0, std::bit_cast<uint32_t>(42.0f)});
    const uint32_t slider = m.v0();

    // f0: the low word only; v0 as it was.
    m.context().r2 = 0x5555;
    // A marker in the upper half of f0, and the one placed in v0 just before, would be overwritten
    // if the float getter wrote more than the low word or wrote its result to the integer register
    // as well.
    m.context().f0.u32h = 0xCAFEF00D;
    call("zephroui_get_input_value_float", {slider});
    EXPECT_EQ(m.f0(), 42.0f);
    EXPECT_EQ(m.context().f0.u32h, 0xCAFEF00Du);
    EXPECT_EQ(m.v0_raw(), 0x5555u);

    // No result: v0 untouched.
    call("zephroui_set_height", {slider, kOne, 0});
    // Run after set_height so that two exports without a result have had the chance to disturb the
    // 0x5555 in v0. The getter that follows does have a result and replaces it.
    call("zephroui_set_input_value_u32", {slider, 7});
    EXPECT_EQ(m.v0_raw(), 0x5555u);
    call("zephroui_get_input_value_u32", {slider});
    EXPECT_EQ(m.v0(), 7u);
}

TEST_F(ModApiTest, SliderTakesItsLastThreeFloatsFromTheStackAndRoundsTheValueToTheStep) {
    // With step 0.5, 3.3 is 6.6 steps, which rounds to 7 and gives 3.5; with step 2 it is 1.65
    // steps, which rounds to 2 and gives 4. A step of 0 means no rounding, so -1.25 comes back as
    // it went in.
    struct Row {
        float min, max, step, value, expected;
    } rows[] = {{0, 10, 0.5f, 3.3f, 3.5f}, {0, 10, 2, 3.3f, 4}, {-5, 5, 0, -1.25f, -1.25f}, {0, 100, 1, 50.4f, 50}};
    for (const Row& row : rows) {
        call("zephroui_create_slider",
             {ctx, kRoot, uint32_t(SliderType::Double), std::bit_cast<uint32_t>(row.min), std::bit_cast<uint32_t>(row.max),
              std::bit_cast<uint32_t>(row.step), std::bit_cast<uint32_t>(row.value)});
        // Checks the caller rather than the export. Context, parent, type and minimum fill the
        // four argument registers; maximum, step and value follow on the stack at offsets 16, 20
        // and 24 from the stack pointer, so the step must be found at 20.
        EXPECT_EQ(zephro::mem_read_u32(m.rdram(), modcall::kStackPointer + 20), std::bit_cast<uint32_t>(row.step));
        EXPECT_EQ(object<Slider>(m.v0())->get_value(), double(row.expected)) << row.value << " step " << row.step;
    }
}

TEST_F(ModApiTest, StringsAndColoursAreReadByteByByteThroughTheByteMapping) {
    // A colour at an address that is not word-aligned: each byte at its own address.
    const uint32_t colour = m.place_bytes(std::vector<uint8_t>{0, 0x11, 0x22, 0x33, 0x44}) + 1;
    // A style of its own takes the colour, so the property read back below can only have come from
    // this one call.
    call("zephroui_create_style", {ctx});
    const uint32_t style = m.v0();
    call("zephroui_set_background_color", {style, colour});
    const Rml::Property& p = object(style)->get_property_map().at(P::BackgroundColor);
    // Red, green, blue and alpha are four consecutive bytes. The zero placed in front makes the
    // address odd: a read that rounded down to the word would give (0, 0x11, 0x22, 0x33) instead.
    EXPECT_EQ(p.value.Get<Rml::Colourb>(), Rml::Colourb(0x11, 0x22, 0x33, 0x44));

    // Holds markup characters, which must come out escaped instead of being parsed as tags, and
    // one character of two UTF-8 bytes, both above 0x7F, which must pass through unchanged.
    const std::string text = "Hi & <bye>\xC3\xA9";
    call("zephroui_create_label", {ctx, kRoot, m.place_string(text), uint32_t(LabelStyle::Normal)});
    const uint32_t label = m.v0();
    // The label's text is checked in the layout element after a processing pass, and that pass is
    // run with the context closed. The context is opened again because looking up the label's
    // handle needs it.
    call("zephroui_close_context", {ctx});
    uitest::process(ContextId(ctx));
    call("zephroui_open_context", {ctx});
    EXPECT_EQ(object<Element>(label)->get_base_element()->GetInnerRML(), escape_text(text));
}

TEST_F(ModApiTest, TheRootAndNoElementRulesOfEachFamily) {
    // Creation: -1 no parent, -2 the root of the ctx argument.
    call("zephroui_create_element", {ctx, kNone});
    EXPECT_EQ(object<Element>(m.v0())->get_parent(), nullptr);
    call("zephroui_create_element", {ctx, kRoot});
    const uint32_t child = m.v0();
    EXPECT_EQ(object<Element>(child)->get_parent(), ContextId(ctx).get_root_element());
    // Style setters and element operations: -2 is the open context's root.
    call("zephroui_set_opacity", {kRoot, std::bit_cast<uint32_t>(0.5f)});
    EXPECT_EQ(ContextId(ctx).get_root_element()->get_property_map().at(P::Opacity).value.Get<float>(), 0.5f);
    // The input text calls follow the same rule for -2 as the style setters: the text is stored on
    // the root and read back from it, so the first byte of the returned block is enough to
    // recognise it.
    call("zephroui_set_input_text", {kRoot, m.place_string("root text")});
    call("zephroui_get_input_text", {kRoot});
    EXPECT_EQ(zephro::mem_read_u8(m.rdram(), m.v0()), 'r');
    // These three calls have no result to compare. Each would end the process with a fatal message
    // if it refused -2, so reaching the next step is the check.
    call("zephroui_set_nav", {child, uint32_t(NavDirection::Up), kRoot});
    call("zephroui_register_callback", {kRoot, 0x80001000, 7});
    call("zephroui_set_imageview_texture", {kRoot, 3});
    // Removal under -2.
    call("zephroui_destroy_element", {kRoot, child});
    EXPECT_FALSE(ContextId(ctx).get_root_element()->get_children().size() > 0);
    // context_root answers -2 with or without an open context.
    call("zephroui_close_context", {ctx});
    // Answers without looking at any context, so it works after the close. Using the value is what
    // needs an open context.
    call("zephroui_context_root");
    EXPECT_EQ(m.v0(), kRoot);
}

TEST_F(ModApiTest, LabelRadioAddsOneOptionPerArrayWordAndACountOfZeroReadsNoArray) {
    // Each option is a separate string in guest memory. The export receives the address of an
    // array holding these three addresses, so it follows two levels of guest pointers.
    const uint32_t strings[] = {m.place_string("Low"), m.place_string("Mid"), m.place_string("High")};
    call("zephroui_create_labelradio", {ctx, kRoot, m.place_words(strings), 3});
    Radio* radio = object<Radio>(m.v0());
    ASSERT_EQ(radio->get_options().size(), 3u);
    // m.v0() still holds the radio's handle, because the setter has no result. The getter on the
    // next step replaces it with the chosen index; options count from 0, so 2 is "High".
    call("zephroui_set_input_value_u32", {m.v0(), 2});
    call("zephroui_get_input_value_u32", {m.v0()});
    EXPECT_EQ(m.v0(), 2u);
    // The array address lies outside guest memory, but nothing reads it.
    call("zephroui_create_labelradio", {ctx, kRoot, 0x00000004, 0});
    EXPECT_TRUE(object<Radio>(m.v0())->get_options().empty());
}

TEST_F(ModApiTest, ElementsMadeWithoutSettableTextIgnoreSetText) {
    call("zephroui_create_element", {ctx, kRoot});
    const uint32_t plain = m.v0();
    // A plain element is still an element, so the call is accepted and has no effect. The same
    // call on a bare style is a fatal error, as the death tests below show.
    call("zephroui_set_text", {plain, m.place_string("ignored")});
    call("zephroui_close_context", {ctx});
    uitest::process(ContextId(ctx));
    call("zephroui_open_context", {ctx});
    EXPECT_EQ(object<Element>(plain)->get_base_element()->GetInnerRML(), "");
}

TEST_F(ModApiTest, InputTextGoesIntoAFreshHeapBlockThatZephroFreeReleases) {
    // Makes zephro_free callable by name; the registration done for the fixture covers the UI
    // exports only.
    zephro::register_heap_exports();
    call("zephroui_create_textinput", {ctx, kRoot});
    const uint32_t input = m.v0();
    // Taken after the input exists and before any text is fetched, so the difference at the end
    // comes from the two returned blocks alone.
    const uint32_t before = zephro::current_heap()->instance->allocated;
    call("zephroui_get_input_text", {input});
    const uint32_t empty = m.v0();
    EXPECT_EQ(zephro::mem_read_u8(m.rdram(), empty), 0) << "no value: a block with only the zero";
    call("zephroui_set_input_text", {input, m.place_string("typed text")});
    call("zephroui_get_input_text", {input});
    const uint32_t block = m.v0();
    std::string read;
    // "typed text" is 10 characters, so the loop reads 11 bytes to include the closing zero.
    for (uint32_t i = 0; i <= 10; ++i)
        read.push_back(char(zephro::mem_read_u8(m.rdram(), block + i)));
    EXPECT_EQ(read, std::string("typed text") + '\0');
    EXPECT_GT(zephro::current_heap()->instance->allocated, before);
    // The guest owns both blocks: every call to get_input_text allocates a new one, even for an
    // empty value, and the counter returns to its starting value only when each has been freed.
    call("zephro_free", {block});
    call("zephro_free", {empty});
    EXPECT_EQ(zephro::current_heap()->instance->allocated, before);
}

TEST_F(ModApiTest, AnExhaustedHeapGivesZeroAndWritesNothing) {
    call("zephroui_create_textinput", {ctx, kRoot});
    const uint32_t input = m.v0();
    // 300 characters do not fit in a heap of 256 bytes however little the heap needs for its own
    // records, so the allocation is certain to fail.
    call("zephroui_set_input_text", {input, m.place_string(std::string(300, 'w'))});
    // A heap of 256 bytes at the very end of guest memory.
    const uint32_t heap_start = zephro::kGuestBaseAddress + uint32_t(zephro::kGuestMemoryCommit) - 256;
    // Replaces the current heap. The text was placed in guest memory and copied into the input
    // beforehand, so neither depends on the small heap.
    zephro::init_heap(m.rdram(), heap_start);
    // A value other than zero, so that a call which failed without writing its result could not
    // pass as one that returned zero.
    m.context().r2 = 0x77;
    call("zephroui_get_input_text", {input});
    EXPECT_EQ(m.v0_raw(), 0u);
    bool untouched = true;
    // Starts behind the heap's own record, which the heap may change freely, and looks for any 'w'
    // of the text in the remaining bytes.
    for (uint32_t a = heap_start + sizeof(zephro::heap::Instance); a < heap_start + 256; ++a)
        untouched = untouched && zephro::mem_read_u8(m.rdram(), a) != 'w';
    EXPECT_TRUE(untouched);
    // Puts the heap back at its usual start, so that later allocations do not run into the tiny
    // one.
    zephro::init_heap(m.rdram(), modcall::kHeapStart);
}

TEST_F(ModApiTest, ImageViewsNameTheTextureBySourceWhetherOrNotItExists) {
    // This test creates no texture 41. The view is made all the same, because the id is only
    // turned into a source name and is not looked up.
    call("zephroui_create_imageview", {ctx, kRoot, 41});
    const uint32_t view = m.v0();
    EXPECT_EQ(object<Element>(view)->get_type_name(), "ImageView");
    EXPECT_EQ(object<Element>(view)->get_base_element()->GetAttribute<std::string>("src", ""), "?/mod_api/41");
    call("zephroui_create_element", {ctx, kRoot});
    // A plain element takes a texture too, since the call just sets its source attribute. The
    // largest id shows that the number is written as unsigned, and that -1 has no special meaning
    // for a texture. The call has no result, so m.v0() still names the element on the next step.
    call("zephroui_set_imageview_texture", {m.v0(), 4294967295u});
    EXPECT_EQ(object<Element>(m.v0())->get_base_element()->GetAttribute<std::string>("src", ""), "?/mod_api/4294967295");
}

TEST(ModApiImages, IdsCountFromZeroWithTheirSourceNamesAndADestroyedIdIsGone) {
    // A fresh process, so that this is the run's first texture.
    EXPECT_EXIT(
        {
            ensure_registered();
            GuestMachine m;
            const uint32_t pixels = m.place_bytes(std::vector<uint8_t>(2 * 2 * 4, 0x80));
            int bad = 0;
            m.call("zephroui_create_texture_rgba32", {pixels, 2, 2});
            bad |= m.v0() != 0;
            m.call("zephroui_create_texture_image_bytes", {pixels, 16});
            bad |= (m.v0() != 1) << 1;
            bad |= (live_mod_texture_count() != 2) << 2;
            m.call("zephroui_destroy_texture", {0});
            bad |= (live_mod_texture_count() != 1) << 3;
            m.call("zephroui_create_texture_rgba32", {pixels, 0, 0}); // empty: still a new id
            bad |= (m.v0() != 2) << 4;
            bad |= (mod_texture_source(0) != "?/mod_api/0" || mod_texture_source(10) != "?/mod_api/10") << 5;
            std::_Exit(bad); // no static destructors: the layout library is still up
        },
        ::testing::ExitedWithCode(0), "");
}

// Threads creating textures at once, while another destroys them with a context open: distinct
// ids, and no lock-order deadlock between the id lock and the layout lock.
TEST(ModApiImages, GuestThreadsCreatingAndDestroyingTexturesAtOnceGetDistinctIds) {
    // Done before the threads start, so they only read the export table.
    ensure_registered();
    constexpr int kThreads = 4;
    constexpr int kEach = 40;
    // Sized up front so that the outer vector never reallocates while threads run. Each thread
    // appends to its own inner vector, which is why no lock is needed around them.
    std::vector<std::vector<uint32_t>> ids(kThreads);
    // Only the address is kept, as the temporary machine ends with this statement. The threads
    // need an address inside guest memory; the test compares ids and does not look at pixel
    // contents.
    const uint32_t pixels = GuestMachine().place_bytes(std::vector<uint8_t>(4, 0xFF));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread has its own machine, and with it its own registers, so the results in v0
            // cannot be mixed up between threads.
            GuestMachine m;
            uint32_t own = 0;
            // Thread 0 keeps a context open for its whole run, so textures are created both with
            // and without an open context at the same time.
            if (t == 0) {
                m.call("zephroui_create_context", {});
                own = m.v0();
                m.call("zephroui_open_context", {own});
            }
            for (int i = 0; i < kEach; ++i) {
                m.call("zephroui_create_texture_rgba32", {pixels, 1, 1});
                ids[t].push_back(m.v0());
                // On each odd round thread 1 destroys the texture of the round before: round 1
                // destroys the one from round 0, round 3 the one from round 2, and so on. That
                // makes 20 of its 40, none of them twice, which would be fatal.
                if (t == 1 && i % 2 == 1)
                    m.call("zephroui_destroy_texture", {ids[t][i - 1]});
            }
            if (t == 0)
                m.call("zephroui_close_context", {own});
        });
    // The id lists may be read only after every thread has ended. A deadlock between the locks
    // would show up here as a test that never finishes.
    for (std::thread& t : threads)
        t.join();
    // 4 threads with 40 textures each must give 160 different ids. Since destroyed ids stay in the
    // lists, an id that was handed out again after its destruction would also make the set
    // smaller.
    std::set<uint32_t> all;
    for (const auto& list : ids)
        all.insert(list.begin(), list.end());
    EXPECT_EQ(all.size(), size_t(kThreads * kEach));
}

// --- Fatal errors -----------------------------------------------------------------------------

std::string regex_escape(const std::string& text) {
    // Puts a backslash before each character that has a meaning in a regular expression, so that
    // the "." ending "no UI context open." matches a full stop and not just any character.
    std::string out;
    for (char c : text) {
        if (std::string_view(".^$|()[]{}*+?\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// One call that must end the process, with the text it must leave behind. The cases hold functions
// rather than finished calls, because the work has to happen in the child process of the death
// test.
struct FatalCase {
    const char* label;
    std::function<void(GuestMachine&, uint32_t ctx)> run; // the context is made and open
    std::string message;                                  // after "Fatal error in mod - "
    // The function named in the exit line. It is usually the export that was called, but
    // destroying an unknown texture is reported by release_texture.
    const char* function;
};

// Runs the case in a child process and checks both its exit code and its output. Any number of
// lines may stand between the message and the exit line, which is what the middle of the pattern
// allows for. The function name is not escaped, as an identifier holds no special characters.
void expect_fatal(const FatalCase& c) {
    const std::string pattern = "\\[ERROR\\] Fatal error in mod - " + regex_escape(c.message) +
                                "\n(.|\n)*Exiting with exit status '1'\\. Function " + c.function + ", at file ";
    // A death test matches only what the child writes to stderr, so stdout is redirected there
    // first. The child registers the exports and builds its own machine and context. If the case
    // returns, the code 42 differs from the expected 1 and the test fails instead of passing by
    // accident.
    EXPECT_EXIT(
        {
            uitest::stdout_to_stderr();
            ensure_registered();
            GuestMachine m;
            m.call("zephroui_create_context", {});
            const uint32_t ctx = m.v0();
            m.call("zephroui_open_context", {ctx});
            c.run(m, ctx);
            std::exit(42); // not reached when the error fires
        },
        ::testing::ExitedWithCode(1), pattern)
        << c.label;
}

// Gives a handle back as an expression, so that it can be written directly among the arguments of
// the call under test. Those arguments are evaluated first, so the handle exists by the time the
// outer call starts.
uint32_t make(GuestMachine& m, const char* name, std::initializer_list<uint32_t> args) {
    m.call(name, args);
    return m.v0();
}

// A second context, made while none is open (as creation requires); ctx is open again after.
uint32_t second_context(GuestMachine& m, uint32_t ctx) {
    // Expects ctx to be the open context on entry; closing any other would be fatal here and hide
    // the error the case is after. The new context is returned without being opened.
    m.call("zephroui_close_context", {ctx});
    const uint32_t other = make(m, "zephroui_create_context", {});
    m.call("zephroui_open_context", {ctx});
    return other;
}

// The number in each name is the one that opens the labels of the matching cases below. These
// three are shared because more than one case ends in them.
const std::string kContextError5 = "Attempted to get the current UI context with no UI context open.";
const std::string kContextError12 = "Attempted to get a UI resource with no open UI context.";
const std::string kContextError13 = "Failed to get a UI resource from the current open UI context.";

TEST(ModApiDeathTest, EveryMessageOfTheElementAndImageExports) {
    // Each case has one thing wrong and keeps the rest valid where another check could fire first,
    // so the message shows which check stopped the call.
    const std::vector<FatalCase> cases = {
        {"destroy from a bare style",
         [](GuestMachine& m, uint32_t ctx) {
             // A style is a resource with a valid handle but not an element, so it cannot be a
             // parent. The message concerns the first argument, whatever the child handle names.
             const uint32_t style = make(m, "zephroui_create_style", {ctx});
             m.call("zephroui_destroy_element", {style, 0x40100001});
         },
         "attempted to remove child from non-element or element not found in context", "zephroui_destroy_element"},
        {"destroy from the wrong parent",
         [](GuestMachine& m, uint32_t ctx) {
             const uint32_t a = make(m, "zephroui_create_element", {ctx, kRoot});
             const uint32_t b = make(m, "zephroui_create_element", {ctx, a});
             // b is a child of a, so the root is an ancestor but not its parent. Only the direct
             // parent is accepted.
             m.call("zephroui_destroy_element", {kRoot, b});
         },
         "attempted to remove child from wrong parent", "zephroui_destroy_element"},
        {"set_text on -1",
         [](GuestMachine& m, uint32_t) {
             // The string address 0 lies outside guest memory and would have a message of its own.
             // That the element is reported instead shows it is checked before the string is read.
             m.call("zephroui_set_text", {kNone, 0});
         },
         "attempted to set text of non-element or element not found in context", "zephroui_set_text"},
        {"set_text on a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_set_text", {make(m, "zephroui_create_style", {ctx}), 0});
         },
         "attempted to set text of non-element or element not found in context", "zephroui_set_text"},
        {"get u32 of -1", [](GuestMachine& m, uint32_t) { m.call("zephroui_get_input_value_u32", {kNone}); },
         "attempted to get value of non-element or element not found in context", "zephroui_get_input_value_u32"},
        {"get float of a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_get_input_value_float", {make(m, "zephroui_create_style", {ctx})});
         },
         "attempted to get value of non-element or element not found in context", "zephroui_get_input_value_float"},
        {"get input text of -1", [](GuestMachine& m, uint32_t) { m.call("zephroui_get_input_text", {kNone}); },
         "attempted to get input text of non-element or element not found in context", "zephroui_get_input_text"},
        {"set u32 of -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_set_input_value_u32", {kNone, 1});
         },
         "attempted to set value of non-element or element not found in context", "zephroui_set_input_value_u32"},
        {"set float of a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_set_input_value_float", {make(m, "zephroui_create_style", {ctx}), kOne});
         },
         "attempted to set value of non-element or element not found in context", "zephroui_set_input_value_float"},
        {"set input text of a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_set_input_text", {make(m, "zephroui_create_style", {ctx}), m.place_string("x")});
         },
         "attempted to set input text of non-element or element not found in context", "zephroui_set_input_text"},
        {"callback with no context",
         [](GuestMachine& m, uint32_t ctx) {
             // The element is created while the context is still open, so its handle is genuine
             // and the closed context is the only thing wrong.
             const uint32_t e = make(m, "zephroui_create_element", {ctx, kRoot});
             m.call("zephroui_close_context", {ctx});
             m.call("zephroui_register_callback", {e, 0x80001000, 0});
         },
         "attempted to register callback with no active context", "zephroui_register_callback"},
        {"callback on -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_register_callback", {kNone, 0, 0});
         },
         "attempted to register callback on non-element or element not found in context", "zephroui_register_callback"},
        {"nav with no context",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             // Navigation checks for an open context before it resolves -2. A style setter given
             // the root in the same state reports the general context error instead.
             m.call("zephroui_set_nav_auto", {kRoot, 0});
         },
         "attempted to set element navigation with no active context", "zephroui_set_nav_auto"},
        {"nav none on -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_set_nav_none", {kNone, 0});
         },
         "attempted to set navigation on non-element or element not found in context", "zephroui_set_nav_none"},
        {"nav on a style",
         [](GuestMachine& m, uint32_t ctx) {
             // The target is the valid root, so the refusal can only concern the element being
             // set. The two cases after this one turn it round, with a valid source and a bad
             // target.
             m.call("zephroui_set_nav", {make(m, "zephroui_create_style", {ctx}), 0, kRoot});
         },
         "attempted to set navigation on non-element or element not found in context", "zephroui_set_nav"},
        {"nav to -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_set_nav", {kRoot, 0, kNone});
         },
         "attempted to set element navigation to non-element or target element not found in context", "zephroui_set_nav"},
        {"nav to a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_set_nav", {kRoot, 0, make(m, "zephroui_create_style", {ctx})});
         },
         "attempted to set element navigation to non-element or target element not found in context", "zephroui_set_nav"},
        {"texture destroyed twice",
         [](GuestMachine& m, uint32_t) {
             // The four bytes are not an image, yet an id is handed out, so creation does not
             // judge the contents. The first destroy then succeeds and the second is the one that
             // must fail.
             const uint32_t id = make(m, "zephroui_create_texture_image_bytes", {m.place_string("PNG?"), 4});
             m.call("zephroui_destroy_texture", {id});
             m.call("zephroui_destroy_texture", {id});
         },
         "attempted to destroy texture that doesn't exist!", "release_texture"},
        {"texture never made", [](GuestMachine& m, uint32_t) { m.call("zephroui_destroy_texture", {5}); },
         "attempted to destroy texture that doesn't exist!", "release_texture"},
        {"texture of -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_set_imageview_texture", {kNone, 0});
         },
         "attempted to set texture of non-element", "zephroui_set_imageview_texture"},
        {"texture of a style",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_set_imageview_texture", {make(m, "zephroui_create_style", {ctx}), 0});
         },
         "attempted to set texture of non-element", "zephroui_set_imageview_texture"},
    };
    for (const FatalCase& c : cases)
        expect_fatal(c);
}

TEST(ModApiDeathTest, ContextErrorsReachedThroughTheExportsNameTheExport) {
    const std::vector<FatalCase> cases = {
        {"0: open while open", [](GuestMachine& m, uint32_t ctx) { m.call("zephroui_open_context", {second_context(m, ctx)}); },
         "Attempted to open a UI context without closing another UI context.", "zephroui_open_context"},
        {"1: open an invalid id",
         [](GuestMachine& m, uint32_t ctx) {
             // Closed first, since opening while another context is open is a different error. The
             // handle stands for slot 5 in generation 3, and this process has created only one
             // context.
             m.call("zephroui_close_context", {ctx});
             m.call("zephroui_open_context", {0x00300005});
         },
         "Attempted to open an invalid UI context.", "zephroui_open_context"},
        {"2: close with none open",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             m.call("zephroui_close_context", {ctx});
         },
         "Attempted to close a UI context without one being open.", "zephroui_close_context"},
        {"3: close another", [](GuestMachine& m, uint32_t ctx) { m.call("zephroui_close_context", {second_context(m, ctx)}); },
         "Attempted to close a different UI context than the one that's open.", "zephroui_close_context"},
        {"5: the root value with no context",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             // Asking for the root value succeeds without a context, so set_width is the call that
             // fails. The root value leads to message 5 here, while an ordinary handle in the same
             // state leads to message 12.
             m.call("zephroui_set_width", {make(m, "zephroui_context_root", {}), kOne, 0});
         },
         kContextError5, "zephroui_set_width"},
        {"6: create with no context",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             // No parent is given on purpose: a parent would be looked up first and fail with a
             // message about getting a resource instead of creating one.
             m.call("zephroui_create_element", {ctx, kNone});
         },
         "Attempted to create a UI resource with no open UI context.", "zephroui_create_element"},
        {"7: create in another context",
         [](GuestMachine& m, uint32_t ctx) {
             // The second context is valid but closed while ctx is open. Being a valid context is
             // therefore not enough; the argument must be the open one.
             m.call("zephroui_create_button", {second_context(m, ctx), kNone, m.place_string("b"), 0});
         },
         "Attempted to create a UI resource in a different UI context than the one that's open.", "zephroui_create_button"},
        {"12: a setter with no context",
         [](GuestMachine& m, uint32_t ctx) {
             const uint32_t e = make(m, "zephroui_create_element", {ctx, kRoot});
             m.call("zephroui_close_context", {ctx});
             m.call("zephroui_set_display", {e, 1});
         },
         kContextError12, "zephroui_set_display"},
        {"12: a parent handle before the ctx is looked at",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             // The context and the parent are both wrong here, and the string address is 0.
             // Message 12 shows that the parent is resolved before the other two are used.
             m.call("zephroui_create_label", {0x12345, 0x40100001, 0, 0});
         },
         kContextError12, "zephroui_create_label"},
        {"13: a setter on -1",
         [](GuestMachine& m, uint32_t) {
             // The context is open this time, so the failure is the handle itself: message 13 and
             // not 12. The colour address 0 is not reported, so the resource comes first here too.
             m.call("zephroui_set_border_color", {kNone, 0});
         },
         kContextError13, "zephroui_set_border_color"},
        {"13: destroy from -1",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_destroy_element", {kNone, 0});
         },
         kContextError13, "zephroui_destroy_element"},
        {"13: a bare style as parent",
         [](GuestMachine& m, uint32_t ctx) {
             // Creation treats a style given as parent like a handle that was not found, so the
             // message is the general one and does not speak of non-elements.
             m.call("zephroui_create_imageview", {ctx, make(m, "zephroui_create_style", {ctx}), 0});
         },
         kContextError13, "zephroui_create_imageview"},
        {"17: the root of an invalid ctx",
         [](GuestMachine& m, uint32_t) {
             // The root is taken from the ctx argument, and that happens before the argument is
             // compared with the open context. Otherwise this would end in the message about a
             // different context.
             m.call("zephroui_create_textinput", {0x00700003, kRoot});
         },
         "Attempted to get the document of an invalid UI context.", "zephroui_create_textinput"},
    };
    for (const FatalCase& c : cases)
        expect_fatal(c);
}

TEST(ModApiDeathTest, ModsCannotReachUiTheyDidNotMake) {
    const std::vector<FatalCase> cases = {
        {"a button's label",
         [](GuestMachine& m, uint32_t ctx) {
             // The button creates its label itself. The test fetches the label's handle from the
             // host object, which a mod could not do, to stand for a mod that guessed the number.
             // The handle is valid, so what stops the call is the record of who made the element.
             const uint32_t button = make(m, "zephroui_create_button", {ctx, kRoot, m.place_string("Go"), 0});
             auto* b = static_cast<Button*>(get_style_from_current_context(ResourceId{button}));
             m.call("zephroui_destroy_element", {button, b->get_label()->get_resource_id().id});
         },
         "attempted to remove an element that was not created by a mod", "zephroui_destroy_element"},
        {"a slider's track",
         [](GuestMachine& m, uint32_t ctx) {
             const uint32_t slider = make(m, "zephroui_create_slider", {ctx, kRoot, 0, 0, kOne, 0, 0});
             auto* s = static_cast<Slider*>(get_style_from_current_context(ResourceId{slider}));
             // The track is asked for its own parent, so the parent argument is right and the
             // check for a wrong parent cannot be what ends the call.
             Element* track = s->get_track();
             m.call("zephroui_destroy_element", {track->get_parent()->get_resource_id().id, track->get_resource_id().id});
         },
         "attempted to remove an element that was not created by a mod", "zephroui_destroy_element"},
        {"a context the host built",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_close_context", {ctx});
             // Calls the host's create_context() and not the export, so the context is valid but
             // not recorded as a mod's. The mod's context is closed first, as creation needs none
             // to be open.
             m.call("zephroui_open_context", {create_context().id});
         },
         "attempted to open a UI context that was not created by a mod", "zephroui_open_context"},
        {"a destroyed button's label is gone, not freed memory",
         [](GuestMachine& m, uint32_t ctx) {
             const uint32_t button = make(m, "zephroui_create_button", {ctx, kRoot, m.place_string("Go"), 0});
             // The number has to be read before the button is destroyed, because the button object
             // is gone afterwards. Destroying the button takes its label along, so the old number
             // then finds nothing and gives message 13.
             const uint32_t label =
                 static_cast<Button*>(get_style_from_current_context(ResourceId{button}))->get_label()->get_resource_id().id;
             m.call("zephroui_destroy_element", {kRoot, button});
             m.call("zephroui_set_text", {label, m.place_string("late")});
         },
         kContextError13, "zephroui_set_text"},
    };
    for (const FatalCase& c : cases)
        expect_fatal(c);
}

// Every address, length and count is the mod's: each ends in a message naming the export, and
// nothing outside committed guest memory is read (it is not mapped readable here).
TEST(ModApiDeathTest, HostileGuestInputEndsWithAMessageNamingTheExport) {
    // The first address past committed memory: 0x80000000 plus 512 MiB is 0xA0000000. The messages
    // below spell out addresses derived from it, such as 0x9FFFFFF0 for end - 16. They also expect
    // 0x80400000 for the first thing placed in a new machine.
    const uint32_t end = zephro::kGuestBaseAddress + uint32_t(zephro::kGuestMemoryCommit);
    const std::vector<FatalCase> cases = {
        {"a string without a zero before the end of guest memory",
         [end](GuestMachine& m, uint32_t) {
             // Fills the last 16 bytes so that no zero remains up to the end. The search for the
             // end of the string has to stop at the boundary by itself.
             for (uint32_t a = end - 16; a < end; ++a)
                 zephro::mem_write_u8(m.rdram(), a, 'x');
             m.call("zephroui_set_text", {kRoot, end - 16});
         },
         "zephroui_set_text was given a string at 0x9FFFFFF0 that does not end inside guest memory", "zephroui_set_text"},
        {"a string longer than the bound",
         [](GuestMachine& m, uint32_t ctx) {
             // One character over the bound of 65536. The string is properly ended and lies inside
             // guest memory, so its length is the only reason to refuse it.
             m.call("zephroui_create_label", {ctx, kRoot, m.place_string(std::string(kMaxModString + 1, 'y')), 0});
         },
         "zephroui_create_label was given a string at 0x80400000 longer than 65536 bytes", "zephroui_create_label"},
        {"a string below guest memory",
         [](GuestMachine& m, uint32_t) {
             m.call("zephroui_set_input_text", {kRoot, 0x00000010});
         },
         "zephroui_set_input_text was given a string at 0x00000010 outside guest memory", "zephroui_set_input_text"},
        {"a string past committed memory",
         [](GuestMachine& m, uint32_t ctx) {
             m.call("zephroui_create_button", {ctx, kRoot, 0xA0000000, 0});
         },
         "zephroui_create_button was given a string at 0xA0000000 outside guest memory", "zephroui_create_button"},
        {"a colour across the end",
         [end](GuestMachine& m, uint32_t) {
             // Two of the four colour bytes are inside guest memory and two are beyond it, so
             // checking only the start address would not be enough.
             m.call("zephroui_set_color", {kRoot, end - 2});
         },
         "zephroui_set_color was given a colour at 0x9FFFFFFE of 4 bytes outside guest memory", "zephroui_set_color"},
        {"a labelradio count of 2^32 - 1",
         [](GuestMachine& m, uint32_t ctx) {
             // 4294967295 entries of 4 bytes are 17179869180 bytes. The message shows that the
             // size is computed in more than 32 bits, where it would have been cut down to
             // 0xFFFFFFFC.
             m.call("zephroui_create_labelradio", {ctx, kRoot, m.place_string("a"), 0xFFFFFFFF});
         },
         "zephroui_create_labelradio was given a string array at 0x80400000 of 17179869180 bytes outside guest memory",
         "zephroui_create_labelradio"},
        {"a labelradio option outside guest memory",
         [](GuestMachine& m, uint32_t ctx) {
             // The array and its first string are good, and the second address lies 16 bytes below
             // guest memory. Each option's address is therefore checked separately from the array
             // that holds it.
             const uint32_t words[] = {m.place_string("ok"), 0x7FFFFFF0};
             m.call("zephroui_create_labelradio", {ctx, kRoot, m.place_words(words), 2});
         },
         "zephroui_create_labelradio was given a string at 0x7FFFFFF0 outside guest memory", "zephroui_create_labelradio"},
        {"width x height x 4 wrapping 32 bits",
         [](GuestMachine& m, uint32_t) {
             // 2^15 x 2^15 x 4 is 2^32, which becomes 0 in 32 bits and would pass for an empty
             // texture. The dimensions have to be multiplied in a wider type before any range
             // check can mean something.
             m.call("zephroui_create_texture_rgba32", {0x80400000, 0x8000, 0x8000});
         },
         "zephroui_create_texture_rgba32 was given a texture of 32768 x 32768 pixels, more than 4 GiB of bytes",
         "zephroui_create_texture_rgba32"},
        {"pixels running past guest memory",
         [end](GuestMachine& m, uint32_t) {
             // 4 x 8 pixels of 4 bytes are 128 bytes, and only 64 are left before the end.
             m.call("zephroui_create_texture_rgba32", {end - 64, 4, 8});
         },
         "zephroui_create_texture_rgba32 was given a pixel array at 0x9FFFFFC0 of 128 bytes outside guest memory",
         "zephroui_create_texture_rgba32"},
        {"a byte count running past guest memory",
         [end](GuestMachine& m, uint32_t) {
             // 16 bytes remain and 17 are asked for, which tests the boundary to the exact byte.
             m.call("zephroui_create_texture_image_bytes", {end - 16, 17});
         },
         "zephroui_create_texture_image_bytes was given a byte array at 0x9FFFFFF0 of 17 bytes outside guest memory",
         "zephroui_create_texture_image_bytes"},
        {"slider stack words past guest memory",
         [end](GuestMachine& m, uint32_t ctx) {
             // r29 is the stack pointer. The maximum at offset 16 is then the last word inside
             // guest memory, and the step at offset 20 falls exactly on 0xA0000000, the address in
             // the message. The call passes just the four register arguments, so nothing has to be
             // written to that stack.
             m.context().r29 = end - 20;
             m.call("zephroui_create_slider", {ctx, kRoot, 0, 0});
         },
         "zephroui_create_slider was given a stack argument at 0xA0000000 of 4 bytes outside guest memory",
         "zephroui_create_slider"},
    };
    for (const FatalCase& c : cases)
        expect_fatal(c);
}

// Any enumeration value a mod passes is taken without harm.
TEST_F(ModApiTest, OutOfRangeEnumerationsAndUnitsAreHarmless) {
    // The button is kept as the target for the setters below, so that they act on an element whose
    // own style number was already out of range.
    call("zephroui_create_button", {ctx, kRoot, m.place_string("odd"), 0xFFFFFFFF});
    const uint32_t button = m.v0();
    call("zephroui_create_label", {ctx, kRoot, m.place_string("odd"), 77});
    call("zephroui_create_slider", {ctx, kRoot, 9, 0, kOne, 0, 0});
    // Goes through the export table rather than a fixed list, so a setter added later is covered
    // without a change here, provided its name passes the filter.
    for (const UiExport& e : ui_exports()) {
        const std::string name = e.name;
        // Keeps the setters whose further arguments are plain numbers. Colour and text setters
        // take guest addresses, context setters take a context, and set_nav takes a second
        // element; arbitrary numbers there end in a fatal message. The search for "text" also
        // leaves out set_text_align.
        if (name.rfind("zephroui_set_", 0) != 0 || name.find("color") != std::string::npos ||
            name.find("context") != std::string::npos || name.find("text") != std::string::npos || name == "zephroui_set_nav")
            continue;
        // The same word is passed as second and third argument, so for a length both the number
        // and the unit are odd. Read as floats, the first and last values are NaN and 14 is a tiny
        // denormal.
        for (uint32_t value : {0xFFFFFFFFu, 14u, 0x7F800001u})
            EXPECT_TRUE(m.call(name, {button, value, value})) << name;
    }
    // The setters only store the values. An update afterwards makes the layout work with them,
    // which is where an odd number could still do harm.
    uitest::update();
}

} // namespace
