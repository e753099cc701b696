// The registry of property definitions, shorthands and value parsers.
#pragma once

#include "rml/PropertyParser.h"

namespace Rml {

class PropertyDefinition;

class StyleSheetSpecification {
public:
	// The parser registered under `name` ("number", "length", "length_percent", "keyword",
	// "string", "color", "transform"), or null. The object lives until Shutdown.
	static PropertyParser* GetParser(const String& name);
	// Gives every property that parses with the parser registered under `name` the rules of
	// `replacement` instead (not owned; it must outlive the library's use of it). Null restores
	// the built-in rules. Only "color" can be replaced; returns false for any other name.
	static bool SetParserReplacement(const String& name, const PropertyParser* replacement);
	static const PropertyDefinition* GetProperty(PropertyId id);
	static PropertyId GetPropertyId(const String& name);
	static const String& GetPropertyName(PropertyId id);
	// Parses one declaration `name: value` (shorthands expand) into (id, property) pairs.
	// Returns false when the name is unknown or the value does not parse.
	static bool ParsePropertyDeclaration(std::vector<std::pair<PropertyId, Property>>& out, const String& name,
	                                     const String& value);
};

} // namespace Rml
