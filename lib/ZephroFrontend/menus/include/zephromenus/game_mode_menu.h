// The game mode menu: a full-window overlay of the launcher that lists the base game and every
// enabled game-mode mod, each with its thumbnail, and starts the game in the chosen mode.
//
// Thread: UI thread, with the launcher's context open.
#pragma once

#include "zephromenus/launcher.h"

#include <unordered_set>

namespace zephroui {

// One selectable entry of the menu. It keeps its own copy of the mode id, so the string passed to
// the constructor need not outlive the call.
class GameModeOption : public Element {
public:
    GameModeOption(ResourceId id, Element* parent, std::function<void(const std::string&)> on_select, const std::string& mode_id,
                   const std::string& display_name, const std::string& image_source);
    ~GameModeOption() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "GameModeOption"; }

    const std::string& get_mode_id() const { return mode_id; }
    Image* get_image() const { return image; }
    Label* get_label() const { return label; }
    // Points at a member, so the pointer is valid only as long as the option itself.
    Style* get_focus_style() { return &focus_style; }
    void set_scroll_instantly(bool instantly) { scroll_instantly = instantly; }
    bool get_scroll_instantly() const { return scroll_instantly; }

private:
    std::string mode_id;
    // Whatever the callback captures by reference or pointer must stay valid for as long as it can
    // be called. The id arrives by reference, so a receiver that keeps it needs a copy.
    std::function<void(const std::string&)> on_select;
    Image* image = nullptr;
    Element* text_container = nullptr;
    Label* label = nullptr;
    // Both styles start with an invalid handle and refer to no style resource until one is
    // assigned.
    Style hover_style{ResourceId{kInvalidHandle}};
    Style focus_style{ResourceId{kInvalidHandle}};
    bool scroll_instantly = false;
};

class GameModeMenu : public Element {
public:
    GameModeMenu(ResourceId id, Element* parent);
    ~GameModeMenu() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "GameModeMenu"; }

    // The constructor takes no game; the id, name and thumbnail come in here, so one menu object
    // can be opened for different games.
    void open_for_game(const std::string& game_id, const std::string& display_name, ImageBytes thumbnail);
    void make_options();
    void go_back();
    void start_game_mode();

    // Returns the menu's own vector, not a snapshot: a caller's reference sees later changes to
    // the list, and iterators into it may be invalidated by them.
    const std::vector<GameModeOption*>& get_options() const { return options; }
    Element* get_list() const { return list; }
    Button* get_back_button() const { return back_button; }
    const std::string& get_focus_mode_id() const { return focus_mode_id; }
    const std::unordered_set<std::string>& get_image_sources() const { return image_sources; }
    int32_t get_scroll_countdown() const { return scroll_countdown; }

private:
    void close_and_release();

    Element* body = nullptr;
    Element* list = nullptr;
    Button* back_button = nullptr;
    std::vector<GameModeOption*> options;
    bool rebuild_requested = false;
    int32_t scroll_countdown = 0;
    std::string game_id;
    std::string display_name;
    ImageBytes thumbnail;
    // Kept as an id rather than a pointer to an option, so the value itself does not dangle when
    // option elements are replaced.
    std::string focus_mode_id;
    // A set, so a source name is held once even if it is added repeatedly; iteration order is
    // unspecified.
    std::unordered_set<std::string> image_sources;
};

// Image source names of the thumbnails.
std::string game_thumbnail_source(const std::string& game_id);
std::string mod_thumbnail_source(const std::string& mod_id);

} // namespace zephroui
