// text-transform: upper, lower and title case over Latin, Greek and Cyrillic (with the mappings
// that change a string's length, such as ß to SS), and word starts for capitalize.
#include "Internal.h"

namespace Rml {

namespace {

// Upper-case partner of a lower-case letter, or 0.
char32_t UpperOf(char32_t c) {
	if (c >= 'a' && c <= 'z')
		return c - 32;
	if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
		return c - 32;
	if (c == 0xFF)
		return 0x178;
	if (c == 0xB5)
		return 0x39C;
	if (c >= 0x100 && c <= 0x17F) {
		if (c == 0x131)
			return 'I';
		if (c == 0x17F)
			return 'S';
		bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
		if (c == 0x130 || c == 0x138 || c == 0x149)
			return 0;
		if (odd_upper)
			return (c & 1) == 0 ? c - 1 : 0;
		return (c & 1) == 1 ? c - 1 : 0;
	}
	if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
		return c - 32;
	if (c == 0x3C2)
		return 0x3A3;
	if (c == 0x3AC)
		return 0x386;
	if (c >= 0x3AD && c <= 0x3AF)
		return c - 37;
	if (c == 0x3CC)
		return 0x38C;
	if (c == 0x3CD || c == 0x3CE)
		return c - 63;
	if (c >= 0x430 && c <= 0x44F)
		return c - 32;
	if (c >= 0x450 && c <= 0x45F)
		return c - 80;
	if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF) || (c >= 0x1E00 && c <= 0x1E95) ||
	    (c >= 0x1EA0 && c <= 0x1EFF))
		return (c & 1) == 1 ? c - 1 : 0;
	if (c >= 0x4C1 && c <= 0x4CE)
		return (c & 1) == 0 ? c - 1 : 0;
	return 0;
}

// Lower-case partner of an upper-case letter, or 0.
char32_t LowerOf(char32_t c) {
	if (c >= 'A' && c <= 'Z')
		return c + 32;
	if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
		return c + 32;
	if (c == 0x178)
		return 0xFF;
	if (c == 0x1E9E)
		return 0xDF;
	if (c >= 0x100 && c <= 0x17F) {
		if (c == 0x130)
			return 'i';
		if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
			return 0;
		bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
		if (odd_upper)
			return (c & 1) == 1 ? c + 1 : 0;
		return (c & 1) == 0 ? c + 1 : 0;
	}
	if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
		return c + 32;
	if (c == 0x386)
		return 0x3AC;
	if (c >= 0x388 && c <= 0x38A)
		return c + 37;
	if (c == 0x38C)
		return 0x3CC;
	if (c == 0x38E || c == 0x38F)
		return c + 63;
	if (c >= 0x410 && c <= 0x42F)
		return c + 32;
	if (c >= 0x400 && c <= 0x40F)
		return c + 80;
	if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x4FF) || (c >= 0x1E00 && c <= 0x1E95) ||
	    (c >= 0x1EA0 && c <= 0x1EFF))
		return (c & 1) == 0 ? c + 1 : 0;
	if (c >= 0x4C1 && c <= 0x4CE)
		return (c & 1) == 1 ? c + 1 : 0;
	return 0;
}

void AppendUpper(String& out, char32_t c) {
	if (c == 0xDF) { // ß has no single upper-case letter
		out += "SS";
		return;
	}
	if (c == 0x149) { // ŉ
		AppendUtf8(out, 0x2BC);
		out += 'N';
		return;
	}
	char32_t u = UpperOf(c);
	AppendUtf8(out, u ? u : c);
}

void AppendTitle(String& out, char32_t c) {
	if (c == 0xDF) {
		out += "Ss";
		return;
	}
	AppendUpper(out, c);
}

void AppendLower(String& out, char32_t c) {
	if (c == 0x130) { // İ: i with a combining dot above
		out += 'i';
		AppendUtf8(out, 0x307);
		return;
	}
	char32_t l = LowerOf(c);
	AppendUtf8(out, l ? l : c);
}

enum class CharClass { Other, Letter, Digit, MidLetter, Mark };

CharClass Classify(char32_t c) {
	if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
		return CharClass::Letter;
	if (c >= '0' && c <= '9')
		return CharClass::Digit;
	if (c == '\'' || c == '.' || c == ':' || c == 0xB7 || c == 0x2018 || c == 0x2019)
		return CharClass::MidLetter;
	if ((c >= 0x300 && c <= 0x36F) || (c >= 0x483 && c <= 0x489))
		return CharClass::Mark;
	if (c < 0xC0 || c == 0xD7 || c == 0xF7 || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
	    (c >= 0xFF00 && c <= 0xFF0F))
		return CharClass::Other;
	return CharClass::Letter;
}

} // namespace

String TransformText(const String& text, Style::TextTransform transform, WordBoundaryState& state) {
	if (transform == Style::TextTransform::None) {
		// Word starts still carry over to following text that capitalizes.
		for (std::size_t i = 0; i < text.size();) {
			char32_t cp;
			DecodeUtf8(text, i, cp);
			state.Advance(cp);
		}
		return text;
	}
	String out;
	out.reserve(text.size() + 4);
	for (std::size_t i = 0; i < text.size();) {
		std::size_t start = i;
		char32_t cp;
		if (!DecodeUtf8(text, i, cp)) {
			out.append(text, start, i - start);
			continue;
		}
		bool word_start = state.Advance(cp);
		switch (transform) {
		case Style::TextTransform::Uppercase: AppendUpper(out, cp); break;
		case Style::TextTransform::Lowercase: AppendLower(out, cp); break;
		case Style::TextTransform::Capitalize:
			if (word_start)
				AppendTitle(out, cp);
			else
				AppendUtf8(out, cp);
			break;
		default: AppendUtf8(out, cp); break;
		}
	}
	return out;
}

// A word starts at a letter or digit that does not continue one: letters and digits run
// together, and an apostrophe, full stop or colon between two letters stays inside the word.
bool WordBoundaryState::Advance(char32_t c) {
	CharClass cls = Classify(c);
	bool word_char = cls == CharClass::Letter || cls == CharClass::Digit;
	bool start = false;
	if (word_char) {
		bool continues =
			previous == int(CharClass::Letter) || previous == int(CharClass::Digit) || previous == int(CharClass::Mark) ||
			(previous == int(CharClass::MidLetter) && before_previous == int(CharClass::Letter) && cls == CharClass::Letter);
		start = !continues;
	}
	if (cls == CharClass::Mark && (previous == int(CharClass::Letter) || previous == int(CharClass::Digit)))
		cls = CharClass(previous);
	before_previous = previous;
	previous = int(cls);
	return start;
}

} // namespace Rml
