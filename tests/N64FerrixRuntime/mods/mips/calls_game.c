/* A mod that calls a game function directly. */
void game_fn(void);
void call_game(void) { game_fn(); }
