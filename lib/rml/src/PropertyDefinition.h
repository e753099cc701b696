// The definition of one property: name, inheritance, default and parsers.
#pragma once

#include "rml/PropertyParser.h"

namespace Rml {

class PropertyDefinition {
public:
	bool Parse(Property& property, const String& value) const;

	PropertyId id = PropertyId::Invalid;
	String name;
	bool inherited = false;
	Property default_value;
	ParameterMap keywords;
	std::vector<PropertyParser*> parsers;
};

void InitialisePropertySpecification();

} // namespace Rml
