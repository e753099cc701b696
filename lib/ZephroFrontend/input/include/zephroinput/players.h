// Single-player mode, the player tables and the player-assignment flow.
// Thread: any; the tables and flags are guarded by the state lock.
#pragma once

#include "zephroinput/controller_identity.h"
#include "zephroinput/profiles.h"

#include <cstdint>

union SDL_Event;

namespace zephroinput {

constexpr int max_players = 128;
constexpr int player_count_multiplayer = 4;
constexpr int min_players = 1;

struct PlayerSlot {
    SDL_GameController* controller = nullptr;
    bool keyboard = false;
    int64_t last_input_time = 0;
};

void set_single_player_mode(bool on);
bool is_single_player_mode();
int get_player_count();
uint64_t get_active_player_count();
SDL_GameController* get_player_controller(int player, bool assigning);
bool is_player_index_valid(int player, bool assigning);
InputDevice get_player_device_kind(int player, bool assigning);
bool are_enough_players_assigned();

bool is_player_assignment_active();
void start_player_assignment();
void stop_player_assignment();
void commit_player_assignment();
void add_keyboard_player();
bool is_assignment_complete();
bool needs_more_players();
bool is_next_player_slot(int player);
bool is_keyboard_assigned();
int64_t get_player_assign_age(int player);
void handle_assignment_event(const SDL_Event& event);

// Controllers first seen in single-player mode wait here for their own profile.
void add_pending_controller(const ControllerIdentity& identity);
void assign_pending_controller_profiles();
int32_t get_or_create_controller_profile(const ControllerIdentity& identity);

} // namespace zephroinput
