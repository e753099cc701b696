/* The one translation unit that defines volk's entry-point variables. */
#define VOLK_IMPLEMENTATION
#include <volk.h>
