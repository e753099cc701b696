// Parsers turn one declaration value (text) into a Property. They are registered by name in the
// style-sheet specification and may be replaced by the application.
#pragma once

#include "rml/Property.h"

#include <unordered_map>

namespace Rml {

// Keyword name → keyword value, for parsers that take keywords.
using ParameterMap = std::unordered_map<String, int>;

class PropertyParser {
public:
	virtual ~PropertyParser() = default;
	// Parses `value` into `property`; returns false (leaving `property` unspecified) on failure.
	virtual bool ParseValue(Property& property, const String& value, const ParameterMap& parameters) const = 0;
};

} // namespace Rml
