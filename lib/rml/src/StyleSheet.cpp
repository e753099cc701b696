// RCSS parsing, selectors and matching, style-sheet containers.
//
// [SECTION] Selectors
// [SECTION] Matching
// [SECTION] Style-sheet text
// [SECTION] Containers
#include "Internal.h"
#include "rml/Stream.h"
#include "rml/StyleSheetContainer.h"
#include "rml/StyleSheetSpecification.h"

#include <algorithm>
#include <atomic>

namespace Rml {

// ============================================================================================
// [SECTION] Selectors
// ============================================================================================
namespace {

// Bytes from 0x80 up count as identifier characters so that multi-byte UTF-8 names stay in one
// piece. The cast to unsigned char is needed because std::isalnum has undefined behaviour for
// negative values, which a plain char can hold.
bool IsIdentChar(char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || (unsigned char)c >= 0x80; }

// Recursive-descent parser with a single cursor, pos_, that only moves forward. ParseList calls
// ParseComplex for each comma-separated selector, which calls ParseCompound for each part between
// combinators; :not() recurses into ParseComplex. A false return leaves the cursor and the output
// half done, so the caller has to discard both.
class SelectorParser {
public:
	explicit SelectorParser(const String& t) : text_(t) {}

	// Parses one complex selector up to a top-level comma or the end.
	bool ParseComplex(Selector& out) {
		// The selector may end at ',' or ')', and neither is consumed: ParseList and the :not()
		// loop check for them and decide whether they are legal there. A ')' at the top level
		// therefore makes ParseList fail.
		SkipSpace();
		while (true) {
			SelectorCompound compound;
			if (!ParseCompound(compound))
				return false;
			out.compounds.push_back(std::move(compound));
			// The space has to be remembered, because it is a combinator only when no '>', '+' or
			// '~' follows. "a b" gives ' ', "a > b" gives '>', and "a*" fails since nothing
			// separates the two compounds.
			bool had_space = SkipSpace();
			if (AtEnd() || Peek() == ',' || Peek() == ')')
				break;
			char comb = ' ';
			if (Peek() == '>' || Peek() == '+' || Peek() == '~') {
				comb = text_[pos_++];
				SkipSpace();
			} else if (!had_space)
				return false;
			// combinators[i] joins compounds[i] and compounds[i + 1], so there is one combinator
			// fewer than compounds. "div > p a" gives three compounds and the combinators '>' and
			// ' '. MatchFrom relies on this indexing.
			out.combinators.push_back(comb);
		}
		out.specificity = 0;
		for (const SelectorCompound& c : out.compounds)
			out.specificity += CompoundSpecificity(c);
		return true;
	}

	bool ParseList(std::vector<Selector>& out) {
		while (true) {
			Selector s;
			if (!ParseComplex(s))
				return false;
			out.push_back(std::move(s));
			SkipSpace();
			if (AtEnd())
				return true;
			if (Peek() != ',')
				return false;
			++pos_;
		}
	}

	// Set when a pseudo-element turns up anywhere in the text, even inside :not(), and not cleared
	// again. Parsing carries on past it; ParseSelectorList looks at the flag afterwards and
	// rejects the complete list.
	bool pseudo_element = false;

private:
	// Weight of one compound; ParseComplex adds these up over the selector. "a.btn:hover" gives
	// one kTag plus two kClass, while "*" adds nothing. The negations already carry their own
	// specificity, because the nested ParseComplex call filled it in.
	static int CompoundSpecificity(const SelectorCompound& c) {
		int s = 0;
		if (!c.tag.empty() && c.tag != "*")
			s += Specificity::kTag;
		if (!c.id.empty())
			s += Specificity::kId;
		s += int(c.classes.size() + c.pseudo_classes.size() + c.attributes.size()) * Specificity::kClass;
		if (c.structural & 1)
			s += Specificity::kClass;
		if (c.structural & 2)
			s += Specificity::kClass;
		for (const Selector& n : c.negations)
			s += n.specificity;
		return s;
	}

	// Reads an optional tag followed by any run of '#', '.', '[' and ':' parts, and stops without
	// an error at the first other character, which ParseComplex then judges. It returns false if
	// nothing was read, so "> p" and "a >" are both rejected.
	bool ParseCompound(SelectorCompound& c) {
		bool any = false;
		if (!AtEnd() && (Peek() == '*' || IsIdentChar(Peek()))) {
			// The comma expression steps over the '*' and yields it as the tag. Tag names are
			// lower-cased, while ids and classes keep their case.
			c.tag = Peek() == '*' ? (++pos_, String("*")) : ToLower(Ident());
			any = true;
		}
		while (!AtEnd()) {
			char ch = Peek();
			if (ch == '#') {
				++pos_;
				c.id = Ident();
				if (c.id.empty())
					return false;
			} else if (ch == '.') {
				++pos_;
				String cls = Ident();
				if (cls.empty())
					return false;
				c.classes.push_back(cls);
			} else if (ch == '[') {
				++pos_;
				AttributeSelector a;
				SkipSpace();
				a.name = ToLower(Ident());
				SkipSpace();
				if (a.name.empty() || AtEnd())
					return false;
				if (Peek() != ']') {
					// A two-character operator is stored as its first character. For [lang|=en],
					// op becomes '|' and the cursor moves to '=', which the shared increment below
					// then skips, just as it does for a plain '='. Without an operator op keeps
					// its default, which MatchAttribute reads as a test for presence.
					if (Peek() == '=')
						a.op = '=';
					else if (pos_ + 1 < text_.size() && text_[pos_ + 1] == '=' && String("~^$*|").find(Peek()) != String::npos)
						a.op = text_[pos_++];
					else
						return false;
					++pos_;
					SkipSpace();
					if (!AtEnd() && (Peek() == '"' || Peek() == '\'')) {
						char q = text_[pos_++];
						// A quoted value runs to the next quote of the same kind, with no escape
						// handling. It may hold spaces or ']', which an unquoted value cannot,
						// since that is read by Ident.
						auto end = text_.find(q, pos_);
						if (end == String::npos)
							return false;
						a.value = text_.substr(pos_, end - pos_);
						pos_ = end + 1;
					} else
						a.value = Ident();
					SkipSpace();
				}
				if (AtEnd() || Peek() != ']')
					return false;
				++pos_;
				c.attributes.push_back(a);
			} else if (ch == ':') {
				++pos_;
				bool element = false;
				if (!AtEnd() && Peek() == ':') {
					++pos_;
					element = true;
				}
				String name = ToLower(Ident());
				if (name.empty())
					return false;
				if (element || name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
					pseudo_element = true; // rules on generated content are not applied
				} else if (name == "not") {
					if (AtEnd() || Peek() != '(')
						return false;
					++pos_;
					// Each selector in the :not() list becomes its own negation and may contain
					// combinators. ParseComplex stops in front of ',' or ')', so both are consumed
					// here; reaching the end of the text before ')' is an error.
					while (true) {
						Selector inner;
						if (!ParseComplex(inner))
							return false;
						c.negations.push_back(std::move(inner));
						SkipSpace();
						if (AtEnd())
							return false;
						if (Peek() == ',') {
							++pos_;
							continue;
						}
						if (Peek() != ')')
							return false;
						++pos_;
						break;
					}
				} else if (name == "first-child")
					c.structural |= 1;
				else if (name == "last-child")
					c.structural |= 2;
				else if (name == "only-child")
					c.structural |= 3;
				else
					c.pseudo_classes.push_back(name);
			} else
				break;
			any = true;
		}
		return any;
	}

	String Ident() {
		std::size_t start = pos_;
		while (!AtEnd() && IsIdentChar(Peek()))
			++pos_;
		return text_.substr(start, pos_ - start);
	}
	bool SkipSpace() {
		bool any = false;
		while (!AtEnd() && std::isspace((unsigned char)Peek())) {
			++pos_;
			any = true;
		}
		return any;
	}
	bool AtEnd() const { return pos_ >= text_.size(); }
	// Callers test AtEnd first.
	char Peek() const { return text_[pos_]; }

	// Held by reference, so the text must outlive the parser.
	const String& text_;
	std::size_t pos_ = 0;
};

} // namespace

// Appends to `out` only when the entire text parses. The selectors are gathered in a local list
// first, so a failure in the third of three selectors leaves `out` as it was.
bool ParseSelectorList(const String& text, std::vector<Selector>& out) {
	SelectorParser p(text);
	std::vector<Selector> list;
	if (!p.ParseList(list) || p.pseudo_element)
		return false;
	out.insert(out.end(), list.begin(), list.end());
	return true;
}

// ============================================================================================
// [SECTION] Matching
// ============================================================================================
namespace {

// A missing attribute fails for every operator; a present one with no operator matches whatever
// its value is.
bool MatchAttribute(const AttributeSelector& a, const Element* e) {
	const Variant* v = e->GetAttribute(a.name);
	if (!v)
		return false;
	if (a.op == 0)
		return true;
	String s = v->Get<String>();
	switch (a.op) {
	case '=': return s == a.value;
	// compare() clamps the length to the end of `s`, so a value shorter than the prefix simply
	// compares unequal. The '$' case needs its explicit size check because its start offset would
	// otherwise wrap around.
	case '^': return s.compare(0, a.value.size(), a.value) == 0;
	case '$': return s.size() >= a.value.size() && s.compare(s.size() - a.value.size(), a.value.size(), a.value) == 0;
	case '*': return s.find(a.value) != String::npos;
	// Matches the exact value or the value followed by '-': "en" matches "en" and "en-US" but not
	// "english".
	case '|': return s == a.value || s.compare(0, a.value.size() + 1, a.value + "-") == 0;
	case '~':
		for (const String& w : SplitString(s, ' '))
			if (w == a.value)
				return true;
		return false;
	}
	return false;
}

// All conditions must hold, and an empty compound field imposes none. The tag is compared as it
// is, so it matches only if the element reports its tag name in lower case, as the parser stores
// it.
bool MatchCompound(const SelectorCompound& c, const Element* e) {
	if (!c.tag.empty() && c.tag != "*" && c.tag != e->GetTagName())
		return false;
	if (!c.id.empty() && c.id != e->GetId())
		return false;
	for (const String& cls : c.classes)
		if (!e->IsClassSet(cls))
			return false;
	for (const String& pc : c.pseudo_classes)
		if (!e->IsPseudoClassSet(pc))
			return false;
	for (const AttributeSelector& a : c.attributes)
		if (!MatchAttribute(a, e))
			return false;
	// Bit 1 asks for no previous sibling and bit 2 for no next sibling; :only-child sets both. An
	// element without a parent matches none of these, even though it has no siblings.
	if (c.structural) {
		const Element* parent = e->GetParentNode();
		if (!parent)
			return false;
		if ((c.structural & 1) && e->GetPreviousSibling())
			return false;
		if ((c.structural & 2) && e->GetNextSibling())
			return false;
	}
	// Each negation is matched as a full selector ending at `e`, and a single hit rules the
	// element out.
	for (const Selector& n : c.negations)
		if (MatchSelector(n, e))
			return false;
	return true;
}

// Matches compounds[0..index] with compounds[index] on `e`.
bool MatchFrom(const Selector& s, int index, const Element* e) {
	if (!MatchCompound(s.compounds[index], e))
		return false;
	if (index == 0)
		return true;
	// The combinator to the left of compounds[index]; it decides which elements may stand for
	// compounds[index - 1].
	char comb = s.combinators[index - 1];
	switch (comb) {
	case '>': {
		const Element* p = e->GetParentNode();
		return p && MatchFrom(s, index - 1, p);
	}
	case '+': {
		const Element* p = e->GetPreviousSibling();
		return p && MatchFrom(s, index - 1, p);
	}
	case '~':
		for (const Element* p = e->GetPreviousSibling(); p; p = p->GetPreviousSibling())
			if (MatchFrom(s, index - 1, p))
				return true;
		return false;
	default:
		// Every ancestor has to be tried, not only the nearest that fits. For "a > b c" the
		// closest b may not be a child of an a while a b further up is, so a failed attempt moves
		// on upwards. The '~' case does the same over earlier siblings.
		for (const Element* p = e->GetParentNode(); p; p = p->GetParentNode())
			if (MatchFrom(s, index - 1, p))
				return true;
		return false;
	}
}

} // namespace

// Matching runs from right to left: the last compound must fit `element` itself, and MatchFrom
// then looks for the others among its ancestors and earlier siblings. A selector without compounds
// matches nothing. `element` must not be null.
bool MatchSelector(const Selector& selector, const Element* element) {
	if (selector.compounds.empty())
		return false;
	return MatchFrom(selector, int(selector.compounds.size()) - 1, element);
}

// ============================================================================================
// [SECTION] Style-sheet text
// ============================================================================================
namespace {

// Removes comments, keeping line breaks so that line numbers stay right.
String StripComments(const String& text, bool& unterminated) {
	unterminated = false;
	String out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '*') {
			std::size_t end = text.find("*/", i + 2);
			std::size_t stop = end == String::npos ? text.size() : end + 2;
			unterminated |= end == String::npos;
			for (std::size_t k = i; k < stop; ++k)
				if (text[k] == '\n')
					out += '\n';
			i = stop - 1;
		} else
			out += text[i];
	}
	return out;
}

// Line numbers of positions in a sheet, counted as the parser moves forward through it: each
// character is counted once, however many rules ask.
class LineCounter {
public:
	LineCounter(const String& text, int begin_line) : text_(text), line_(begin_line) {}
	int At(std::size_t pos) {
		// Also turns npos into the end of the text.
		pos = std::min(pos, text_.size());
		if (pos >= pos_)
			line_ += int(std::count(text_.begin() + pos_, text_.begin() + pos, '\n'));
		else
			line_ -= int(std::count(text_.begin() + pos, text_.begin() + pos_, '\n'));
		pos_ = pos;
		return line_;
	}

private:
	const String& text_;
	std::size_t pos_ = 0;
	int line_;
};

// Finds the '}' that closes the block opened just before `pos`; npos if unbalanced.
std::size_t FindBlockEnd(const String& text, std::size_t pos) {
	// Starts at 1 for the brace already passed. Nested blocks raise it, so the whole of an at-rule
	// with inner rules is spanned, and braces inside quotes are not counted.
	int depth = 1;
	char quote = 0;
	for (std::size_t i = pos; i < text.size(); ++i) {
		char c = text[i];
		if (quote) {
			if (c == quote)
				quote = 0;
		} else if (c == '"' || c == '\'')
			quote = c;
		else if (c == '{')
			++depth;
		else if (c == '}' && --depth == 0)
			return i;
	}
	return String::npos;
}

} // namespace

void ParseDeclarations(const String& text, PropertyList& out, std::vector<bool>* important, const String& context_name) {
	// Split on ';' outside quotes and parentheses.
	std::size_t start = 0;
	int depth = 0;
	char quote = 0;
	// Runs one step past the end with an imaginary ';', so the last declaration is handled even
	// without a terminator.
	for (std::size_t i = 0; i <= text.size(); ++i) {
		char c = i < text.size() ? text[i] : ';';
		if (quote) {
			if (c == quote)
				quote = 0;
			// At the end of the text an open quote does not stop the flow: the imaginary ';' still
			// closes the declaration.
			if (i < text.size())
				continue;
		}
		if (c == '"' || c == '\'') {
			quote = c;
			continue;
		}
		if (c == '(')
			++depth;
		else if (c == ')')
			depth = std::max(0, depth - 1);
		// A ';' inside parentheses belongs to the value, as in "url(a;b)", unless the text has
		// ended. Depth is kept from going below 0 so that a stray ')' cannot upset later
		// parentheses.
		if (c != ';' || (depth > 0 && i < text.size()))
			continue;
		String decl = Trim(text.substr(start, i - start));
		start = i + 1;
		if (decl.empty())
			continue;
		// The first colon separates name and value, so later colons stay in the value.
		auto colon = decl.find(':');
		if (colon == String::npos) {
			Log::Message(Log::LT_WARNING, "%s: declaration '%s' has no value; skipped", context_name.c_str(), decl.c_str());
			continue;
		}
		String name = Trim(decl.substr(0, colon));
		String value = Trim(decl.substr(colon + 1));
		bool is_important = false;
		// For "red !important" the '!' is at 4, and the value is cut back to "red". Any other word
		// after the last '!' leaves the value untouched.
		auto bang = value.rfind('!');
		if (bang != String::npos && ToLower(Trim(value.substr(bang + 1))) == "important") {
			is_important = true;
			value = Trim(value.substr(0, bang));
		}
		// Remembered so that entries added by a declaration that then fails can be cut off again.
		std::size_t before = out.size();
		if (!StyleSheetSpecification::ParsePropertyDeclaration(out, name, value)) {
			out.resize(before);
			Log::Message(Log::LT_WARNING, "%s: cannot parse '%s: %s'; skipped", context_name.c_str(), name.c_str(),
			             value.c_str());
			continue;
		}
		// One declaration may add several properties, and each new slot gets the same flag. This
		// keeps the two lists parallel, provided `important` already matched `out` on entry.
		if (important)
			important->resize(out.size(), is_important);
	}
}

// Works through the sheet block by block: find the prelude, find the matching '}', parse the
// selectors, then the declarations, and add the rules to the container. Bad rules are logged and
// skipped, so the ones around them still load; only an unclosed block ends parsing early.
void ParseStyleSheet(StyleSheetContainer& container, const String& raw, const String& source_url, int begin_line) {
	bool unterminated = false;
	String text = StripComments(raw, unterminated);
	if (unterminated)
		Log::Message(Log::LT_WARNING, "%s: comment is not closed; the rest of the sheet is skipped", source_url.c_str());
	LineCounter lines(text, begin_line);
	std::size_t pos = 0;
	while (pos < text.size()) {
		std::size_t open = text.find_first_of("{};", pos);
		if (open == String::npos) {
			if (!Trim(text.substr(pos)).empty())
				Log::Message(Log::LT_WARNING, "%s:%d: stray text at the end of the style sheet; skipped", source_url.c_str(),
				             lines.At(pos));
			break;
		}
		String prelude = Trim(text.substr(pos, open - pos));
		if (text[open] != '{') {
			// A lone ';', as after "};", is passed over silently. Text ending in ';' and any
			// unmatched '}' are reported.
			if (!prelude.empty() || text[open] == '}')
				Log::Message(Log::LT_WARNING, "%s:%d: unexpected '%c'; skipped", source_url.c_str(), lines.At(open), text[open]);
			pos = open + 1;
			continue;
		}
		std::size_t close = FindBlockEnd(text, open + 1);
		if (close == String::npos) {
			Log::Message(Log::LT_WARNING, "%s:%d: block is not closed; the rest of the sheet is skipped", source_url.c_str(),
			             lines.At(open));
			break;
		}
		String body = text.substr(open + 1, close - open - 1);
		// The line of the first character of the selector, not of the brace, which may be lines
		// further down. `pos` must still point at the start of the rule here, so it is advanced
		// only afterwards.
		int line = lines.At(text.find_first_not_of(" \t\r\n", pos));
		pos = close + 1;
		if (prelude.empty()) {
			Log::Message(Log::LT_WARNING, "%s:%d: block without a selector; skipped", source_url.c_str(), line);
			continue;
		}
		if (prelude[0] == '@') {
			// At-rules (media queries, keyframes, sprite sheets, font faces) are not supported.
			Log::Message(Log::LT_INFO, "%s:%d: at-rule '%s' ignored", source_url.c_str(), line, prelude.c_str());
			continue;
		}
		std::vector<Selector> selectors;
		if (!ParseSelectorList(prelude, selectors)) {
			// Selectors on generated content are expected to be turned down, so these spellings
			// are dropped without a warning.
			if (prelude.find("::") == String::npos && prelude.find(":before") == String::npos &&
			    prelude.find(":after") == String::npos)
				Log::Message(Log::LT_WARNING, "%s:%d: cannot parse selector '%s'; rule skipped", source_url.c_str(), line,
				             prelude.c_str());
			continue;
		}
		PropertyList properties;
		std::vector<bool> important;
		ParseDeclarations(body, properties, &important, source_url + ":" + std::to_string(line));
		if (properties.empty())
			continue;
		// One source record is shared by all properties of the block, and by the copies made for
		// each selector.
		auto source = std::make_shared<PropertySource>(PropertySource{source_url, line, prelude});
		for (auto& p : properties)
			p.second.source = source;
		// "h1, h2 { ... }" becomes two rules, each with its own selector, order number and copy of
		// the properties.
		for (Selector& s : selectors) {
			auto rule = std::make_shared<StyleRule>();
			rule->selector = std::move(s);
			rule->properties = properties;
			rule->important = important;
			rule->order = container.GetNextOrder();
			container.AddRule(std::move(rule));
		}
	}
}

// ============================================================================================
// [SECTION] Containers
// ============================================================================================

StyleSheetContainer::StyleSheetContainer() = default;

// The counter is shared by all containers, so no two calls get the same value, whichever container
// or thread asks. Relaxed ordering is enough because only the uniqueness of the number matters,
// not the order of other memory accesses.
std::uint64_t StyleSheetContainer::NextRevision() {
	static std::atomic<std::uint64_t> next{1};
	return next.fetch_add(1, std::memory_order_relaxed);
}
StyleSheetContainer::~StyleSheetContainer() = default;

// Returns false only for a null stream. Syntax errors are logged by ParseStyleSheet and do not
// affect the result.
bool StyleSheetContainer::LoadStyleSheetContainer(Stream* stream, int begin_line_number) {
	if (!stream)
		return false;
	String text = stream->ReadAll();
	ParseStyleSheet(*this, text, stream->GetSourceURL(), begin_line_number);
	return true;
}

void StyleSheetContainer::MergeStyleSheetContainer(const StyleSheetContainer& other) {
	// Merging a container into itself would grow rules_ while the loop iterates over it and
	// invalidate the iterators.
	if (&other == this)
		return;
	for (const auto& rule : other.rules_) {
		// The rule is copied because it gets a new order number here; changing the shared object
		// would renumber it in `other` as well. Numbers are drawn in the sequence in which `other`
		// holds its rules.
		auto copy = std::make_shared<StyleRule>(*rule);
		copy->order = GetNextOrder();
		rules_.push_back(std::move(copy));
	}
}

// Neither input is changed. The rules of this container are merged first and so draw their order
// numbers before those of `other`.
std::shared_ptr<StyleSheetContainer> StyleSheetContainer::CombineStyleSheetContainer(const StyleSheetContainer& other) const {
	auto result = std::make_shared<StyleSheetContainer>();
	result->MergeStyleSheetContainer(*this);
	result->MergeStyleSheetContainer(other);
	return result;
}

} // namespace Rml
