#include "gpu_test_support.h"
