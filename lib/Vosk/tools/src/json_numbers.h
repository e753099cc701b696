// Number reads for the preset documents. The JSON library turns a floating-point JSON number
// into the requested type with a plain cast, which is undefined when the value does not fit;
// these reads give floats that overflow their range as infinities and refuse integers that do
// not fit with the library's own out_of_range exception.
#pragma once

#include <limits>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace Vosk::jsonread {

template <typename T>
T number(const nlohmann::json& v) {
    if (!v.is_number_float()) {
        return v.get<T>(); // integers, booleans; anything else is the library's type error
    }
    double d = v.get<double>();
    if constexpr (std::is_floating_point_v<T>) {
        if (d > static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::infinity();
        if (d < static_cast<double>(std::numeric_limits<T>::lowest())) return -std::numeric_limits<T>::infinity();
        return static_cast<T>(d);
    } else {
        constexpr double low = static_cast<double>(std::numeric_limits<T>::min());
        constexpr double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
        if (!(d >= low && d < high)) {
            throw nlohmann::json::out_of_range::create(406, "number " + v.dump() + " does not fit the field", &v);
        }
        return static_cast<T>(d);
    }
}

// `key` of the object `doc`, or `fallback` when absent; a document that is not an object is
// the library's type error, as with json::value.
template <typename T>
T numberOr(const nlohmann::json& doc, const char* key, T fallback) {
    if (!doc.is_object()) {
        (void)doc.value(key, fallback); // throws the library's error
    }
    auto it = doc.find(key);
    return it == doc.end() ? fallback : number<T>(*it);
}

} // namespace Vosk::jsonread
