// Value types, variants, strings and UTF-8.
#include "Internal.h"
#include "rml/Stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Rml {

// --- Matrix4f ---
Matrix4f Matrix4f::Translate(float x, float y, float z) {
	// Starts from the default-constructed matrix, which IsIdentity treats as the identity, and
	// sets elements 12 to 14, the column that Transform and Inverse2D read as at(0, 3) and at(1,
	// 3).
	Matrix4f r;
	r.m[12] = x;
	r.m[13] = y;
	r.m[14] = z;
	return r;
}
Matrix4f Matrix4f::Scale(float x, float y, float z) {
	Matrix4f r;
	r.m[0] = x;
	r.m[5] = y;
	r.m[10] = z;
	return r;
}
Matrix4f Matrix4f::RotateZ(float radians) {
	Matrix4f r;
	float c = std::cos(radians), s = std::sin(radians);
	r.m[0] = c;
	r.m[1] = s;
	r.m[4] = -s;
	r.m[5] = c;
	return r;
}
// Row-by-column product, so for plain moves, scales and turns the right-hand matrix acts on a
// point first: Translate(10, 0, 0) * Scale(2, 2, 1) takes x = 3 to 16, while the opposite order
// gives 26.
Matrix4f Matrix4f::operator*(const Matrix4f& o) const {
	Matrix4f r;
	for (int row = 0; row < 4; ++row)
		for (int col = 0; col < 4; ++col) {
			float sum = 0;
			for (int k = 0; k < 4; ++k)
				sum += at(row, k) * o.at(k, col);
			r.at(row, col) = sum;
		}
	return r;
}
// Treats the point as having z = 0. The divide by w matters only for perspective matrices; a w of
// 0 is left undivided, so the result stays free of a division by zero.
Vector2f Matrix4f::Transform(Vector2f p) const {
	float x = at(0, 0) * p.x + at(0, 1) * p.y + at(0, 3);
	float y = at(1, 0) * p.x + at(1, 1) * p.y + at(1, 3);
	float w = at(3, 0) * p.x + at(3, 1) * p.y + at(3, 3);
	if (w != 0 && w != 1) {
		x /= w;
		y /= w;
	}
	return {x, y};
}
bool Matrix4f::IsIdentity() const { return *this == Matrix4f(); }
bool Matrix4f::Inverse2D(Matrix4f& out) const {
	float a = at(0, 0), b = at(0, 1), c = at(1, 0), d = at(1, 1), tx = at(0, 3), ty = at(1, 3);
	float det = a * d - b * c;
	if (std::fabs(det) < 1e-12f)
		return false;
	out = Matrix4f();
	float inv = 1.0f / det;
	out.at(0, 0) = d * inv;
	out.at(0, 1) = -b * inv;
	out.at(1, 0) = -c * inv;
	out.at(1, 1) = a * inv;
	// The move is undone after the inverse scale and turn, so it has to pass through the four
	// elements just written to out.
	out.at(0, 3) = -(out.at(0, 0) * tx + out.at(0, 1) * ty);
	out.at(1, 3) = -(out.at(1, 0) * tx + out.at(1, 1) * ty);
	return true;
}

// --- Box ---
Vector2f Box::GetSize(BoxArea area) const {
	// Grows the content size outward, from the padding edges down to those of the asked area; an
	// area that comes after Padding in the enum adds nothing.
	Vector2f s = content_;
	for (int a = int(BoxArea::Padding); a >= int(area); --a) {
		s.x += edges_[a][int(BoxEdge::Left)] + edges_[a][int(BoxEdge::Right)];
		s.y += edges_[a][int(BoxEdge::Top)] + edges_[a][int(BoxEdge::Bottom)];
	}
	return s;
}
Vector2f Box::GetPosition(BoxArea area) const {
	Vector2f p;
	// Positions are measured from the border area's corner. Margin therefore lies at negative
	// coordinates, Border gives (0, 0), and areas further in add the left and top edges passed on
	// the way.
	if (area == BoxArea::Margin)
		return {-edges_[0][int(BoxEdge::Left)], -edges_[0][int(BoxEdge::Top)]};
	for (int a = int(BoxArea::Border); a < int(area); ++a) {
		p.x += edges_[a][int(BoxEdge::Left)];
		p.y += edges_[a][int(BoxEdge::Top)];
	}
	return p;
}
float Box::GetCumulativeEdge(BoxArea area, BoxEdge edge) const {
	float sum = 0;
	for (int a = int(area); a <= int(BoxArea::Padding); ++a)
		sum += edges_[a][int(edge)];
	return sum;
}

// --- Variant ---
template <>
bool Variant::Get<bool>(bool fallback) const {
	switch (GetType()) {
	case BOOL: return std::get<bool>(value_);
	case INT: return std::get<int>(value_) != 0;
	case FLOAT: return std::get<float>(value_) != 0;
	case STRING: {
		const String& s = std::get<String>(value_);
		return !(s.empty() || s == "0" || s == "false");
	}
	default: return fallback;
	}
}
template <>
int Variant::Get<int>(int fallback) const {
	switch (GetType()) {
	case BOOL: return std::get<bool>(value_) ? 1 : 0;
	case INT: return std::get<int>(value_);
	// A fraction is cut off toward zero. Infinite, NaN and very large values give the fallback,
	// because converting a float outside the range of int is undefined.
	case FLOAT: {
		float f = std::get<float>(value_);
		return std::isfinite(f) && std::fabs(f) < 2e9f ? int(f) : fallback;
	}
	// A leading number is enough: "12px" gives 12. With no digits to read, strtol leaves end at
	// the start of the text and the fallback is returned.
	case STRING: {
		const String& s = std::get<String>(value_);
		char* end = nullptr;
		long v = std::strtol(s.c_str(), &end, 10);
		return end != s.c_str() ? int(v) : fallback;
	}
	default: return fallback;
	}
}
template <>
float Variant::Get<float>(float fallback) const {
	switch (GetType()) {
	case BOOL: return std::get<bool>(value_) ? 1.f : 0.f;
	case INT: return float(std::get<int>(value_));
	case FLOAT: return std::get<float>(value_);
	case STRING: {
		const String& s = std::get<String>(value_);
		char* end = nullptr;
		float v = std::strtof(s.c_str(), &end);
		return end != s.c_str() ? v : fallback;
	}
	default: return fallback;
	}
}
template <>
String Variant::Get<String>(String fallback) const {
	switch (GetType()) {
	case BOOL: return std::get<bool>(value_) ? "1" : "0";
	case INT: return std::to_string(std::get<int>(value_));
	case FLOAT: {
		char buf[32];
		// %g keeps six significant digits, so 0.5 becomes "0.5" and 1234567 becomes "1.23457e+06";
		// the text may not convert back to the same float.
		std::snprintf(buf, sizeof buf, "%g", double(std::get<float>(value_)));
		return buf;
	}
	case STRING: return std::get<String>(value_);
	default: return fallback;
	}
}
template <>
Colourb Variant::Get<Colourb>(Colourb fallback) const {
	return GetType() == COLOURB ? std::get<Colourb>(value_) : fallback;
}
template <>
std::shared_ptr<Transform> Variant::Get<std::shared_ptr<Transform>>(std::shared_ptr<Transform> fallback) const {
	return GetType() == TRANSFORMPTR ? std::get<std::shared_ptr<Transform>>(value_) : fallback;
}

// --- Property ---
Property Transform::MakeProperty(PrimitiveList primitives) {
	return Property(std::make_shared<Transform>(std::move(primitives)), Unit::TRANSFORM);
}
// The order of the primitives counts, and both value slots are compared with number and unit,
// whatever the primitive's type.
bool Transform::operator==(const Transform& o) const {
	if (primitives_.size() != o.primitives_.size())
		return false;
	for (std::size_t i = 0; i < primitives_.size(); ++i) {
		const auto &a = primitives_[i], &b = o.primitives_[i];
		if (a.type != b.type)
			return false;
		for (int k = 0; k < 2; ++k)
			if (a.values[k].number != b.values[k].number || a.values[k].unit != b.values[k].unit)
				return false;
	}
	return true;
}

String Property::ToString() const {
	switch (unit) {
	case Unit::COLOUR: {
		Colourb c = value.Get<Colourb>();
		char buf[64];
		std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%d)", c.red, c.green, c.blue, c.alpha);
		return buf;
	}
	case Unit::TRANSFORM: return "transform";
	case Unit::PX: return value.Get<String>() + "px";
	case Unit::DP: return value.Get<String>() + "dp";
	case Unit::PERCENT: return value.Get<String>() + "%";
	case Unit::EM: return value.Get<String>() + "em";
	case Unit::REM: return value.Get<String>() + "rem";
	case Unit::DEG: return value.Get<String>() + "deg";
	default: return value.Get<String>();
	}
}

// --- Streams ---
String Stream::ReadAll() {
	String out;
	char buf[4096];
	std::size_t n;
	// Reads from the current position and takes a count of 0 as the end of the stream.
	while ((n = Read(buf, sizeof buf)) > 0)
		out.append(buf, n);
	return out;
}
std::size_t StreamMemory::Read(void* buffer, std::size_t bytes) {
	// The inner min keeps the subtraction from wrapping when pos_ lies past the end; the result is
	// then 0 bytes.
	std::size_t n = std::min(bytes, data_.size() - std::min(pos_, data_.size()));
	std::memcpy(buffer, data_.data() + pos_, n);
	pos_ += n;
	return n;
}

// --- Strings ---
String Trim(const String& s) {
	std::size_t b = 0, e = s.size();
	// The cast is needed because isspace is undefined for negative char values, which bytes above
	// 0x7F can be. Text of nothing but white space ends with b == e and gives an empty string.
	while (b < e && std::isspace((unsigned char)s[b]))
		++b;
	while (e > b && std::isspace((unsigned char)s[e - 1]))
		--e;
	return s.substr(b, e - b);
}
String ToLower(String s) {
	for (char& c : s)
		c = char(std::tolower((unsigned char)c));
	return s;
}
StringList SplitString(const String& text, char delimiter, bool trim) {
	StringList out;
	std::size_t start = 0;
	// Runs one step past the last character so that the final part is cut off as well. Empty parts
	// are dropped: "a,,b" gives two strings, and with trim so does "a, ,b".
	for (std::size_t i = 0; i <= text.size(); ++i) {
		if (i == text.size() || text[i] == delimiter) {
			String part = text.substr(start, i - start);
			if (trim)
				part = Trim(part);
			if (!part.empty())
				out.push_back(part);
			start = i + 1;
		}
	}
	return out;
}

// Needs i < s.size(). Moves i forward by at least one byte even on failure, so a loop over broken
// text still ends.
bool DecodeUtf8(const String& s, std::size_t& i, char32_t& cp) {
	unsigned char c = (unsigned char)s[i];
	int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
	if (extra < 0 || i + extra >= s.size() + (extra == 0 ? 1 : 0)) {
		++i;
		cp = 0xFFFD;
		return false;
	}
	// The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for one, two or three extra
	// bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
	cp = extra == 0 ? c : c & (0x3F >> extra);
	for (int k = 1; k <= extra; ++k) {
		unsigned char cc = (unsigned char)s[i + k];
		if ((cc >> 6) != 2) {
			// Stops at the byte that broke the sequence without consuming it, since it may begin a
			// character of its own.
			i += k;
			cp = 0xFFFD;
			return false;
		}
		cp = (cp << 6) | (cc & 0x3F);
	}
	i += extra + 1;
	return true;
}
// Writes one to four bytes by the size of cp, with six bits in each continuation byte: 0x20AC
// becomes E2 82 AC.
void AppendUtf8(String& s, char32_t cp) {
	if (cp < 0x80)
		s += char(cp);
	else if (cp < 0x800) {
		s += char(0xC0 | (cp >> 6));
		s += char(0x80 | (cp & 0x3F));
	} else if (cp < 0x10000) {
		s += char(0xE0 | (cp >> 12));
		s += char(0x80 | ((cp >> 6) & 0x3F));
		s += char(0x80 | (cp & 0x3F));
	} else {
		s += char(0xF0 | (cp >> 18));
		s += char(0x80 | ((cp >> 12) & 0x3F));
		s += char(0x80 | ((cp >> 6) & 0x3F));
		s += char(0x80 | (cp & 0x3F));
	}
}

} // namespace Rml
