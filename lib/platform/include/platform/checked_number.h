// Numbers from outside (JSON files, archives) turned into integers by a conversion that is
// defined for every input. A float-to-integer conversion whose truncated value does not fit the
// target is undefined behaviour in C++, and so is NaN; these helpers give nothing instead, and
// the caller takes the field's default.
//
// The one place that turns a JSON number into an integer: every reader of an integer member
// goes through json_integer. Header-only, no state, any thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace platform {

template <class Int>
concept CheckedInteger = std::is_integral_v<Int> && !std::is_same_v<Int, bool>;

// The value truncated toward zero, when that fits Int; nothing for NaN, infinities and values
// out of range.
template <CheckedInteger Int>
std::optional<Int> checked_integer(double value) {
    using Limits = std::numeric_limits<Int>;
    const double truncated = std::trunc(value);
    // 2^digits is one past the largest value and exact in a double; the smallest signed value
    // is its negation, also exact.
    const double upper = std::ldexp(1.0, Limits::digits);
    const double lower = Limits::is_signed ? -upper : 0.0;
    if (!(truncated >= lower && truncated < upper)) {
        return std::nullopt;
    }
    return static_cast<Int>(truncated);
}

template <CheckedInteger Int>
std::optional<Int> checked_integer(std::int64_t value) {
    if (!std::in_range<Int>(value)) {
        return std::nullopt;
    }
    return static_cast<Int>(value);
}

template <CheckedInteger Int>
std::optional<Int> checked_integer(std::uint64_t value) {
    if (!std::in_range<Int>(value)) {
        return std::nullopt;
    }
    return static_cast<Int>(value);
}

// A JSON number of any kind (signed, unsigned or floating point; a fraction is cut toward zero)
// as Int; nothing when it does not fit or the value is not a number. `Json` is nlohmann::json
// or any type with its number interface.
template <CheckedInteger Int, class Json>
std::optional<Int> json_integer(const Json& value) {
    if (value.is_number_unsigned()) {
        return checked_integer<Int>(value.template get<std::uint64_t>());
    }
    if (value.is_number_integer()) {
        return checked_integer<Int>(value.template get<std::int64_t>());
    }
    if (value.is_number_float()) {
        return checked_integer<Int>(value.template get<double>());
    }
    return std::nullopt;
}

} // namespace platform
