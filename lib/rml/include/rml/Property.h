// A property value with its unit, and the transform value type.
#pragma once

#include "rml/PropertyId.h"
#include "rml/Variant.h"

#include <type_traits>

namespace Rml {

// Carries one style value as a Variant tagged with a Unit, together with its specificity and
// origin. Each basic unit has its own bit, so combined entries such as LENGTH serve as masks that
// Any tests a unit against. The Transforms helpers build primitives out of NumericValues, a
// Transform keeps them in order, and MakeProperty turns such a list into a Property.
// GetNumericValue hands back number and unit unconverted, so resolving relative units is left to
// the caller.
enum class Unit : std::uint32_t {
	UNKNOWN = 0,
	KEYWORD = 1 << 0,
	STRING = 1 << 1,
	NUMBER = 1 << 2,
	PX = 1 << 3,
	DEG = 1 << 4,
	RAD = 1 << 5,
	COLOUR = 1 << 6,
	DP = 1 << 7,
	X = 1 << 8,
	VW = 1 << 9,
	VH = 1 << 10,
	EM = 1 << 11,
	PERCENT = 1 << 12,
	REM = 1 << 13,
	INCH = 1 << 14,
	CM = 1 << 15,
	MM = 1 << 16,
	PT = 1 << 17,
	PC = 1 << 18,
	TRANSFORM = 1 << 19,

	// VW and VH count as absolute here; EM and REM join only at LENGTH.
	ABSOLUTE_LENGTH = PX | DP | INCH | CM | MM | PT | PC | VW | VH,
	LENGTH = ABSOLUTE_LENGTH | EM | REM,
	LENGTH_PERCENT = LENGTH | PERCENT,
	NUMBER_LENGTH_PERCENT = NUMBER | LENGTH_PERCENT,
	ANGLE = DEG | RAD,
};
constexpr Unit operator|(Unit a, Unit b) { return Unit(std::uint32_t(a) | std::uint32_t(b)); }
// True when the two share a bit: PX against LENGTH passes, PERCENT against LENGTH does not.
// UNKNOWN is 0, so it matches no mask, not even itself.
constexpr bool Any(Unit a, Unit mask) { return (std::uint32_t(a) & std::uint32_t(mask)) != 0; }

struct NumericValue {
	float number = 0;
	Unit unit = Unit::PX;
};

struct TransformPrimitive {
	enum Type : std::uint8_t { TRANSLATEX, TRANSLATEY, TRANSLATE2D, SCALEX, SCALEY, SCALE2D, ROTATE2D };
	Type type = TRANSLATE2D;
	NumericValue values[2];
};

namespace Transforms {
inline TransformPrimitive Translate2D(float x, float y, Unit unit = Unit::PX) {
	return {TransformPrimitive::TRANSLATE2D, {{x, unit}, {y, unit}}};
}
inline TransformPrimitive Translate2D(NumericValue x, NumericValue y) { return {TransformPrimitive::TRANSLATE2D, {x, y}}; }
inline TransformPrimitive Scale2D(float x, float y) {
	return {TransformPrimitive::SCALE2D, {{x, Unit::NUMBER}, {y, Unit::NUMBER}}};
}
inline TransformPrimitive Rotate2D(float angle, Unit unit = Unit::DEG) {
	// The empty braces leave the second slot at its default of 0 PX; only values[0] carries the
	// angle.
	return {TransformPrimitive::ROTATE2D, {{angle, unit}, {}}};
}
} // namespace Transforms

class PropertyDefinition;
struct PropertySource {
	String url;
	int line = 0;
	String rule_name;
};

class Property;

// An ordered list of transform primitives, applied left to right as in CSS.
class Transform {
public:
	using PrimitiveList = std::vector<TransformPrimitive>;
	Transform() = default;
	explicit Transform(PrimitiveList primitives) : primitives_(std::move(primitives)) {}
	static Property MakeProperty(PrimitiveList primitives);
	void AddPrimitive(const TransformPrimitive& p) { primitives_.push_back(p); }
	const PrimitiveList& GetPrimitives() const { return primitives_; }
	bool operator==(const Transform&) const;

private:
	PrimitiveList primitives_;
};
using TransformPtr = std::shared_ptr<Transform>;

class Property {
public:
	Property() = default;
	// Enums are excluded here so that they reach the next overload, which stores them as int:
	// Style::Display::Flex is held as 5.
	template <typename T>
	requires(!std::is_enum_v<T>) Property(T v, Unit u, int specificity_ = -1) : value(v), unit(u), specificity(specificity_) {}
	template <typename T>
	requires std::is_enum_v<T> Property(T keyword, Unit u) : value(int(keyword)), unit(u) {}
	Property(int keyword_or_int, Unit u) : value(keyword_or_int), unit(u) {}

	template <typename T>
	T Get() const {
		return value.Get<T>();
	}
	// The value as text, with its unit suffix where there is one.
	String ToString() const;
	NumericValue GetNumericValue() const { return {value.Get<float>(), unit}; }
	// Specificity, definition and source are ignored, so the same value set by two different rules
	// compares equal.
	bool operator==(const Property& o) const { return value == o.value && unit == o.unit; }

	Variant value;
	Unit unit = Unit::UNKNOWN;
	int specificity = -1;
	// Not owned, and null until set.
	const PropertyDefinition* definition = nullptr;
	int parser_index = -1;
	std::shared_ptr<const PropertySource> source;
};

} // namespace Rml
