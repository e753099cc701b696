// Built by the mod_queries_header_is_narrow test, which reads the headers the compiler lists.
#include "zephro/mods/mod_queries.h"
