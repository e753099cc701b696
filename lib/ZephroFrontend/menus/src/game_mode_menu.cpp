/*
 * Shows a full-size overlay where the player picks the plain game or an enabled game mode mod,
 * then starts the game with that choice. Opening it stores the game's details and queues an
 * update; the options are built in that update, and two later updates bring the preselected one
 * into view. A click on an option comes back through its callback, which records the chosen id in
 * focus_mode_id, closes the menu and starts the game. The names of queued images are kept in
 * image_sources so that closing or rebuilding can release them.
 */
#include "zephromenus/game_mode_menu.h"

#include "menu_elements.h"

#include "zephroui/layout_host.h"
#include "zephroui/widgets/containers.h"

#include "zephro/mods/mod_queries.h"
#include "zephro/runtime.h"

namespace zephroui {

namespace {

using TC = theme::Color;

constexpr uint32_t kGameModeOptionEvents =
    event_bit(EventType::Click) | event_bit(EventType::Focus) | event_bit(EventType::Hover) | event_bit(EventType::Update);

} // namespace

// The option's image element and the queued thumbnail bytes meet by this name, so both must take
// it from here. A game id of "abc" gives "?/game/abc/thumb"; mods have a prefix of their own, so a
// game and a mod with the same id don't collide.
std::string game_thumbnail_source(const std::string& game_id) { return "?/game/" + game_id + "/thumb"; }
std::string mod_thumbnail_source(const std::string& mod_id) { return "?/mods/" + mod_id + "/thumb"; }

// ============================================================================================
// GameModeOption
// ============================================================================================

GameModeOption::GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_select,
                               const std::string& mode_id, const std::string& display_name, const std::string& image_source)
    : Element(id, parent, kGameModeOptionEvents, "div", false), mode_id(mode_id), on_select(std::move(on_select)) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    // The 120 of the image plus 8 of padding above and below; change the three together.
    set_height(136, Unit::Dp);
    set_padding(8, Unit::Dp);
    set_border_left_width(2, Unit::Dp);
    set_border_color_theme(TC::Transparent);
    set_background_color_theme(TC::Transparent);
    set_cursor(Cursor::Pointer);
    set_color_theme(TC::Text);
    enable_focus();
    set_tab_index_auto();
    hover_style.set_background_color_theme(TC::Elevated);
    focus_style.set_color_theme(TC::SecondaryA80);
    // process_event switches these styles by the names given here, so the strings must match in
    // both places.
    add_style(&hover_style, "hover");
    add_style(&focus_style, "focus");

    ContextId context = get_current_context();
    image = context.create_element<Image>(this, image_source);
    image->set_width(120, Unit::Dp);
    image->set_height(120, Unit::Dp);
    // The minimum sizes keep the flex row from squeezing the image when the name beside it is
    // long.
    image->set_min_width(120, Unit::Dp);
    image->set_min_height(120, Unit::Dp);

    text_container = make_div(this);
    text_container->set_display(Display::Flex);
    text_container->set_flex_direction(FlexDirection::Column);
    text_container->set_justify_content(JustifyContent::Center);
    text_container->set_align_items(AlignItems::FlexStart);
    text_container->set_width_auto();
    text_container->set_margin_left(16, Unit::Dp);
    text_container->set_padding_top(8, Unit::Dp);
    text_container->set_padding_bottom(8, Unit::Dp);
    text_container->set_height(120, Unit::Dp);
    text_container->set_max_height(120, Unit::Dp);
    // A name that wraps past the 120 of height is cut off instead of growing the row.
    text_container->set_overflow_y(Overflow::Hidden);
    label = context.create_element<Label>(text_container, display_name, theme::Typography::Header2);
}

GameModeOption::~GameModeOption() = default;

void GameModeOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // The callback may be empty, and calling an empty std::function would throw.
        if (on_select)
            on_select(mode_id);
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.variant).active);
        // With scroll_instantly set, the argument is false for this one focus event; the flag is
        // then cleared, so later focus changes pass true again.
        scroll_into_view(!scroll_instantly);
        scroll_instantly = false;
        // Brings on the Update event, whose case pulses the focus style.
        queue_update();
        break;
    case EventType::Hover: set_style_enabled("hover", std::get<EventHover>(event.variant).active); break;
    case EventType::Update: pulse_focus_style(*this, focus_style); break;
    default: break;
    }
}

// ============================================================================================
// GameModeMenu
// ============================================================================================

GameModeMenu::GameModeMenu(ResourceId id, Element* parent) : Element(id, parent, event_bit(EventType::MenuAction), "div", false) {
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_position(Position::Absolute);
    set_left(0, Unit::Dp);
    set_top(0, Unit::Dp);
    set_height(100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_background_color_theme(TC::ModalOverlay);

    body = make_div(this);
    body->set_position(Position::Relative);
    body->set_height_auto();
    body->set_width(100, Unit::Percent);
    body->set_max_width(1376, Unit::Dp);
    body->set_as_navigation_container(NavigationType::Vertical);

    Element* header = make_div(body);
    header->set_display(Display::Flex);
    header->set_align_items(AlignItems::Center);
    header->set_justify_content(JustifyContent::Center);
    header->set_height(112, Unit::Dp);
    header->set_width(100, Unit::Percent);
    header->set_gap(16, Unit::Dp);
    ContextId context = get_current_context();
    context.create_element<Label>(header, "Select Game Mode", theme::Typography::Header3);

    Element* scroller = make_div(body);
    scroller->set_position(Position::Relative);
    scroller->set_height_auto();
    // Four and a half rows of 136, so with five or more options a row is cut in half at the edge,
    // a hint that the list scrolls.
    scroller->set_max_height(612, Unit::Dp);
    scroller->set_width(100, Unit::Percent);
    scroller->set_overflow_y(Overflow::Scroll);

    list = make_div(scroller);
    list->set_position(Position::Relative);
    list->set_height_auto();
    list->set_width(100, Unit::Percent);
    list->set_as_navigation_container(NavigationType::Vertical);

    Element* footer = make_div(body);
    footer->set_display(Display::Flex);
    footer->set_justify_content(JustifyContent::SpaceBetween);
    footer->set_align_items(AlignItems::Center);
    footer->set_height(112, Unit::Dp);
    footer->set_width(100, Unit::Percent);
    footer->set_as_navigation_container(NavigationType::Horizontal);

    Element* left = make_div(footer);
    left->set_flex_grow(1);
    left->set_flex_shrink(1);
    left->set_flex_basis_auto();
    left->set_display(Display::Flex);
    left->set_flex_direction(FlexDirection::Row);
    left->set_justify_content(JustifyContent::FlexStart);
    left->set_align_items(AlignItems::Center);
    back_button = context.create_element<Button>(left, "Go back", ButtonStyle::Basic, 48);
    back_button->set_width_auto();
    back_button->set_white_space(WhiteSpace::Nowrap);
    // The callback holds a bare this, so the button must not outlive the menu; it sits inside the
    // menu's own element tree.
    back_button->add_pressed_callback([this] { go_back(); });
}

GameModeMenu::~GameModeMenu() = default;

// Only stores the game and empties the list; the options are made in the queued update. options is
// cleared along with the list's children because it holds plain pointers to them.
void GameModeMenu::open_for_game(const std::string& game_id, const std::string& display_name, ImageBytes thumbnail) {
    this->game_id = game_id;
    this->display_name = display_name;
    this->thumbnail = thumbnail;
    set_display(Display::Flex);
    list->clear_children();
    options.clear();
    rebuild_requested = true;
    queue_update();
}

// Back and Toggle both close the menu. Update events drive the opening in stages: build the
// options, let the countdown run, then scroll once. Updates after that do nothing.
void GameModeMenu::process_event(const Event& event) {
    if (event.type == EventType::MenuAction) {
        const MenuAction action = std::get<EventMenuAction>(event.variant).action;
        if (action == MenuAction::Back || action == MenuAction::Toggle)
            go_back();
        return;
    }
    if (event.type != EventType::Update)
        return;
    if (rebuild_requested) {
        make_options();
        rebuild_requested = false;
        // The next update lowers this to 1 and queues another, and the one after reaches 0 and
        // scrolls. The new options thus get an update in between before their position is used.
        scroll_countdown = 2;
        queue_update();
        return;
    }
    if (scroll_countdown > 0) {
        --scroll_countdown;
        if (scroll_countdown > 0) {
            queue_update();
            return;
        }
        // focus_mode_id is empty when no mod was preselected, which matches the base option, whose
        // mode id is empty too.
        for (GameModeOption* option : options) {
            if (option->get_mode_id() == focus_mode_id) {
                option->scroll_into_view(false);
                break;
            }
        }
    }
}

// Builds the base game's option first, then one for each enabled game mode mod, and focuses the
// latest mode played if it is among them, otherwise the base game.
void GameModeMenu::make_options() {
    // Still filled only if the menu was opened again without being closed, since closing releases
    // the names and clears the set.
    for (const std::string& source : image_sources)
        release_image(source);
    image_sources.clear();
    // Copies the id into the menu before starting, because start_game_mode takes the choice from
    // focus_mode_id.
    auto select = [this](const std::string& mode_id) {
        focus_mode_id = mode_id;
        start_game_mode();
    };
    focus_mode_id.clear();
    const std::string latest = zephro::mods::fetch_latest_game_mode();

    ContextId context = get_current_context();
    const std::string base_source = game_thumbnail_source(game_id);
    if (!thumbnail.empty()) {
        queue_image_from_bytes_file(base_source, std::vector<uint8_t>(thumbnail.begin(), thumbnail.end()));
        // Only names whose bytes were queued are recorded, so a release never covers an image that
        // was not supplied here.
        image_sources.insert(base_source);
    }
    GameModeOption* base = context.create_element<GameModeOption>(list, select, std::string(), display_name, base_source);
    options.push_back(base);

    bool matched = false;
    for (const zephro::mods::ModSummary& mod : zephro::mods::fetch_mod_summaries(get_game_mod_id())) {
        if (!mod.custom_gamemode)
            continue;
        // A mod the user did not enable is still offered when another enabled mod depends on it.
        if (!zephro::mods::query_mod_enabled(mod.mod_id) && !zephro::mods::query_mod_enabled_by_dependent(mod.mod_id))
            continue;
        const std::vector<uint8_t>& bytes = zephro::mods::fetch_mod_thumbnail(mod.mod_id);
        const std::string source = mod_thumbnail_source(mod.mod_id);
        if (!bytes.empty()) {
            queue_image_from_bytes_file(source, bytes);
            image_sources.insert(source);
        }
        GameModeOption* option = context.create_element<GameModeOption>(list, select, mod.mod_id, mod.display_name, source);
        options.push_back(option);
        if (!latest.empty() && latest == mod.mod_id) {
            // Must be set before focus(), since the focus event reads the flag and clears it.
            option->set_scroll_instantly(true);
            matched = true;
            option->focus();
        }
    }
    // Reached with no latest mode recorded, or with one whose mod is now gone, disabled or no
    // longer a game mode.
    if (!matched) {
        base->set_scroll_instantly(true);
        base->focus();
    } else {
        focus_mode_id = latest;
    }
}

// Hides the menu, releases its images and gives the screen back to the launcher's options column,
// focusing its start option. The option elements stay in the hidden list until the next
// open_for_game clears them.
void GameModeMenu::close_and_release() {
    set_display(Display::None);
    for (const std::string& source : image_sources)
        release_image(source);
    image_sources.clear();
    // The launcher, its column and the start option may each be null; the menu is then just
    // hidden.
    LauncherMenu* launcher = get_launcher_menu();
    GameOptionsMenu* column = launcher ? launcher->get_game_options_menu() : nullptr;
    if (column) {
        column->set_display(Display::Flex);
        if (column->get_start_option())
            column->get_start_option()->focus();
    }
}

void GameModeMenu::go_back() { close_and_release(); }

// Closing leaves game_id and focus_mode_id untouched, so both are still valid for start_game. An
// empty focus_mode_id stands for the game without a mode.
void GameModeMenu::start_game_mode() {
    close_and_release();
    zephro::start_game(game_id, focus_mode_id);
    hide_all_contexts();
}

} // namespace zephroui
