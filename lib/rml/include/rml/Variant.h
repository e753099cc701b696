// A small tagged value used for element attributes and event parameters.
#pragma once

#include "rml/Types.h"

#include <map>
#include <variant>

namespace Rml {

// Holds one value out of a fixed set of kinds, so that attributes and event parameters can share
// one map type. The constructor picks the kind, GetType reads it back, and the Get specialisations
// convert on the way out.
class Transform;

class Variant {
public:
	enum Type { NONE, BOOL, INT, FLOAT, STRING, COLOURB, TRANSFORMPTR };
	Variant() = default;
	Variant(bool v) : value_(v) {}
	Variant(int v) : value_(v) {}
	Variant(float v) : value_(v) {}
	Variant(double v) : value_(float(v)) {}
	// Without this overload a string literal would pick the bool constructor, since pointer to
	// bool is a built-in conversion.
	Variant(const char* v) : value_(String(v)) {}
	Variant(String v) : value_(std::move(v)) {}
	Variant(Colourb v) : value_(v) {}
	Variant(std::shared_ptr<Transform> v) : value_(std::move(v)) {}

	// Relies on the enumerators standing in the order of value_'s alternatives: a String has index
	// 4, which is STRING. Add a new kind at the same place in both.
	Type GetType() const { return Type(value_.index()); }
	// Converts to T where a conversion makes sense; otherwise returns `fallback`.
	template <typename T>
	T Get(T fallback = T()) const;
	bool operator==(const Variant& o) const { return value_ == o.value_; }

private:
	std::variant<std::monostate, bool, int, float, String, Colourb, std::shared_ptr<Transform>> value_;
};

using Dictionary = std::map<String, Variant>;
using ElementAttributes = Dictionary;

template <>
bool Variant::Get<bool>(bool fallback) const;
template <>
int Variant::Get<int>(int fallback) const;
template <>
float Variant::Get<float>(float fallback) const;
template <>
String Variant::Get<String>(String fallback) const;
template <>
Colourb Variant::Get<Colourb>(Colourb fallback) const;
template <>
std::shared_ptr<Transform> Variant::Get<std::shared_ptr<Transform>>(std::shared_ptr<Transform> fallback) const;

} // namespace Rml
