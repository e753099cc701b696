// A set of parsed style rules (one or more sheets) that a document styles itself with.
#pragma once

#include "rml/Property.h"

#include <cstdint>

namespace Rml {

struct StyleRule; // internal

class StyleSheetContainer {
public:
	StyleSheetContainer();
	~StyleSheetContainer();

	// Parses RCSS text from the stream and adds its rules. Malformed rules and declarations are
	// reported through the system interface and skipped. Returns false only if nothing could be read.
	bool LoadStyleSheetContainer(Stream* stream, int begin_line_number = 1);
	// Adds `other`'s rules after this container's (they win at equal specificity).
	void MergeStyleSheetContainer(const StyleSheetContainer& other);
	// A new container with this container's rules followed by `other`'s.
	std::shared_ptr<StyleSheetContainer> CombineStyleSheetContainer(const StyleSheetContainer& other) const;

	std::size_t GetNumRules() const { return rules_.size(); }
	const std::vector<std::shared_ptr<const StyleRule>>& GetRules() const { return rules_; }
	// Rule order counter used to break specificity ties; grows with every added rule.
	int GetNextOrder() {
		revision_ = NextRevision();
		return next_order_++;
	}
	void AddRule(std::shared_ptr<const StyleRule> rule) { rules_.push_back(std::move(rule)); }
	// Changes whenever rules are added; unique across all containers of the process.
	std::uint64_t GetRevision() const { return revision_; }

private:
	static std::uint64_t NextRevision();
	std::vector<std::shared_ptr<const StyleRule>> rules_;
	int next_order_ = 0;
	std::uint64_t revision_ = NextRevision();
};

} // namespace Rml
