/* A mod function that replaces a game function of the test game. */
int rep(int x) { return x * 2 + 100; }
