// Player cards (full ones on the controls page, compact ones in the assignment modal) and the
// player assignment modal, which lives in a UI context of its own.
//
// Thread: the UI thread with the card's or modal's context open, except
// close_assign_players_modal, which the input layer's event pump calls from the main thread: it
// opens the modal's context around its change, as every other caller does.
#pragma once

#include "zephroui/ui_frame.h"
#include "zephroui/widgets/basic.h"
#include "zephroui/widgets/choice.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace zephroui {

class PlayerCard : public Element {
public:
    PlayerCard(ResourceId id, Element* parent, int player, bool assignment_card);
    ~PlayerCard() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "PlayerCard"; }

    void update_device_icon();
    // The per-frame look of a compact card (run by the modal).
    void update();
    void show_add_keyboard_pill();
    void request_focus() { focus_request = true; }

    std::function<void(int player, int profile)> on_profile_selected;
    std::function<void(int player)> on_edit_profile;

    int get_player() const { return player; }
    uint32_t get_icon_state() const { return icon_state; }
    Element* get_icon_frame() const { return icon_frame; }
    Svg* get_device_icon() const { return device_icon; }
    PillButton* get_add_keyboard_pill() const { return add_keyboard_pill; }
    Button* get_edit_profile_button() const { return edit_profile_button; }
    Select* get_profile_select() const { return profile_select; }

private:
    Element* icon_frame = nullptr;
    Svg* device_icon = nullptr;
    PillButton* add_keyboard_pill = nullptr;
    Button* edit_profile_button = nullptr;
    Select* profile_select = nullptr;
    int32_t player = 0;
    bool assignment_card = false;
    uint32_t icon_state = 0;
    bool was_waiting = false;
    bool focus_request = false;
    bool instant_scroll = false;
};

class AssignPlayersModal : public Element {
public:
    AssignPlayersModal(ResourceId id, Element* parent);
    ~AssignPlayersModal() override;
    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "AssignPlayersModal"; }

    void update_buttons();
    void set_focus_catcher_enabled(bool on);
    void rebuild_player_cards();

    bool is_open = false;
    Element* get_cards_area() const { return cards_area; }
    Element* get_focus_catcher() const { return focus_catcher; }
    const std::vector<PlayerCard*>& get_player_cards() const { return player_cards; }
    Button* get_keep_button() const { return keep_button; }
    Button* get_retry_button() const { return retry_button; }
    Button* get_confirm_button() const { return confirm_button; }

private:
    void retry();

    Element* cards_area = nullptr;
    Element* focus_catcher = nullptr;
    std::vector<PlayerCard*> player_cards;
    Button* keep_button = nullptr;
    Button* retry_button = nullptr;
    Button* confirm_button = nullptr;
    // Collecting at the previous Update: collecting that stops without finishing (Escape)
    // brings the review buttons back.
    bool was_assigning = false;
};

// Set once the modal exists (after assign_players_context), null after it is destroyed.
extern std::atomic<AssignPlayersModal*> live_assign_players_modal;
extern ContextId assign_players_context;

void init_assign_players_modal();
void open_assign_players_modal();
void close_assign_players_modal();

// Fills the frame loop's builder of the modal.
void fill_controls_frame_neighbours(FrameNeighbours& neighbours);

} // namespace zephroui
