// The markup parser: documents ("<rml><head>…</head><body>…</body></rml>") and inner markup.
#include "Internal.h"
#include "rml/ElementDocument.h"
#include "rml/Factory.h"

#include <cstdlib>

namespace Rml {

namespace {

// The root takes a slot of this budget, as ParseMarkup compares it with the size of its
// open-element stack.
constexpr int kMaxDepth = 200; // deeper nesting is flattened, so recursion elsewhere stays bounded

// Compares exactly, so the caller must pass a lower-case tag. ParseMarkup never pushes these tags,
// so they take no children.
bool IsVoidTag(const String& tag) {
	return tag == "br" || tag == "img" || tag == "input" || tag == "hr" || tag == "meta" || tag == "link";
}

// The cast keeps bytes above 127 from reaching isalnum as negative values, which is undefined
// behaviour.
bool IsNameChar(char c) { return std::isalnum((unsigned char)c) || c == '-' || c == '_' || c == ':' || c == '.'; }

} // namespace

String DecodeEntities(const String& text) {
	String out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] != '&') {
			out += text[i];
			continue;
		}
		std::size_t semi = text.find(';', i);
		// At most nine characters may stand between '&' and ';', just enough for "#x10FFFF" and
		// one more. Otherwise the '&' is literal, and the loop copies what follows it as ordinary
		// text.
		if (semi == String::npos || semi - i > 10) {
			out += '&';
			continue;
		}
		String name = text.substr(i + 1, semi - i - 1);
		if (name == "lt")
			out += '<';
		else if (name == "gt")
			out += '>';
		else if (name == "amp")
			out += '&';
		else if (name == "quot")
			out += '"';
		else if (name == "apos")
			out += '\'';
		else if (name == "nbsp")
			AppendUtf8(out, 0xA0);
		else if (name.size() > 1 && name[0] == '#') {
			bool hex = name[1] == 'x' || name[1] == 'X';
			const char* digits = name.c_str() + (hex ? 2 : 1);
			char* end = nullptr;
			unsigned long cp = std::strtoul(digits, &end, hex ? 16 : 10);
			// Refuses missing digits, trailing characters, zero, surrogates and values past the
			// Unicode range. An overflowing number is caught too, as strtoul then returns its
			// maximum.
			if (end == digits || *end || cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
				out += '&';
				continue;
			}
			AppendUtf8(out, char32_t(cp));
		} else {
			out += '&';
			continue;
		}
		// Jumps to the semicolon, and the loop's ++i steps past it. The rejected cases skip this
		// line, so their text stays as written.
		i = semi;
	}
	return out;
}

// Apostrophes pass unchanged, so the result suits text and double-quoted attribute values.
String EscapeText(const String& text) {
	String out;
	for (char c : text) {
		switch (c) {
		case '<': out += "&lt;"; break;
		case '>': out += "&gt;"; break;
		case '&': out += "&amp;"; break;
		case '"': out += "&quot;"; break;
		default: out += c;
		}
	}
	return out;
}

// A false result means that something was warned about; the elements built so far stay under root.
// With whole_document set, only the content of body becomes elements. The header may be null, and
// style sheets are then not collected.
bool ParseMarkup(Element* root, const String& markup, DocumentHeader* header, bool whole_document) {
	bool ok = true;
	// Runs in parallel with tags: slot 0 is root, and both must grow and shrink together. The
	// pointers do not own anything, since each element belongs to its parent.
	std::vector<Element*> stack{root};
	std::vector<String> tags{""};
	bool in_body = !whole_document;
	// Collects raw text until a complete tag is read. Comments do not flush it, so "a<!--x-->b"
	// gives one text element "ab".
	String pending_text;
	std::size_t pos = 0;

	auto flush_text = [&]() {
		if (pending_text.empty())
			return;
		// Text outside body is dropped, not kept for later.
		if (in_body) {
			auto text = std::make_unique<ElementText>();
			text->SetText(DecodeEntities(pending_text));
			stack.back()->AppendChild(std::move(text));
		}
		pending_text.clear();
	};
	auto warn = [&](const char* what, std::size_t at) {
		ok = false;
		Log::Message(Log::LT_WARNING, "markup: %s at offset %zu", what, at);
	};

	while (pos < markup.size()) {
		std::size_t lt = markup.find('<', pos);
		if (lt == String::npos) {
			pending_text += markup.substr(pos);
			break;
		}
		pending_text += markup.substr(pos, lt - pos);
		pos = lt;
		if (markup.compare(pos, 4, "<!--") == 0) {
			std::size_t end = markup.find("-->", pos + 4);
			if (end == String::npos)
				warn("unterminated comment", pos);
			pos = end == String::npos ? markup.size() : end + 3;
			continue;
		}
		if (markup.compare(pos, 2, "<!") == 0 || markup.compare(pos, 2, "<?") == 0) {
			std::size_t end = markup.find('>', pos);
			pos = end == String::npos ? markup.size() : end + 1;
			continue;
		}
		bool closing = pos + 1 < markup.size() && markup[pos + 1] == '/';
		std::size_t p = pos + (closing ? 2 : 1);
		std::size_t name_start = p;
		while (p < markup.size() && IsNameChar(markup[p]))
			++p;
		String tag = ToLower(markup.substr(name_start, p - name_start));
		if (tag.empty()) {
			// A lone '<' is text.
			pending_text += '<';
			pos += 1;
			continue;
		}
		// Attributes.
		ElementAttributes attributes;
		bool self_closing = false, malformed = false;
		while (true) {
			while (p < markup.size() && std::isspace((unsigned char)markup[p]))
				++p;
			if (p >= markup.size()) {
				malformed = true;
				break;
			}
			if (markup[p] == '>') {
				++p;
				break;
			}
			if (markup[p] == '/' && p + 1 < markup.size() && markup[p + 1] == '>') {
				self_closing = true;
				p += 2;
				break;
			}
			std::size_t an = p;
			while (p < markup.size() && IsNameChar(markup[p]))
				++p;
			if (p == an) {
				malformed = true;
				break;
			}
			String name = ToLower(markup.substr(an, p - an));
			while (p < markup.size() && std::isspace((unsigned char)markup[p]))
				++p;
			if (p < markup.size() && markup[p] == '=') {
				++p;
				while (p < markup.size() && std::isspace((unsigned char)markup[p]))
					++p;
				String value;
				if (p < markup.size() && (markup[p] == '"' || markup[p] == '\'')) {
					char q = markup[p];
					std::size_t end = markup.find(q, p + 1);
					if (end == String::npos) {
						malformed = true;
						break;
					}
					value = markup.substr(p + 1, end - p - 1);
					p = end + 1;
				} else {
					// An unquoted value ends at whitespace or '>', so a slash is part of it:
					// "src=a/>" gives "a/" and the tag is not self-closing.
					std::size_t vs = p;
					while (p < markup.size() && !std::isspace((unsigned char)markup[p]) && markup[p] != '>')
						++p;
					value = markup.substr(vs, p - vs);
				}
				attributes[name] = DecodeEntities(value);
			} else
				attributes[name] = String();
		}
		// Steps past the '<' alone, so the rest of the broken tag is read again as text.
		if (malformed) {
			warn("malformed tag", pos);
			pending_text += '<';
			pos += 1;
			continue;
		}
		pos = p;
		// Must come before the stack changes, so that the text lands in the element that was open
		// around it.
		flush_text();

		if (closing) {
			int match = -1;
			// Searches from the innermost element and stops at 1, so root can never be closed.
			for (int i = int(tags.size()) - 1; i >= 1; --i)
				if (tags[i] == tag) {
					match = i;
					break;
				}
			// These tags are never pushed, so they have to leave before the test for a missing
			// match.
			if (whole_document && (tag == "body" || tag == "rml" || tag == "head")) {
				if (tag == "body")
					in_body = false;
				continue;
			}
			if (match < 0) {
				warn("closing tag without an open tag", pos);
				continue;
			}
			if (match != int(tags.size()) - 1)
				warn("closing tag closes unclosed children", pos);
			// Drops the match and everything inside it: with root, div and p open, "</div>"
			// matches index 1 and leaves only root.
			stack.resize(match);
			tags.resize(match);
			continue;
		}

		if (whole_document) {
			if (tag == "rml" || tag == "head")
				continue;
			if (tag == "body") {
				in_body = true;
				root->SetAttributes(attributes);
				continue;
			}
			if (!in_body) {
				if (tag == "style" || tag == "title") {
					// The content is taken raw up to the closing tag, so '<' inside it starts no
					// tag. Without a closing tag it runs to the end of the markup.
					String close = "</" + tag;
					std::size_t end = markup.find(close, pos);
					String content = markup.substr(pos, end == String::npos ? String::npos : end - pos);
					if (header && tag == "style")
						header->rcss_inline.push_back(content);
					if (auto* doc = dynamic_cast<ElementDocument*>(root); doc && tag == "title")
						doc->SetTitle(Trim(DecodeEntities(content)));
					std::size_t gt = end == String::npos ? String::npos : markup.find('>', end);
					pos = gt == String::npos ? markup.size() : gt + 1;
				} else if (tag == "link" && header) {
					auto it = attributes.find("href");
					if (it != attributes.end())
						header->rcss_external.push_back(it->second.Get<String>());
				}
				continue;
			}
		}
		if (tag == "style" && in_body) {
			// Inline style blocks inside body are applied to the document too.
			std::size_t end = markup.find("</style", pos);
			if (header)
				header->rcss_inline.push_back(markup.substr(pos, end == String::npos ? String::npos : end - pos));
			std::size_t gt = end == String::npos ? String::npos : markup.find('>', end);
			pos = gt == String::npos ? markup.size() : gt + 1;
			continue;
		}

		Element* parent = stack.back();
		ElementPtr element = Factory::InstanceElement(parent, tag, tag, attributes);
		// The tag is skipped but its content is still parsed, and lands in the current parent.
		if (!element)
			continue;
		element->SetAttributes(attributes);
		Element* raw = parent->AppendChild(std::move(element));
		if (!self_closing && !IsVoidTag(tag)) {
			// The element itself is already attached; as it is not pushed, its content goes to the
			// same parent.
			if (int(stack.size()) >= kMaxDepth) {
				warn("nesting too deep; flattened", pos);
				continue;
			}
			stack.push_back(raw);
			tags.push_back(tag);
		}
	}
	flush_text();
	if (stack.size() > 1 && !whole_document)
		warn("unclosed tags at the end", markup.size());
	return ok;
}

} // namespace Rml
