// The shared prompt. Actions leave their slots under the prompt mutex and run after it is
// released: the mutex is not recursive, and an action may open another prompt.
#include "zephroui/widgets/prompt.h"

#include "zephroui/layout_host.h"
#include "zephroui/ui_frame.h"

#include "zephroinput/host_hooks.h"
#include "zephroinput/menu_actions.h"

#include "rml/Core.h"

#include <mutex>

namespace zephroui {
namespace {

using TC = theme::Color;

enum class Kind { Choice, Info, Notification };

struct PromptState {
    ContextId context;
    Kind kind = Kind::Notification;
    Label* header = nullptr;
    Label* content = nullptr;
    Element* row = nullptr;
    Button* confirm = nullptr;
    Button* cancel = nullptr;
    std::function<void()> confirm_action;
    std::function<void()> cancel_action;
    std::mutex mutex;
};

PromptState& state() {
    static PromptState* s = new PromptState;
    return *s;
}

void press(bool confirm_button) {
    PromptState& s = state();
    std::function<void()> action;
    {
        // The button's event arrives with the prompt context open; the prompt mutex comes
        // before any context's mutex, so the context is closed while the slot is emptied.
        ContextId open = try_close_current_context();
        {
            std::lock_guard lock(s.mutex);
            action = std::move(confirm_button ? s.confirm_action : s.cancel_action);
            (confirm_button ? s.confirm_action : s.cancel_action) = nullptr;
        }
        if (open != ContextId::null())
            open.open();
    }
    if (action)
        action();
    hide_context(s.context);
}

// The prompt's frame. Escape and Back (the Toggle and Back menu actions) answer the prompt with
// its right-hand button: the cancel button of a choice, the one button of an info prompt. A
// notification has no button and ignores them.
class PromptFrame final : public Element {
public:
    PromptFrame(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {}
    std::string_view get_type_name() override { return "PromptFrame"; }
    void process_event(const Event& event) override {
        if (event.type != EventType::MenuAction)
            return;
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        if (action != MenuAction::Toggle && action != MenuAction::Back)
            return;
        // `kind` is written with the prompt context open, as it is open here: no prompt mutex
        // (which comes before the context's).
        if (state().kind != Kind::Notification)
            press(false);
    }
};

void open_prompt(Kind kind, const std::string& header, const std::string& content, const std::string& confirm_text,
                 const std::string& cancel_text, std::function<void()> confirm_action, std::function<void()> cancel_action,
                 ButtonStyle confirm_style, ButtonStyle cancel_style, bool focus_on_cancel) {
    PromptState& s = state();
    LayoutLock ui(layout_mutex());
    std::function<void()> replaced;
    bool was_shown;
    // The caller's context (a page asking from inside its own events) is closed before the prompt
    // mutex is taken and opened again after it is released: its mutex comes after the prompt's.
    ContextId caller = try_close_current_context();
    {
        std::lock_guard lock(s.mutex);
        replaced = std::move(s.cancel_action);
        s.cancel_action = nullptr;

        s.context.open();
        s.kind = kind;
        s.header->set_text(header);
        s.content->set_text(content);
        Display row = kind == Kind::Notification ? Display::None : Display::Flex;
        s.row->set_display(row);
        s.confirm->set_display(kind == Kind::Choice ? Display::Flex : Display::None);
        s.cancel->set_display(row);
        s.confirm->set_text(confirm_text);
        s.cancel->set_text(cancel_text);
        s.confirm_action = kind == Kind::Choice ? std::move(confirm_action) : nullptr;
        s.cancel_action = kind == Kind::Notification ? nullptr : std::move(cancel_action);
        s.confirm->apply_button_style(confirm_style);
        s.cancel->apply_button_style(cancel_style);
        s.context.close();

        bool on_cancel = kind == Kind::Info || (kind == Kind::Choice && focus_on_cancel);
        s.context.set_autofocus_element(on_cancel ? static_cast<Element*>(s.cancel) : s.confirm);
        was_shown = is_context_shown(s.context);
        if (!was_shown)
            show_context(s.context);
    }
    if (caller != ContextId::null())
        caller.open();
    // The replaced prompt counts as cancelled only when it was on screen.
    if (was_shown && replaced)
        replaced();
}

} // namespace

void init_prompt() {
    PromptState& s = state();
    LayoutLock ui(layout_mutex());
    std::lock_guard lock(s.mutex);
    s.context = create_context();
    s.context.open();
    Element* root = s.context.get_root_element();
    auto plain = [&](Element* parent) { return s.context.create_element<Element>(parent, 0u, std::string("div"), false); };

    Element* frame = s.context.create_element<PromptFrame>(root);
    frame->set_display(Display::Flex);
    frame->set_flex_direction(FlexDirection::Column);
    frame->set_background_color_theme(TC::Transparent);

    Element* dimmer = plain(frame);
    dimmer->set_background_color_theme(TC::BGOverlay);
    dimmer->set_position(Position::Absolute);
    dimmer->set_inset(0, Unit::Dp);

    Element* centre = plain(frame);
    centre->set_display(Display::Flex);
    centre->set_position(Position::Absolute);
    centre->set_inset(0, Unit::Dp);
    centre->set_align_items(AlignItems::Center);
    centre->set_justify_content(JustifyContent::Center);

    Element* window = plain(centre);
    window->set_display(Display::Flex);
    window->set_position(Position::Relative);
    window->set_flex_with_basis(1, 1, 100, Unit::Percent);
    window->set_flex_direction(FlexDirection::Column);
    window->set_width(100, Unit::Percent);
    window->set_max_width(700, Unit::Dp);
    window->set_height_auto();
    window->set_margin_auto();
    window->set_border_width(1.1f, Unit::Dp);
    window->set_border_radius(16, Unit::Dp);
    window->set_border_color_theme(TC::WhiteA20);
    window->set_background_color_theme(TC::ModalOverlay);

    s.header = s.context.create_element<Label>(window, std::string(), LabelStyle::Header);
    s.header->set_margin(24, Unit::Dp);
    s.content = s.context.create_element<Label>(window, std::string(), LabelStyle::Normal);
    s.content->set_margin(24, Unit::Dp);
    s.content->set_margin_top(0, Unit::Dp);

    s.row = plain(window);
    s.row->set_display(Display::Flex);
    s.row->set_flex_direction(FlexDirection::Row);
    s.row->set_as_navigation_container(NavigationType::Horizontal);
    s.row->set_justify_content(JustifyContent::SpaceBetween);
    s.row->set_align_items(AlignItems::Center);
    s.row->set_padding(24, Unit::Dp);
    s.row->set_border_top_width(1.1f, Unit::Dp);
    s.row->set_border_top_color_theme(TC::BorderSoft);

    s.confirm = s.context.create_element<Button>(s.row, std::string(), ButtonStyle::Success, 72);
    s.confirm->set_min_width(185, Unit::Dp);
    s.confirm->add_pressed_callback([] { press(true); });
    s.cancel = s.context.create_element<Button>(s.row, std::string(), ButtonStyle::Danger, 72);
    s.cancel->set_min_width(185, Unit::Dp);
    s.cancel->add_pressed_callback([] { press(false); });
    s.context.close();
}

void open_choice_prompt(const std::string& header, const std::string& content, const std::string& confirm_text,
                        const std::string& cancel_text, std::function<void()> confirm_action, std::function<void()> cancel_action,
                        ButtonStyle confirm_style, ButtonStyle cancel_style, bool focus_on_cancel) {
    open_prompt(Kind::Choice, header, content, confirm_text, cancel_text, std::move(confirm_action), std::move(cancel_action),
                confirm_style, cancel_style, focus_on_cancel);
}

void open_info_prompt(const std::string& header, const std::string& content, const std::string& okay_text,
                      std::function<void()> okay_action, ButtonStyle okay_style) {
    open_prompt(Kind::Info, header, content, std::string(), okay_text, nullptr, std::move(okay_action), ButtonStyle::Success,
                okay_style, true);
}

void open_notification(const std::string& header, const std::string& content) {
    open_prompt(Kind::Notification, header, content, std::string(), std::string(), nullptr, nullptr, ButtonStyle::Success,
                ButtonStyle::Danger, false);
}

void prepare_notification(const std::string& header, const std::string& content) {
    PromptState& s = state();
    // The layout lock alone: the labels change only under it, and a caller with its own context
    // open (a button's action) holds a context's mutex, which comes after the prompt mutex.
    LayoutLock ui(layout_mutex());
    if (!s.header || !s.content)
        return;
    std::string text = content;
    for (char c = ' '; c <= '~'; ++c)
        text += c;
    Rml::PrepareGlyphs(s.header->get_base_element(), header);
    Rml::PrepareGlyphs(s.content->get_base_element(), text);
}

void close_prompt() {
    PromptState& s = state();
    LayoutLock ui(layout_mutex());
    if (!is_context_shown(s.context))
        return;
    std::function<void()> action;
    {
        std::lock_guard lock(s.mutex);
        action = s.cancel_action; // a copy: the action stays in its slot
    }
    if (action)
        action();
    hide_context(s.context);
}

void open_quit_game_prompt() {
    open_choice_prompt(
        "Are you sure you want to quit?", "Any progress since your last save will be lost.", "Quit", "Cancel",
        [] {
            if (auto request_exit = zephroinput::host_hooks().request_exit)
                request_exit();
        },
        [] {}, ButtonStyle::Danger, ButtonStyle::Tertiary, true);
}

ContextId get_prompt_context() { return state().context; }
Button* get_prompt_confirm_button() { return state().confirm; }
Button* get_prompt_cancel_button() { return state().cancel; }

} // namespace zephroui
