// The 98 UI exports for mods: contexts, creation and removal, style setters, element operations.
//
// [SECTION] Contexts
// [SECTION] Creation and removal
// [SECTION] Style setters
// [SECTION] Element operations
// [SECTION] Table and registration
#include "guest_call.h"

#include "zephroui/ui_frame.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/input.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/overlays.h"

namespace zephroui {
namespace api {
namespace {

// ============================================================================================
// [SECTION] Contexts
// ============================================================================================

void create_context(GuestCall& c) {
    // The zephroui:: prefix is needed: the bare name would find this very function, which wants a
    // GuestCall. The context is recorded before the mod gets its handle, since open_context turns
    // away contexts that are not in the record.
    ContextId ctx = zephroui::create_context();
    remember_mod_context(ctx);
    c.set_v0(ctx.id);
}

void open_context(GuestCall& c) {
    // The handle is only wrapped here. The ownership test below applies when no context is open
    // and this one exists; in the other cases control goes straight on to ctx.open().
    ContextId ctx(c.u32(0));
    // A context the host built (menus, prompt, launcher) stays the host's; misuse of the open
    // call itself keeps its own context errors.
    if (get_open_context_or_null() == ContextId::null() && context_exists(ctx) && !is_mod_context(ctx))
        c.fatal("attempted to open a UI context that was not created by a mod");
    ctx.open();
}

void close_context(GuestCall& c) { ContextId(c.u32(0)).close(); }
// Hands out the -2 marker and not a real handle, so the result is the same whatever context the
// mod has in mind. It gets its meaning at each use: style and element_or turn it into the root of
// the open context, creation_parent into the root of the context being created in.
void context_root(GuestCall& c) { c.set_v0(kRootElement); }
void show_context(GuestCall& c) { zephroui::show_context(ContextId(c.u32(0))); }
void hide_context(GuestCall& c) { zephroui::hide_context(ContextId(c.u32(0))); }
// Any nonzero word counts as true, here and in the mouse variant.
void set_context_captures_input(GuestCall& c) { ContextId(c.u32(0)).set_captures_input(c.u32(1) != 0); }
void set_context_captures_mouse(GuestCall& c) { ContextId(c.u32(0)).set_captures_mouse(c.u32(1) != 0); }

// ============================================================================================
// [SECTION] Creation and removal
// ============================================================================================

void create_style(GuestCall& c) { c.set_v0(ContextId(c.u32(0)).create_style()->get_resource_id().id); }

void create_element(GuestCall& c) {
    ContextId ctx(c.u32(0));
    // The parent is resolved before anything is created, so a bad handle ends the call without
    // leaving an element behind. The other creation exports keep the same order.
    Element* parent = c.creation_parent(ctx, c.u32(1));
    // The arguments after the parent are fixed; a mod chooses only the context and the parent, and
    // shapes the element afterwards through the setters.
    c.set_v0(create_mod_element<Element>(ctx, parent, 0u, std::string("div"), false).id);
}

void create_button(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    // Copies the text out of guest memory under the checks of GuestCall::string, again before the
    // button exists.
    const std::string text = c.string(c.u32(2));
    // The style word in a3 is cast as it comes, so the numbering of ButtonStyle is part of the mod
    // interface. The 72 is the same for each button made through this export.
    c.set_v0(create_mod_element<Button>(ctx, parent, text, ButtonStyle(c.u32(3)), 72).id);
}

void create_label(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    const std::string text = c.string(c.u32(2));
    // As with buttons, the word in a3 becomes the style by a plain cast, which ties mods to the
    // numbering of LabelStyle.
    c.set_v0(create_mod_element<Label>(ctx, parent, text, LabelStyle(c.u32(3))).id);
}

// One body serves two exports: the table instantiates it with true for the text input and false
// for the password input, and the flag becomes the text_visible argument of TextInput. A template
// parameter is used because a table entry can only hold a function taking a GuestCall and nothing
// else.
template <bool TextVisible>
void create_text_input(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    c.set_v0(create_mod_element<TextInput>(ctx, parent, TextVisible).id);
}

void create_labelradio(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    // Every option text is read before anything is made.
    std::vector<std::string> options;
    // The address in a2 points to an array of string addresses, and a3 is their count. words
    // checks the whole array at once, then string checks each text: with a count of 3 at address
    // A, the words at A, A + 4 and A + 8 are followed. A count of 0 gives a radio without options.
    for (uint32_t address : c.words(c.u32(2), c.u32(3), "string array"))
        options.push_back(c.string(address));
    ResourceId id = create_mod_element<Radio>(ctx, parent);
    // create_mod_element returns only the handle, so the object is fetched again. The downcast
    // holds because that handle was made as a Radio just above. The lookup goes to the current
    // context, so ctx has to be the open one.
    auto* radio = static_cast<Radio*>(get_style_from_current_context(id));
    // Options are added in the order of the guest array, so their positions match the mod's own
    // indices.
    for (const std::string& option : options)
        radio->add_option(option);
    c.set_v0(id.id);
}

void create_slider(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    // The fourth argument travels in a3 as the bits of a single. The remaining three are on the
    // stack, starting at sp + 16 because the calling convention reserves the first 16 bytes there
    // for a0 to a3. All of them are read before the slider is made, so a bad stack address leaves
    // nothing half built.
    const float min = c.f32(3);
    const float max = c.stack_f32(16);
    const float step = c.stack_f32(20);
    const float value = c.stack_f32(24);
    ResourceId id = create_mod_element<Slider>(ctx, parent, SliderType(c.u32(2)));
    // Fetched again by handle, as in create_labelradio, with the same need for ctx to be the open
    // context.
    auto* slider = static_cast<Slider*>(get_style_from_current_context(id));
    // Limits and step go in before the value, so that set_value runs with the mod's range in place
    // and not the default 0 to 100. For a range of 100 to 200 and a value of 150, the reverse
    // order would apply 150 while the maximum was still 100.
    slider->set_min_value(min);
    slider->set_max_value(max);
    slider->set_step_value(step);
    slider->set_value(value);
    c.set_v0(id.id);
}

void destroy_element(GuestCall& c) {
    const uint32_t parent_handle = c.u32(0);
    // The root marker is resolved by hand, since it is not a slot the lookup could find.
    // element_or is not used here: it reports a reserved slot as a context error, while this
    // export answers a null style with its own message.
    Style* parent_style = parent_handle == kRootElement ? get_current_context().get_root_element()
                                                        : get_style_from_current_context(ResourceId{parent_handle});
    if (!parent_style || !parent_style->is_element())
        c.fatal("attempted to remove child from non-element or element not found in context");
    auto* parent = static_cast<Element*>(parent_style);
    const uint32_t child_handle = c.u32(1);
    Element* child = nullptr;
    // Only direct children are searched, so naming a grandparent as the parent ends in the
    // wrong-parent message. Both ids are masked before they are compared, so bits outside
    // kHandleMask play no part in the match.
    for (Element* e : parent->get_children())
        if ((e->get_resource_id().id & kHandleMask) == (child_handle & kHandleMask))
            child = e;
    if (!child)
        c.fatal("attempted to remove child from wrong parent");
    // What a widget made for itself (a button's label, a slider's track) goes with the widget.
    ContextId ctx = get_current_context();
    // Asks with the id the child itself reports and not with the mod's word. The record was filled
    // from get_resource_id, and the match above ignored some bits, so the two can differ.
    if (!is_mod_element(ctx, child->get_resource_id()))
        c.fatal("attempted to remove an element that was not created by a mod");
    // Copied before the removal, because the child must not be touched after it and the record
    // still has to be updated.
    const ResourceId child_id = child->get_resource_id();
    parent->remove_child(child_id, true);
    // Without this the id would go on passing is_mod_element after its element is gone.
    forget_mod_element(ctx, child_id);
}

// ============================================================================================
// [SECTION] Style setters
// ============================================================================================

template <typename E, void (Style::*F)(E)>
void enum_setter(GuestCall& c) {
    // Works on bare styles as well as elements, because c.style accepts both. The setter is a
    // template argument, so each table row gets its own plain function, and the word in a1 is cast
    // to the setter's enum unchanged: those enum values are part of the mod interface.
    Style* style = c.style(0);
    (style->*F)(E(c.u32(1)));
}
// Takes the handle in a0, the number as a single's bits in a1 and the unit in a2. For example, a1
// = 0x42480000 passes 50.0, and a2 alone decides what the 50 is measured in.
template <void (Style::*F)(float, Unit)>
void length_setter(GuestCall& c) {
    Style* style = c.style(0);
    (style->*F)(c.f32(1), Unit(c.u32(2)));
}
// For setters with a bare number and no unit, such as opacity: a1 = 0x3F000000 passes 0.5. The
// value goes on without a range check here.
template <void (Style::*F)(float)>
void float_setter(GuestCall& c) {
    Style* style = c.style(0);
    (style->*F)(c.f32(1));
}
// For the setters that switch a property to auto. Only a0 is read, so leftover contents of the
// other argument registers do not matter.
template <void (Style::*F)()>
void auto_setter(GuestCall& c) {
    Style* style = c.style(0);
    (style->*F)();
}
template <void (Style::*F)(const Color&)>
void color_setter(GuestCall& c) {
    Style* style = c.style(0);
    (style->*F)(c.color(c.u32(1)));
}

// ============================================================================================
// [SECTION] Element operations
// ============================================================================================

constexpr const char* kSetTextMessage = "attempted to set text of non-element or element not found in context";
// These texts follow the "Fatal error in mod - " that fatal_in puts in front, so they start in
// lower case and name the operation that failed.
constexpr const char* kGetValueMessage = "attempted to get value of non-element or element not found in context";
constexpr const char* kGetInputTextMessage = "attempted to get input text of non-element or element not found in context";
constexpr const char* kSetValueMessage = "attempted to set value of non-element or element not found in context";
constexpr const char* kSetInputTextMessage = "attempted to set input text of non-element or element not found in context";
// Callback and navigation exports have a separate text for having no open context, which
// require_open_context uses before any handle is looked at.
constexpr const char* kCallbackNoContext = "attempted to register callback with no active context";
constexpr const char* kCallbackMessage = "attempted to register callback on non-element or element not found in context";
constexpr const char* kNavNoContext = "attempted to set element navigation with no active context";
constexpr const char* kNavMessage = "attempted to set navigation on non-element or element not found in context";
// The target has a text of its own, so a mod author can tell which of the two handles given to
// set_nav was wrong.
constexpr const char* kNavTargetMessage =
    "attempted to set element navigation to non-element or target element not found in context";

void set_text(GuestCall& c) {
    // The element is resolved before the string is read, so a bad handle is reported ahead of a
    // bad text address.
    Element* element = c.element_or(c.u32(0), kSetTextMessage);
    element->set_text(c.string(c.u32(1)));
}

void get_input_value_u32(GuestCall& c) { c.set_v0(c.element_or(c.u32(0), kGetValueMessage)->get_input_value_u32()); }

// The result goes to f0 and not v0, which is why its table row is the one marked R::F0.
void get_input_value_float(GuestCall& c) { c.set_f0(c.element_or(c.u32(0), kGetValueMessage)->get_input_value_float()); }

// The text and its zero go into a fresh guest-heap block that the mod frees with "zephro_free";
// without room in the heap the result is 0 and nothing is written.
void get_input_text(GuestCall& c) {
    const std::string text = c.element_or(c.u32(0), kGetInputTextMessage)->get_input_text();
    // Keeps n + 1 below from wrapping: a size of 0xFFFFFFFF would ask for 0 bytes.
    if (text.size() >= UINT32_MAX) {
        c.set_v0(0);
        return;
    }
    const auto n = static_cast<uint32_t>(text.size());
    // The extra byte holds the terminator. Empty text therefore still gets a block of one byte,
    // and the mod can tell it from the 0 that reports failure.
    void* block = zephro::alloc(c.rdram(), n + 1);
    if (!block) {
        c.set_v0(0);
        return;
    }
    // alloc returns a host pointer, while both the byte writes and the mod work with guest
    // addresses.
    const uint32_t address = zephro::guest_address_of(c.rdram(), block);
    for (uint32_t i = 0; i < n; ++i)
        zephro::mem_write_u8(c.rdram(), address + i, static_cast<uint8_t>(text[i]));
    // Fills the last byte of the block: for "AB" n is 2, the letters go to address + 0 and + 1,
    // and the zero to address + 2.
    zephro::mem_write_u8(c.rdram(), address + n, 0);
    c.set_v0(address);
}

// Passes the word on as an integer, where the float export below reads the same bits as a single:
// 0x3F800000 is 1065353216 here and 1.0 there. The mod has to pick the export that suits the
// widget.
void set_input_value_u32(GuestCall& c) { c.element_or(c.u32(0), kSetValueMessage)->set_input_value(ElementValue{c.u32(1)}); }

void set_input_value_float(GuestCall& c) { c.element_or(c.u32(0), kSetValueMessage)->set_input_value(ElementValue{c.f32(1)}); }

void set_input_text(GuestCall& c) {
    Element* element = c.element_or(c.u32(0), kSetInputTextMessage);
    element->set_input_text(c.string(c.u32(1)));
}

// Returns only with a real context, because fatal does not return. Callers run it before
// element_or, so that having no open context is reported in the export's own words and not met
// during the handle lookup.
ContextId require_open_context(GuestCall& c, const char* message) {
    ContextId open = get_open_context_or_null();
    if (open == ContextId::null())
        c.fatal(message);
    return open;
}

void register_callback(GuestCall& c) {
    ContextId open = require_open_context(c, kCallbackNoContext);
    // The words in a1 and a2 are handed on as they are; nothing is read through them at this
    // point. The open context goes along, so the registration is tied to the context the element
    // was found in.
    c.element_or(c.u32(0), kCallbackMessage)->register_callback(open, c.u32(1), c.u32(2));
}

// Covers the automatic and the blocked direction, which need no target. Unlike the style setters
// it goes through element_or, so a bare style is refused even though the member function belongs
// to Style.
template <void (Style::*F)(NavDirection)>
void nav_setter(GuestCall& c) {
    require_open_context(c, kNavNoContext);
    Element* element = c.element_or(c.u32(0), kNavMessage);
    (element->*F)(NavDirection(c.u32(1)));
}

void set_nav(GuestCall& c) {
    require_open_context(c, kNavNoContext);
    // The arguments are the element in a0, the direction in a1 and the target in a2. The element
    // is checked before the target, and the root marker is accepted for both.
    Element* element = c.element_or(c.u32(0), kNavMessage);
    Element* target = c.element_or(c.u32(2), kNavTargetMessage);
    element->set_nav(NavDirection(c.u32(1)), target);
}

// ============================================================================================
// [SECTION] Table and registration
// ============================================================================================

using R = ExportResult;
using S = Style;

// Each row ties the name mods import to its body and to the register that carries the result. The
// result kind has to agree with the body: V0 where it calls set_v0, F0 where it calls set_f0, None
// where it calls neither. The table must stay constexpr, because make_exports takes it as a
// template argument and builds one adapter for each row index.
constexpr ExportSpec kUiExportSpecs[] = {
    {"zephroui_create_context", create_context, R::V0},
    {"zephroui_open_context", open_context, R::None},
    {"zephroui_close_context", close_context, R::None},
    {"zephroui_context_root", context_root, R::V0},
    {"zephroui_show_context", show_context, R::None},
    {"zephroui_hide_context", hide_context, R::None},
    {"zephroui_set_context_captures_input", set_context_captures_input, R::None},
    {"zephroui_set_context_captures_mouse", set_context_captures_mouse, R::None},

    {"zephroui_create_style", create_style, R::V0},
    {"zephroui_create_element", create_element, R::V0},
    {"zephroui_destroy_element", destroy_element, R::None},
    {"zephroui_create_button", create_button, R::V0},
    {"zephroui_create_label", create_label, R::V0},
    {"zephroui_create_textinput", create_text_input<true>, R::V0},
    {"zephroui_create_passwordinput", create_text_input<false>, R::V0},
    {"zephroui_create_labelradio", create_labelradio, R::V0},
    {"zephroui_create_slider", create_slider, R::V0},

    {"zephroui_set_visibility", enum_setter<Visibility, &S::set_visibility>, R::None},
    {"zephroui_set_position", enum_setter<Position, &S::set_position>, R::None},
    {"zephroui_set_cursor", enum_setter<Cursor, &S::set_cursor>, R::None},
    {"zephroui_set_display", enum_setter<Display, &S::set_display>, R::None},
    {"zephroui_set_justify_content", enum_setter<JustifyContent, &S::set_justify_content>, R::None},
    {"zephroui_set_flex_direction", enum_setter<FlexDirection, &S::set_flex_direction>, R::None},
    {"zephroui_set_align_items", enum_setter<AlignItems, &S::set_align_items>, R::None},
    {"zephroui_set_overflow", enum_setter<Overflow, &S::set_overflow>, R::None},
    {"zephroui_set_overflow_x", enum_setter<Overflow, &S::set_overflow_x>, R::None},
    {"zephroui_set_overflow_y", enum_setter<Overflow, &S::set_overflow_y>, R::None},
    {"zephroui_set_font_style", enum_setter<FontStyle, &S::set_font_style>, R::None},
    {"zephroui_set_font_weight", enum_setter<uint32_t, &S::set_font_weight>, R::None},
    {"zephroui_set_text_align", enum_setter<TextAlign, &S::set_text_align>, R::None},
    {"zephroui_set_drag", enum_setter<Drag, &S::set_drag>, R::None},
    {"zephroui_set_tab_index", enum_setter<TabIndex, &S::set_tab_index>, R::None},

    {"zephroui_set_left", length_setter<&S::set_left>, R::None},
    {"zephroui_set_top", length_setter<&S::set_top>, R::None},
    {"zephroui_set_right", length_setter<&S::set_right>, R::None},
    {"zephroui_set_bottom", length_setter<&S::set_bottom>, R::None},
    {"zephroui_set_width", length_setter<&S::set_width>, R::None},
    {"zephroui_set_height", length_setter<&S::set_height>, R::None},
    {"zephroui_set_min_width", length_setter<&S::set_min_width>, R::None},
    {"zephroui_set_min_height", length_setter<&S::set_min_height>, R::None},
    {"zephroui_set_max_width", length_setter<&S::set_max_width>, R::None},
    {"zephroui_set_max_height", length_setter<&S::set_max_height>, R::None},
    {"zephroui_set_padding", length_setter<&S::set_padding>, R::None},
    {"zephroui_set_padding_left", length_setter<&S::set_padding_left>, R::None},
    {"zephroui_set_padding_top", length_setter<&S::set_padding_top>, R::None},
    {"zephroui_set_padding_right", length_setter<&S::set_padding_right>, R::None},
    {"zephroui_set_padding_bottom", length_setter<&S::set_padding_bottom>, R::None},
    {"zephroui_set_margin", length_setter<&S::set_margin>, R::None},
    {"zephroui_set_margin_left", length_setter<&S::set_margin_left>, R::None},
    {"zephroui_set_margin_top", length_setter<&S::set_margin_top>, R::None},
    {"zephroui_set_margin_right", length_setter<&S::set_margin_right>, R::None},
    {"zephroui_set_margin_bottom", length_setter<&S::set_margin_bottom>, R::None},
    {"zephroui_set_border_width", length_setter<&S::set_border_width>, R::None},
    {"zephroui_set_border_left_width", length_setter<&S::set_border_left_width>, R::None},
    {"zephroui_set_border_top_width", length_setter<&S::set_border_top_width>, R::None},
    {"zephroui_set_border_right_width", length_setter<&S::set_border_right_width>, R::None},
    {"zephroui_set_border_bottom_width", length_setter<&S::set_border_bottom_width>, R::None},
    {"zephroui_set_border_radius", length_setter<&S::set_border_radius>, R::None},
    {"zephroui_set_border_top_left_radius", length_setter<&S::set_border_top_left_radius>, R::None},
    {"zephroui_set_border_top_right_radius", length_setter<&S::set_border_top_right_radius>, R::None},
    {"zephroui_set_border_bottom_left_radius", length_setter<&S::set_border_bottom_left_radius>, R::None},
    {"zephroui_set_border_bottom_right_radius", length_setter<&S::set_border_bottom_right_radius>, R::None},
    {"zephroui_set_flex_basis", length_setter<&S::set_flex_basis>, R::None},
    {"zephroui_set_font_size", length_setter<&S::set_font_size>, R::None},
    {"zephroui_set_letter_spacing", length_setter<&S::set_letter_spacing>, R::None},
    {"zephroui_set_line_height", length_setter<&S::set_line_height>, R::None},
    {"zephroui_set_gap", length_setter<&S::set_gap>, R::None},
    {"zephroui_set_row_gap", length_setter<&S::set_row_gap>, R::None},
    {"zephroui_set_column_gap", length_setter<&S::set_column_gap>, R::None},

    {"zephroui_set_opacity", float_setter<&S::set_opacity>, R::None},
    {"zephroui_set_flex_grow", float_setter<&S::set_flex_grow>, R::None},
    {"zephroui_set_flex_shrink", float_setter<&S::set_flex_shrink>, R::None},

    {"zephroui_set_width_auto", auto_setter<&S::set_width_auto>, R::None},
    {"zephroui_set_height_auto", auto_setter<&S::set_height_auto>, R::None},
    {"zephroui_set_margin_auto", auto_setter<&S::set_margin_auto>, R::None},
    {"zephroui_set_margin_left_auto", auto_setter<&S::set_margin_left_auto>, R::None},
    {"zephroui_set_margin_top_auto", auto_setter<&S::set_margin_top_auto>, R::None},
    {"zephroui_set_margin_right_auto", auto_setter<&S::set_margin_right_auto>, R::None},
    {"zephroui_set_margin_bottom_auto", auto_setter<&S::set_margin_bottom_auto>, R::None},
    {"zephroui_set_flex_basis_auto", auto_setter<&S::set_flex_basis_auto>, R::None},

    {"zephroui_set_background_color", color_setter<&S::set_background_color>, R::None},
    {"zephroui_set_border_color", color_setter<&S::set_border_color>, R::None},
    {"zephroui_set_border_left_color", color_setter<&S::set_border_left_color>, R::None},
    {"zephroui_set_border_top_color", color_setter<&S::set_border_top_color>, R::None},
    {"zephroui_set_border_right_color", color_setter<&S::set_border_right_color>, R::None},
    {"zephroui_set_border_bottom_color", color_setter<&S::set_border_bottom_color>, R::None},
    {"zephroui_set_color", color_setter<&S::set_color>, R::None},

    {"zephroui_set_text", set_text, R::None},
    {"zephroui_get_input_value_u32", get_input_value_u32, R::V0},
    {"zephroui_get_input_value_float", get_input_value_float, R::F0},
    {"zephroui_get_input_text", get_input_text, R::V0},
    {"zephroui_set_input_value_u32", set_input_value_u32, R::None},
    {"zephroui_set_input_value_float", set_input_value_float, R::None},
    {"zephroui_set_input_text", set_input_text, R::None},
    {"zephroui_register_callback", register_callback, R::None},
    {"zephroui_set_nav_auto", nav_setter<&S::set_nav_auto>, R::None},
    {"zephroui_set_nav_none", nav_setter<&S::set_nav_none>, R::None},
    {"zephroui_set_nav", set_nav, R::None},
};
// Adding or dropping a row stops the build until this number is changed with it, so the set of
// exports cannot change unnoticed.
static_assert(std::size(kUiExportSpecs) == 98);

// Expands the indices 0 to 97 at compile time into name, adapter and result, so the array needs no
// set-up at run time.
constexpr auto kUiExports = make_exports<kUiExportSpecs>(std::make_index_sequence<std::size(kUiExportSpecs)>{});

} // namespace
} // namespace api

// The span views a constant array with static storage, so callers may keep it for the whole run.
// It covers the table above and not the image exports.
std::span<const UiExport> ui_exports() { return api::kUiExports; }

void register_ui_exports() {
    for (const UiExport& e : api::kUiExports)
        zephro::overlays::register_base_export(e.name, e.function);
    // Image exports have their own registration, and they are not part of the 98 counted above.
    register_image_exports();
}

} // namespace zephroui
