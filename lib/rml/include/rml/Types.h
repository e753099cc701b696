// Basic value types of the layout library: vectors, colours, rectangles, matrices, vertices.
// Everything here is plain data; no allocation, no platform calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Rml {

using String = std::string;
using StringList = std::vector<String>;
using byte = unsigned char;

// Opaque handles handed out by the render interface. 0 means "no texture" (untextured geometry).
using TextureHandle = std::uintptr_t;
using CompiledGeometryHandle = std::uintptr_t;

template <typename T>
struct Vector2 {
	T x{}, y{};
	constexpr Vector2() = default;
	constexpr Vector2(T x_, T y_) : x(x_), y(y_) {}
	constexpr Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
	constexpr Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
	constexpr Vector2 operator*(T s) const { return {x * s, y * s}; }
	constexpr Vector2& operator+=(Vector2 o) {
		x += o.x;
		y += o.y;
		return *this;
	}
	constexpr Vector2& operator-=(Vector2 o) {
		x -= o.x;
		y -= o.y;
		return *this;
	}
	constexpr bool operator==(const Vector2&) const = default;
};
using Vector2f = Vector2<float>;
using Vector2i = Vector2<int>;

// Straight-alpha RGBA8 colour.
struct Colourb {
	byte red = 0, green = 0, blue = 0, alpha = 255;
	constexpr Colourb() = default;
	constexpr Colourb(byte r, byte g, byte b, byte a = 255) : red(r), green(g), blue(b), alpha(a) {}
	constexpr bool operator==(const Colourb&) const = default;
};

struct Rectanglef {
	Vector2f p0, p1; // top-left and bottom-right
	float Width() const { return p1.x - p0.x; }
	float Height() const { return p1.y - p0.y; }
	bool Contains(Vector2f p) const { return p.x >= p0.x && p.x < p1.x && p.y >= p0.y && p.y < p1.y; }
};
struct Rectanglei {
	Vector2i p0, p1;
	int Width() const { return p1.x - p0.x; }
	int Height() const { return p1.y - p0.y; }
};

// 4x4 float matrix stored column by column (the first four floats are the first column).
struct Matrix4f {
	float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
	static Matrix4f Identity() { return {}; }
	static Matrix4f Translate(float x, float y, float z = 0);
	static Matrix4f Scale(float x, float y, float z = 1);
	static Matrix4f RotateZ(float radians);
	float& at(int row, int col) { return m[col * 4 + row]; }
	float at(int row, int col) const { return m[col * 4 + row]; }
	Matrix4f operator*(const Matrix4f& o) const;
	Vector2f Transform(Vector2f p) const; // applies to (x, y, 0, 1), divides by w
	bool IsIdentity() const;
	// Inverse of the 2D affine part (the layout library only builds 2D transforms). False when singular.
	bool Inverse2D(Matrix4f& out) const;
	bool operator==(const Matrix4f&) const = default;
};

// 20 bytes: position, straight-alpha RGBA8 colour, texture coordinate.
struct Vertex {
	Vector2f position;
	Colourb colour;
	Vector2f tex_coord;
};
static_assert(sizeof(Vertex) == 20, "Vertex must be 20 bytes");

template <typename T>
struct Span {
	const T* ptr = nullptr;
	std::size_t count = 0;
	Span() = default;
	Span(const T* p, std::size_t n) : ptr(p), count(n) {}
	Span(const std::vector<T>& v) : ptr(v.data()), count(v.size()) {}
	const T* data() const { return ptr; }
	std::size_t size() const { return count; }
	const T* begin() const { return ptr; }
	const T* end() const { return ptr + count; }
	const T& operator[](std::size_t i) const { return ptr[i]; }
};

class Element;
class ElementDocument;
class Context;
class Event;
class EventListener;
class Stream;
class StyleSheetContainer;
class RenderInterface;
class SystemInterface;
struct ComputedValues;

// Owning pointer to an element detached from the tree.
using ElementPtr = std::unique_ptr<Element>;

enum class BoxArea { Margin = 0, Border = 1, Padding = 2, Content = 3 };
enum class BoxEdge { Top = 0, Right = 1, Bottom = 2, Left = 3 };

// The box model of one element: content size and the widths of the three edges.
class Box {
public:
	Box() = default;
	explicit Box(Vector2f content) : content_(content) {}
	Vector2f GetSize(BoxArea area = BoxArea::Content) const;
	// Offset of the area's top-left from the border box's top-left.
	Vector2f GetPosition(BoxArea area = BoxArea::Content) const;
	float GetEdge(BoxArea area, BoxEdge edge) const { return edges_[int(area)][int(edge)]; }
	void SetEdge(BoxArea area, BoxEdge edge, float v) { edges_[int(area)][int(edge)] = v; }
	void SetContent(Vector2f c) { content_ = c; }
	// Sum of the widths of areas from `outer` inwards up to (not including) content, on one side.
	float GetCumulativeEdge(BoxArea area, BoxEdge edge) const;

private:
	Vector2f content_;
	float edges_[3][4] = {}; // Margin, Border, Padding × Top, Right, Bottom, Left
};

} // namespace Rml
