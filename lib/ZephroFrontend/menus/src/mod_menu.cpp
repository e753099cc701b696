/*
 * Shows a game's mods as a list of rows beside a details panel, followed by rows for files that
 * failed to open, with a footer for installing, rescanning and opening the folder. Rows, spacers
 * and summaries sit in vectors addressed by position, so an index is a place in the order and not
 * a mod's identity. refresh_mods fetches the summaries and create_mod_list fits the rows to them;
 * selecting, toggling and dragging then work through that index. Requests from outside set flags
 * or queue errors, which the menu handles on its next Update. One configuration modal serves
 * successive menus.
 */
#include "zephromenus/mod_menu.h"

#include "menu_elements.h"

#include "zephromenus/config_options.h"
#include "zephromenus/config_registry.h"
#include "zephromenus/game_mode_menu.h"
#include "zephroui/program_config.h"
#include "zephroui/ui_frame.h"
#include "zephroui_renderer/texture_packs.h"

#include "platform/process.h"
#include "zephro/runtime.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace zephroui {

namespace {

using TC = theme::Color;
namespace mods = zephro::mods;

// Equals a row's outer height: the 120 dp thumbnail plus 4 dp of padding above and below. A spacer
// opened to this height fills the gap of a hidden row exactly, so change it together with the
// sizes in ModEntryView.
constexpr float kRowHeight = 128.0f;
// At this rate a spacer opens to a full 128 dp row in 0.128 s.
constexpr float kSpacerSpeed = 1000.0f; // dp per second

// Read and written with the settings modal's context open (or during construction).
ModMenu* current_menu = nullptr;
// Null until the first ModMenu is constructed. It is not reset when a menu is destroyed, so the
// next menu finds it and skips creating another.
Modal* config_modal = nullptr;

// Guards the list below separately from the UI contexts, so errors can be posted without opening
// one.
std::mutex install_errors_mutex;
std::vector<std::string> pending_install_errors;

std::vector<std::string> take_install_errors() {
    std::lock_guard lock(install_errors_mutex);
    // The exchange leaves the list empty while the lock is held, so each error is handed out once
    // even when two callers take at the same time.
    return std::exchange(pending_install_errors, {});
}

// Runs `work` with `context` open instead of whatever this thread held.
template <typename F>
void in_context(ContextId context, F&& work) {
    // A null id means this thread had no context open, in which case nothing is reopened
    // afterwards. The held context is closed first, so `work` runs with just the requested one
    // open.
    ContextId held = try_close_current_context();
    context.open();
    work();
    context.close();
    if (held != ContextId::null())
        held.open();
}

// Runs `work` with the settings modal's context open; false when there is no settings modal yet.
template <typename F>
bool in_settings_context(F&& work) {
    ContextId modal;
    // Only the lookup sits inside the try: a runtime_error thrown by `work` itself still reaches
    // the caller instead of being taken for a missing modal.
    try {
        modal = config::get_modal_context();
    } catch (const std::runtime_error&) {
        return false;
    }
    in_context(modal, std::forward<F>(work));
    return true;
}

} // namespace

// refresh_mods calls this ahead of a rescan, so that no configuration page outlives the configs it
// was built from. Before the first menu exists there is no modal and nothing to do.
void release_mod_config_page() {
    if (config_modal == nullptr)
        return;
    Modal* modal = config_modal;
    in_context(modal->get_context(), [modal] { modal->get_body()->clear_children(); });
}

// ============================================================================================
// Rows
// ============================================================================================

ModEntryView::ModEntryView(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::Update), "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_padding(4, Unit::Dp);
    set_border_left_width(2, Unit::Dp);
    set_border_color_theme(TC::WhiteA5);
    set_background_color_theme(TC::WhiteA5);
    set_cursor(Cursor::Pointer);
    set_color_theme(TC::Text);

    // These styles lie dormant until set_style_enabled names them: ModEntryButton drives "hover"
    // and "focus", ModMenu drives "checked". The pair registered as {"checked", "hover"} gives a
    // selected row its own border while the pointer is on it.
    checked_style.set_border_color_theme(TC::BorderSolid);
    checked_style.set_color_theme(TC::White);
    checked_style.set_background_color_theme(TC::WhiteA20);
    hover_style.set_border_color_theme(TC::BorderHard);
    checked_hover_style.set_border_color_theme(TC::Text);
    focus_style.set_border_color_theme(TC::SecondaryA80);
    add_style(&checked_style, "checked");
    add_style(&hover_style, "hover");
    add_style(&checked_hover_style, {"checked", "hover"});
    add_style(&focus_style, "focus");

    ContextId context = get_current_context();
    thumbnail = context.create_element<Image>(this, std::string_view());
    thumbnail->set_width(120, Unit::Dp);
    thumbnail->set_height(120, Unit::Dp);
    // The minimum matches the size, which keeps the flex row from squeezing the image when the
    // text beside it is long.
    thumbnail->set_min_width(120, Unit::Dp);
    thumbnail->set_min_height(120, Unit::Dp);
    thumbnail->set_background_color_theme(TC::BGOverlay);
    text_column = make_div(this);
    text_column->set_width_auto();
    text_column->set_margin_left(16, Unit::Dp);
    text_column->set_padding_top(8, Unit::Dp);
    text_column->set_padding_bottom(8, Unit::Dp);
    // A long description is cut off at the thumbnail's height instead of making the row taller,
    // which would break the match with kRowHeight.
    text_column->set_max_height(120, Unit::Dp);
    text_column->set_overflow_y(Overflow::Hidden);
    name_label = context.create_element<Label>(text_column, LabelStyle::Large);
    description_label = context.create_element<Label>(text_column, LabelStyle::Normal);
    description_label->set_margin_top(4, Unit::Dp);
    description_label->set_color_theme(TC::TextDim);
}

// Used for new rows, for kept rows that now stand for another mod, and for the floating drag_view.
// It does not touch the description's colour, so a row that went through fill_failure must not be
// handed to it; create_mod_list removes failure rows instead of reusing them.
void ModEntryView::fill(const mods::ModSummary& summary, const std::string& thumbnail_source, float new_opacity) {
    name_label->set_text(summary.display_name);
    description_label->set_text(summary.short_description);
    thumbnail->set_src(thumbnail_source);
    opacity = new_opacity;
    set_opacity(new_opacity);
}

// Puts the file name and the reason where a mod's name and description would be. The half opacity
// is the one row_opacity gives to a disabled mod.
void ModEntryView::fill_failure(const mods::ModOpenFailureSummary& failure) {
    name_label->set_text(failure.file_name);
    description_label->set_text(failure.reason);
    description_label->set_color_theme(TC::Danger);
    thumbnail->set_src("");
    opacity = 0.5f;
    set_opacity(opacity);
}

void ModEntryView::process_event(const Event& event) {
    if (event.type == EventType::Update)
        pulse_focus_style(*this, focus_style);
}

ModEntryButton::ModEntryButton(ResourceId id, Element* parent, uint32_t mod_index)
    : Element(id, parent,
              event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) |
                  event_bit(EventType::Drag),
              "div", false),
      mod_index(mod_index) {
    // mod_index stays fixed for the button's lifetime. After a reorder the buttons keep their
    // places and are refilled, so the index goes on matching the position in ModMenu's vectors.
    // Failure rows are numbered on from the last mod.
    set_drag(Drag::Drag);
    enable_focus();
    view = get_current_context().create_element<ModEntryView>(this);
}

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        // Runs when the focus leaves as well as when it arrives, so the handler must accept a
        // repeated call for the selected row. mod_selected does: it clears the old highlight
        // before it sets the new one.
        if (on_selected)
            on_selected(mod_index);
        view->set_style_enabled("focus", active);
        // The view changes its focus style in its own Update handler, so it has to be given an
        // Update whenever the focus changes.
        view->queue_update();
        if (active)
            scroll_into_view(false);
        break;
    }
    case EventType::Hover: view->set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Drag:
        if (on_dragged)
            on_dragged(mod_index, std::get<EventDrag>(event.variant));
        break;
    default: break;
    }
}

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    set_border_width(1.1f, Unit::Dp);
    set_border_color_theme(TC::Transparent);
    set_height(0, Unit::Dp);
}

// Setting both heights together also ends a running animation: an Update still queued finds no
// distance left and does not queue another.
void ModEntrySpacer::snap_height(float value) {
    height = target_height = value;
    set_height(value, Unit::Dp);
}

void ModEntrySpacer::set_target_height(float target) {
    target_height = target;
    // Restarts the clock so that the first step measures from now. Otherwise a spacer idle for a
    // second would get a step of 1000 dp and jump straight to its target.
    last_update_ns = static_cast<int64_t>(widget_time_ns());
    if (std::fabs(target_height - height) < 0.01f) {
        height = target_height;
        set_height(height, Unit::Dp);
    } else {
        queue_update();
    }
}

void ModEntrySpacer::set_highlighted(bool on) {
    highlighted = on;
    if (on) {
        set_border_color_theme(TC::PrimaryL);
        set_background_color_theme(TC::PrimaryL, 63);
    } else {
        set_border_color_theme(TC::Transparent);
        set_background_color_theme(TC::Transparent);
    }
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    const auto now = static_cast<int64_t>(widget_time_ns());
    // The times are signed and the step is held at zero or more, so a clock reading that is not
    // later than the last one cannot move the height backwards. A frame of 0.016 s allows a step
    // of 16 dp.
    const float dt = std::max(0.0f, static_cast<float>(now - last_update_ns) / 1e9f);
    last_update_ns = now;
    // Each branch limits the step to the distance left, so the height cannot overshoot. Going from
    // 128 to 0 with 16 dp steps gives 112, 96 and so on, and the last step lands on 0.
    if (height > target_height)
        height += std::max(target_height - height, -kSpacerSpeed * dt);
    else
        height += std::min(target_height - height, kSpacerSpeed * dt);
    set_height(height, Unit::Dp);
    // Within a hundredth of a dp the height is set to the target and the chain of Updates ends;
    // otherwise the next frame is asked for.
    if (std::fabs(target_height - height) < 0.01f) {
        height = target_height;
        set_height(height, Unit::Dp);
    } else {
        queue_update();
    }
}

// ============================================================================================
// The menu
// ============================================================================================

ModMenu::ModMenu(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    // The id selects which game's mods are fetched and reordered, so construction fails without
    // one. This is checked before current_menu is set, which keeps a menu that failed here from
    // being published.
    const std::string mod_id = get_game_mod_id();
    if (mod_id.empty())
        throw std::runtime_error("ModMenu created before game mod ID was set. call update_game_mod_id() first.");
    game_mod_id = mod_id;
    current_menu = this;

    set_display(Display::Flex);
    // Makes the menu the reference for the absolutely positioned drag_view, whose top is worked
    // out relative to the menu's own top in mod_dragged.
    set_position(Position::Relative);
    set_flex_with_basis(1, 1, 100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::FlexStart);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);

    ContextId context = get_current_context();
    body = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    body->set_as_navigation_container(NavigationType::Horizontal);
    body->set_flex_with_basis(1, 1, 100, Unit::Percent);
    body->set_width(100, Unit::Percent);
    body->set_height(100, Unit::Percent);
    body->set_min_height(0, Unit::Dp); // shrinks to leave the footer its room

    list_container = context.create_element<Container>(body, FlexDirection::Column, JustifyContent::Center);
    list_container->set_as_navigation_container(NavigationType::Vertical);
    list_container->set_as_primary_focus(true);
    list_container->set_display(Display::Block);
    list_container->set_flex_basis(100, Unit::Percent);
    list_container->set_align_items(AlignItems::Center);
    list_container->set_height(100, Unit::Percent);
    list_container->set_background_color_theme(TC::BGShadow);
    list_container->set_border_bottom_left_radius(16, Unit::Dp);

    list = context.create_element<ScrollContainer>(list_container, ScrollDirection::Vertical);
    details = context.create_element<ModDetailsPanel>(body);

    // Takes the place of `body` when there are neither mods nor failures; create_mod_list switches
    // between the two. The empty divs around the label let SpaceBetween hold it in the middle.
    empty_state = context.create_element<Container>(this, FlexDirection::Column, JustifyContent::SpaceBetween);
    empty_state->set_flex_with_basis(1, 1, 100, Unit::Percent);
    empty_state->set_display(Display::None);
    make_div(empty_state);
    context.create_element<Label>(empty_state, "You have no mods. Go get some!", LabelStyle::Header);
    make_div(empty_state);

    footer = context.create_element<Container>(this, FlexDirection::Row, JustifyContent::FlexStart);
    footer->set_as_navigation_container(NavigationType::Horizontal);
    footer->set_width(100, Unit::Percent);
    footer->set_align_items(AlignItems::Center);
    footer->set_background_color_theme(TC::BGShadow);
    footer->set_border_top_width(1.1f, Unit::Dp);
    footer->set_border_top_color_theme(TC::BorderSoft);
    footer->set_padding(20, Unit::Dp);
    footer->set_gap(20, Unit::Dp);
    footer->set_border_bottom_left_radius(16, Unit::Dp);
    footer->set_border_bottom_right_radius(16, Unit::Dp);
    install_button = context.create_element<Button>(footer, "Install Mods", ButtonStyle::Primary, 72);
    Element* spacer = make_div(footer);
    spacer->set_flex(1, 0);
    refresh_button = context.create_element<IconButton>(footer, "icons/Reset.svg", ButtonStyle::Secondary, 72);
    open_folder_button = context.create_element<Button>(footer, "Open Mods Folder", ButtonStyle::Tertiary, 72);

    // A single floating copy of a row, hidden except during a drag. Its display state doubles as
    // the sign that a drag is in progress, which create_mod_list reads.
    drag_view = context.create_element<ModEntryView>(this);
    drag_view->set_display(Display::None);
    drag_view->set_position(Position::Absolute);
    drag_view->set_style_enabled("checked", true);

    details->set_mod_toggled_callback([this](bool enabled) { on_mod_toggled(enabled); });
    details->set_mod_configure_pressed_callback([this] { mod_configure_requested(); });
    install_button->add_pressed_callback([this] { open_install_dialog(); });
    refresh_button->add_pressed_callback([this] { refresh_mods(true); });
    open_folder_button->add_pressed_callback([] { open_mods_folder(); });

    // The modal has a context of its own, so the one being built in is closed while the modal is
    // made and reopened before the list is filled.
    if (config_modal == nullptr) {
        ContextId held = try_close_current_context();
        config_modal = Modal::create_modal(ModalType::Standard);
        // It opens over the settings modal, whose page would show through the usual translucent
        // frame: this one is opaque.
        in_context(config_modal->get_context(), [] { config_modal->get_frame()->set_background_color_theme(TC::Background1); });
        if (held != ContextId::null())
            held.open();
    }
    refresh_mods(false);
}

ModMenu::~ModMenu() {
    // A newer menu may already have registered itself before this one goes; its pointer must then
    // be left alone.
    if (current_menu == this)
        current_menu = nullptr;
}

float ModMenu::row_opacity(const std::string& mod_id) const {
    // A mod that is on because another mod depends on it looks the same as one switched on by the
    // user.
    return mods::query_mod_enabled(mod_id) || mods::query_mod_enabled_by_dependent(mod_id) ? 1.0f : 0.5f;
}

// Refills the whole row, name and thumbnail included, and that is how a new order becomes visible
// after a drag. Every row is covered because switching one mod can change whether others count as
// enabled by a dependent.
void ModMenu::set_row_opacities() {
    for (std::size_t i = 0; i < entry_buttons.size() && i < mods.size(); i++) {
        ModEntryView* view = entry_buttons[i]->get_view();
        view->fill(mods[i], mod_thumbnail_source(mods[i].mod_id), row_opacity(mods[i].mod_id));
    }
}

void ModMenu::refresh_mods(bool rescan) {
    // The images are released first, since create_mod_list queues the bytes again under the same
    // source names.
    for (const std::string& source : thumbnail_sources)
        release_image(source);
    // A rescan is dropped while the game runs, though the summaries below are still fetched again.
    // The configuration page has to go before rescan_mods, not after it.
    if (rescan && !zephro::game_running()) {
        release_mod_config_page();
        mods::rescan_mods();
    }
    mods = mods::fetch_mod_summaries(game_mod_id);
    failures = mods::fetch_mod_open_failure_summaries();
    // The folder's own order means nothing to the user: by name.
    std::sort(failures.begin(), failures.end(), [](const auto& a, const auto& b) { return a.file_name < b.file_name; });
    create_mod_list();
}

void ModMenu::create_mod_list() {
    ContextId context = get_current_context();
    // The rows of the list before are kept for as many mods as both lists have, filled with the
    // mods now at their places (a list made again would be created, styled, laid out and have
    // its texts made anew, row by row); rows past the new count, the closing spacers and the
    // rows of what did not open go and are made again. A list in the middle of a drag is made
    // again whole.
    const bool dragging = drag_view != nullptr && drag_view->get_display() != Display::None;
    std::size_t kept = 0;
    // With n rows the list holds a spacer ahead of each row and two closing ones, hence n + 2. On
    // the first build both vectors are empty, 0 does not equal 2, and the list is made from
    // nothing.
    if (dragging || spacers.size() != entry_buttons.size() + 2) {
        list->clear_children();
        entry_buttons.clear();
        failure_buttons.clear();
        spacers.clear();
    } else {
        // A kept row may be about to show a different mod, so the old selection marks must come
        // off. A selected failure row needs no such care because it is removed below.
        if (ModEntryButton* previous = selected_index >= 0 && std::size_t(selected_index) < entry_buttons.size()
                                           ? entry_buttons[selected_index]
                                           : nullptr) {
            previous->get_view()->set_style_enabled("checked", false);
            previous->set_as_primary_focus(false);
        }
        // Going from five mods to three keeps 3 rows: spacers 3 and 4 leave with their rows, then
        // the closing spacers 5 and 6. Both vectors shrink to 3, and two new closing spacers bring
        // the count back to 3 + 2.
        kept = std::min(entry_buttons.size(), mods.size());
        auto remove = [this](Element* e) { list->remove_child(e->get_resource_id(), true); };
        for (std::size_t i = kept; i < entry_buttons.size(); i++) {
            remove(spacers[i]);
            remove(entry_buttons[i]);
        }
        // The closing spacers go even when the list grows, because new rows are added at the end
        // and would otherwise land behind them.
        remove(spacers[spacers.size() - 2]);
        remove(spacers.back());
        for (ModEntryButton* button : failure_buttons)
            remove(button);
        entry_buttons.resize(kept);
        spacers.resize(kept);
        failure_buttons.clear();
    }
    // Forgets the old selection before the vectors are refilled, so that mod_selected does not
    // look up a row by an index from the previous list.
    selected_index = -1;
    for (uint32_t i = 0; i < mods.size(); i++) {
        const std::string source = mod_thumbnail_source(mods[i].mod_id);
        const std::vector<uint8_t>& bytes = mods::fetch_mod_thumbnail(mods[i].mod_id);
        // A mod without thumbnail bytes still gets its source name, but nothing is queued or
        // remembered for release.
        if (!bytes.empty()) {
            queue_image_from_bytes_file(source, bytes);
            thumbnail_sources.insert(source);
        }
        if (i < kept) {
            entry_buttons[i]->get_view()->fill(mods[i], source, row_opacity(mods[i].mod_id));
            continue;
        }
        spacers.push_back(context.create_element<ModEntrySpacer>(list));
        ModEntryButton* button = context.create_element<ModEntryButton>(list, i);
        button->on_selected = [this](uint32_t index) { mod_selected(index); };
        button->on_dragged = [this](uint32_t index, const EventDrag& drag) { mod_dragged(index, drag); };
        button->get_view()->fill(mods[i], source, row_opacity(mods[i].mod_id));
        entry_buttons.push_back(button);
    }
    spacers.push_back(context.create_element<ModEntrySpacer>(list));
    spacers.push_back(context.create_element<ModEntrySpacer>(list));
    // What did not open comes after the mods (and after the spacers that dragging uses).
    for (uint32_t i = 0; i < failures.size(); i++) {
        ModEntryButton* button = context.create_element<ModEntryButton>(list, uint32_t(mods.size()) + i);
        // Failures have no place in the mod order, so they cannot be dragged and get no on_dragged
        // callback.
        button->set_drag(Drag::None);
        button->on_selected = [this](uint32_t index) { mod_selected(index); };
        button->get_view()->fill_failure(failures[i]);
        failure_buttons.push_back(button);
    }
    entry_offsets.resize(mods.size(), 0.0f);
    if (mods.empty() && failures.empty()) {
        body->set_display(Display::None);
        empty_state->set_display(Display::Flex);
    } else {
        body->set_display(Display::Flex);
        empty_state->set_display(Display::None);
        // With no mods but at least one failure, index 0 is the first failure, so the details
        // panel shows its reason.
        mod_selected(0);
    }
}

// Maps the shared index to its button: mods come first, then failures. With 3 mods, index 2 is the
// last mod and index 4 is the second failure. An index outside both gives null.
ModEntryButton* ModMenu::row_button(int32_t index) const {
    if (index < 0)
        return nullptr;
    if (static_cast<std::size_t>(index) < entry_buttons.size())
        return entry_buttons[index];
    // This unsigned difference wraps when the index is below the number of mods; the first test on
    // the next line rejects that case before the value is used.
    const std::size_t failure = static_cast<std::size_t>(index) - mods.size();
    return index >= int32_t(mods.size()) && failure < failure_buttons.size() ? failure_buttons[failure] : nullptr;
}

// Moves the highlight and the primary focus from the old row to the new one and fills the details
// panel. It is reached from a row's focus event, after a rebuild and at the end of a drag.
void ModMenu::mod_selected(uint32_t index) {
    if (ModEntryButton* previous = row_button(selected_index)) {
        previous->get_view()->set_style_enabled("checked", false);
        previous->set_as_primary_focus(false);
    }
    selected_index = static_cast<int32_t>(index);
    if (index >= mods.size()) {
        if (index - mods.size() < failures.size()) {
            const mods::ModOpenFailureSummary& failure = failures[index - mods.size()];
            details->set_failure(failure.file_name, failure.reason);
            failure_buttons[index - mods.size()]->get_view()->set_style_enabled("checked", true);
            failure_buttons[index - mods.size()]->set_as_primary_focus(true);
        }
        return;
    }
    const mods::ModSummary& mod = mods[index];
    // A mod required by an enabled one counts as enabled but is locked, since its own switch does
    // not decide. A known bad version is locked too. A mod that cannot be switched at run time is
    // a third case: not locked, yet its toggle is refused while the game runs.
    const bool by_dependent = mods::query_mod_enabled_by_dependent(mod.mod_id);
    const bool enabled = mods::query_mod_enabled(mod.mod_id) || by_dependent;
    const bool known_bad = mods::query_mod_known_bad(mod.mod_id, mod.version);
    const bool locked = by_dependent || known_bad;
    const bool toggle_allowed = !locked && (mod.runtime_toggleable || !zephro::game_running());
    const bool configurable = !mods::fetch_mod_config_schema(mod.mod_id).options.empty();
    // The note names a known issue only when it applies to this version.
    const int reason = known_bad ? mods::fetch_known_issue_reason(mod.mod_id) : 0;
    details->set_details(mod, mod_thumbnail_source(mod.mod_id), enabled, toggle_allowed, locked, configurable, reason);
    if (index < entry_buttons.size()) {
        entry_buttons[index]->get_view()->set_style_enabled("checked", true);
        entry_buttons[index]->set_as_primary_focus(true);
    }
}

void ModMenu::on_mod_toggled(bool enabled) {
    // Failure rows have indexes from mods.size() upwards and have nothing to enable.
    if (selected_index < 0 || static_cast<std::size_t>(selected_index) >= mods.size())
        return;
    mods::set_mod_enabled(mods[selected_index].mod_id, enabled);
    set_row_opacities();
}

void ModMenu::process_event(const Event& event) {
    if (event.type != EventType::Update)
        return;
    // The list is rebuilt here, not where the request was made, so several requests before one
    // Update cost a single refresh. The flags are cleared once it is done.
    if (update_pending) {
        refresh_mods(rescan_pending);
        update_pending = false;
        rescan_pending = false;
    }
    if (std::vector<std::string> errors = take_install_errors(); !errors.empty())
        show_install_errors(errors);
    const bool running = zephro::game_running();
    // The game can start while the menu is up, so its state is read again on each Update.
    // refresh_mods also refuses a rescan by itself.
    if (running) {
        install_button->set_enabled(false);
        refresh_button->set_enabled(false);
    }
    if (selected_index >= 0 && static_cast<std::size_t>(selected_index) < mods.size()) {
        const mods::ModSummary& mod = mods[selected_index];
        // Repeats the tests made in mod_selected, because a dependent mod or a started game can
        // lock the toggle after the row was selected.
        if (mods::query_mod_enabled_by_dependent(mod.mod_id) || mods::query_mod_known_bad(mod.mod_id, mod.version) ||
            (!mod.runtime_toggleable && running))
            details->disable_toggle();
    }
}

// Finds the gap that stands for a drop position. The dragged row is hidden but still holds its
// slot, so positions past it lie one spacer further on: dragging row 0 of three to position 2
// gives spacer 3, just after the last row. The very last spacer is not reached this way; it only
// adds room at the end.
ModEntrySpacer* ModMenu::drop_spacer(uint32_t position, uint32_t dragged) const {
    const std::size_t at = position + (position > dragged ? 1 : 0);
    return at < spacers.size() ? spacers[at] : nullptr;
}

void ModMenu::mod_dragged(uint32_t index, const EventDrag& drag) {
    if (index >= entry_buttons.size())
        return;
    ModEntryButton* row = entry_buttons[index];
    const float menu_top = get_absolute_top();
    switch (drag.phase) {
    case DragPhase::Start: {
        // The offsets are recorded before the row is hidden and the spacers start to move. The
        // Move phase compares against these fixed places, so the animation cannot shift the target
        // under the pointer.
        for (std::size_t i = 0; i < entry_buttons.size(); i++)
            entry_offsets[i] = entry_buttons[i]->get_offset_top();
        const float w = row->get_client_width();
        const float h = row->get_client_height();
        const float t = row->get_absolute_top();
        row->set_display(Display::None);
        row->get_view()->set_style_enabled("focus", false);
        row->get_view()->queue_update();
        drag_view->set_display(Display::Flex);
        drag_view->fill(mods[index], mod_thumbnail_source(mods[index].mod_id), row_opacity(mods[index].mod_id));
        drag_view->set_left(0, Unit::Px);
        drag_view->set_top(t - menu_top, Unit::Px);
        drag_view->set_width(w, Unit::Px);
        drag_view->set_height(h, Unit::Px);
        drag_start_y = drag.y;
        drag_entry_top = t;
        drop_index = index;
        // Snapped, not animated: the spacer takes over the hidden row's height at once, and the
        // rows below stay where they are.
        spacers[index]->snap_height(kRowHeight);
        spacers[index]->set_highlighted(true);
        spacers.back()->snap_height(kRowHeight);
        break;
    }
    case DragPhase::Move: {
        const float dy = drag.y - drag_start_y;
        const float scroll = list->get_scroll_top();
        drag_view->set_left(0, Unit::Px);
        drag_view->set_top(drag_entry_top + dy - menu_top, Unit::Px);
        // Puts the floating row into the list's scrolled coordinates to match the recorded
        // offsets, so scrolling during a drag also changes the drop position.
        const float pos = scroll + drag_entry_top + dy - menu_top;
        uint32_t p = 0;
        if (!entry_offsets.empty()) {
            float d = std::fabs(pos - entry_offsets[0]);
            if (d < std::numeric_limits<float>::max()) {
                // The offsets rise down the list, so the walk can stop at the first row that is no
                // nearer. With offsets 0, 128 and 256 and a position of 150, the distances are
                // 150, 22 and 106, which gives place 1.
                for (uint32_t i = 1; i < entry_offsets.size(); i++) {
                    const float di = std::fabs(pos - entry_offsets[i]);
                    if (!(di < d))
                        break;
                    p = i;
                    d = di;
                }
            }
        }
        if (p == drop_index)
            break;
        // The old gap closes at the same speed as the new one opens, so the rows between them
        // slide over instead of jumping.
        if (ModEntrySpacer* old = drop_spacer(drop_index, index)) {
            old->set_target_height(0);
            old->set_highlighted(false);
        }
        drop_index = p;
        if (ModEntrySpacer* next = drop_spacer(drop_index, index)) {
            next->set_target_height(kRowHeight);
            next->scroll_into_view(true);
            next->set_highlighted(true);
        }
        break;
    }
    case DragPhase::End: {
        row->set_display(Display::Block);
        row->get_view()->set_style_enabled("checked", false);
        row->set_as_primary_focus(false);
        if (ModEntrySpacer* spacer = drop_spacer(drop_index, index)) {
            spacer->snap_height(0);
            spacer->set_highlighted(false);
        }
        drag_view->set_display(Display::None);
        // The order is changed first and the summaries fetched afterwards, so that the refill
        // shows the new order. The buttons themselves do not move, and the selection goes to the
        // drop position, where the dragged mod now is.
        mods::move_mod_in_order(game_mod_id, mods[index].mod_id, drop_index);
        mods = mods::fetch_mod_summaries(game_mod_id);
        set_row_opacities();
        mod_selected(drop_index);
        // A drop in the last place scrolls to the closing spacer instead of the row. This happens
        // before that spacer is collapsed, while it still has its height.
        if (drop_index + 1 < entry_buttons.size())
            entry_buttons[drop_index]->scroll_into_view(true);
        else
            spacers.back()->scroll_into_view(true);
        spacers.back()->snap_height(0);
        break;
    }
    }
}

void ModMenu::mod_configure_requested() {
    if (selected_index < 0 || static_cast<std::size_t>(selected_index) >= mods.size() || config_modal == nullptr)
        return;
    const mods::ModSummary mod = mods[selected_index];
    Modal* modal = config_modal;
    ContextId held = try_close_current_context();
    modal->get_context().open();
    // The menu is looked up when the modal closes and not captured, because the modal can outlive
    // the menu that opened it. on_configure_closed runs before the page is cleared.
    modal->set_on_close_callback([modal] {
        if (ModMenu* menu = current_menu)
            menu->on_configure_closed();
        // The page points into the mod registry, which a rescan replaces: it goes with the modal.
        modal->get_body()->clear_children();
    });
    Element* left = modal->get_header()->get_left();
    left->set_padding(16, Unit::Dp);
    left->set_padding_left(20, Unit::Dp);
    left->set_gap(24, Unit::Dp);
    left->set_flex_with_basis(1, 1, 100, Unit::Percent);
    // The modal is reused for each mod, so the previous title and Back button are removed first.
    left->clear_children();
    ContextId context = modal->get_context();
    Button* back = context.create_element<Button>(left, "Back", ButtonStyle::Secondary, 48);
    back->add_pressed_callback([modal] { in_context(modal->get_context(), [modal] { modal->close(); }); });
    context.create_element<Label>(left, mod.display_name, LabelStyle::Large);
    modal->set_menu_action(
        int(MenuAction::Back),
        [modal, back] {
            // The first Back press moves the focus to the Back button, and a second one closes the
            // modal.
            if (modal->get_context().get_focused_element() == back)
                modal->close();
            else
                back->focus();
        },
        "");
    modal->get_body()->clear_children();
    context.create_element<ConfigPageOptionsMenu>(modal->get_body(), mods::fetch_mod_config(mod.mod_id), false);
    modal->get_context().close();
    if (held != ContextId::null())
        held.open();
    in_context(modal->get_context(), [modal, back] {
        modal->open();
        back->focus();
    });
}

void ModMenu::on_configure_closed() {
    if (selected_index < 0 || static_cast<std::size_t>(selected_index) >= mods.size())
        return;
    const std::string mod_id = mods[selected_index].mod_id;
    zephro::config::Config* store = mods::fetch_mod_config(mod_id);
    if (store == nullptr)
        return;
    // Saved first, before the focus is moved and texture pack options are applied.
    store->save_config();
    // The configure button belongs to the settings modal, while this runs as the configuration
    // modal closes, so its context has to be opened for the focus change.
    in_settings_context([this] { details->get_configure_button()->focus(); });
    for (std::size_t i = 0; i < store->option_count(); i++) {
        const zephro::config::ConfigOption option = store->get_option(i);
        // Stops at the first option recognised as a texture pack option; later ones are not looked
        // at.
        if (apply_texture_pack_option(option, store->get_option_value(option.id)))
            break;
    }
}

// Returns whether the option is a texture pack option, not whether a pack was switched. A bool is
// used as it is, and an enum enables the pack for any value but 0. If the value's type does not
// fit the option's type, nothing is switched and the result is still true.
bool ModMenu::apply_texture_pack_option(const zephro::config::ConfigOption& option, const zephro::config::ConfigValue& value) {
    const bool ok = renderer::check_texture_pack_option(option, true);
    if (!ok || selected_index < 0 || static_cast<std::size_t>(selected_index) >= mods.size())
        return ok;
    const std::string& mod_id = mods[selected_index].mod_id;
    std::optional<bool> enable;
    if (option.type == zephro::config::ConfigOptionType::Bool && std::holds_alternative<bool>(value))
        enable = std::get<bool>(value);
    else if (option.type == zephro::config::ConfigOptionType::Enum && std::holds_alternative<uint32_t>(value))
        enable = std::get<uint32_t>(value) != 0;
    if (enable)
        *enable ? renderer::secondary_enable_texture_pack(mod_id) : renderer::secondary_disable_texture_pack(mod_id);
    return ok;
}

void ModMenu::open_install_dialog() {
    // The "Installing Mods" notice comes up in the frame the dialog's answer arrives in; its
    // glyphs are made now, while the user picks the files.
    prepare_install_notice();
    open_file_dialog_multiple([](bool success, const std::list<std::filesystem::path>& paths) {
        if (!success)
            return;
        // The dialog's answer may find a context open on this thread; it is closed so that
        // drop_files starts without one, and reopened afterwards.
        ContextId held = try_close_current_context();
        drop_files(paths);
        if (held != ContextId::null())
            held.open();
    });
}

// ============================================================================================
// Process-wide helpers
// ============================================================================================

void config::create_mods_tab(const std::string& name) {
    add_config_tab(name, "mods", [](ContextId context, Element* parent) { context.create_element<ModMenu>(parent); });
    request_mod_list_update(false);
}

// Leaves a request for the menu's next Update. With no settings modal or no menu it does nothing,
// and nothing is lost: a new menu fetches the list in its constructor.
void request_mod_list_update(bool rescan) {
    in_settings_context([rescan] {
        if (current_menu != nullptr) {
            current_menu->set_pending(rescan);
            current_menu->queue_update();
        }
    });
}

// Asks for an Update without marking the list as stale, so the buttons, toggle and install errors
// are looked at again but the mods are not fetched.
void refresh_mod_menu() {
    in_settings_context([] {
        if (current_menu != nullptr)
            current_menu->queue_update();
    });
}

void post_install_errors(const std::vector<std::string>& errors) {
    {
        // The inner scope releases the mutex before the rest runs. take_install_errors locks the
        // same non-recursive mutex, so holding it further down would deadlock.
        std::lock_guard lock(install_errors_mutex);
        pending_install_errors.insert(pending_install_errors.end(), errors.begin(), errors.end());
    }
    bool queued = false;
    in_settings_context([&queued] {
        if (current_menu != nullptr) {
            current_menu->queue_update();
            queued = true;
        }
    });
    // Without a menu no Update will come to collect the errors, so they are shown from here. The
    // list may be empty by now if another caller has taken it.
    if (!queued) {
        if (std::vector<std::string> now = take_install_errors(); !now.empty())
            show_install_errors(now);
    }
}

ModMenu* get_current_mod_menu() { return current_menu; }
Modal* get_mod_config_modal() { return config_modal; }

void open_mods_folder() {
    const std::string folder = mods::fetch_mods_folder().string();
    // The detached thread keeps the caller from waiting on xdg-open. The folder is captured by
    // copy because the thread can outlast this function.
    std::thread([folder] { platform::run_process({"xdg-open", folder}, 60000); }).detach();
}

} // namespace zephroui
