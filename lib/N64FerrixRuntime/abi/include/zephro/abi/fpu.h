// The FPU control register's rounding mode mapped onto the host's rounding mode.
// Generated code calls these when it writes or reads FCR31; conversions that follow the
// current mode then use the host's mode.
#pragma once

#include <cfenv>
#include <cstdint>

namespace zephro {

// RM bits (FCR31 & 3): 0 nearest, 1 toward zero, 2 toward +inf, 3 toward -inf.
inline void set_rounding_mode_bits(std::uint32_t rm) {
    static constexpr int modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
    std::fesetround(modes[rm & 3]);
}

inline std::uint32_t get_rounding_mode_bits() {
    switch (std::fegetround()) {
    case FE_TOWARDZERO: return 1;
    case FE_UPWARD: return 2;
    case FE_DOWNWARD: return 3;
    default: return 0;
    }
}

} // namespace zephro
