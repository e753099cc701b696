/*
 * Returns what upper() returns, so 1; compiling needs include_upper on the include path.
 */
#include "upper/api.h"
int lower(void) { return upper(); }
