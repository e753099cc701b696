// The abstract drawing interface the library paints through, and the legacy immediate-mode
// interface with its adapter. Called on the thread that calls Context::Render.
#pragma once

#include "rml/Types.h"

namespace Rml {

class RenderInterface {
public:
	virtual ~RenderInterface() = default;
	// Geometry is compiled once and drawn many times. Return 0 if compiling is not possible.
	virtual CompiledGeometryHandle CompileGeometry(Span<Vertex> vertices, Span<int> indices) = 0;
	virtual void RenderGeometry(CompiledGeometryHandle geometry, Vector2f translation, TextureHandle texture) = 0;
	virtual void ReleaseGeometry(CompiledGeometryHandle geometry) = 0;
	virtual void EnableScissorRegion(bool enable) = 0;
	virtual void SetScissorRegion(Rectanglei region) = 0;
	// Loads a texture by source name; 0 on failure.
	virtual TextureHandle LoadTexture(Vector2i& texture_dimensions, const String& source) = 0;
	// Creates a texture from straight-alpha RGBA8 pixels, rows top to bottom; 0 on failure.
	virtual TextureHandle GenerateTexture(Span<byte> source, Vector2i source_dimensions) = 0;
	// The same, for a texture that is made again with more texels as it fills (a font atlas
	// page): an interface may keep its texels, to tell that a draw from its successor samples the
	// same values.
	virtual TextureHandle GenerateRenewableTexture(Span<byte> source, Vector2i source_dimensions) {
		return GenerateTexture(source, source_dimensions);
	}
	virtual void ReleaseTexture(TextureHandle texture) = 0;
	// null means identity.
	virtual void SetTransform(const Matrix4f* transform) {}
};

class RenderInterfaceAdapter;

// The legacy interface: immediate geometry, one texture per draw, scissor and transform.
// Applications derive from it and hand GetAdaptedInterface() to SetRenderInterface.
class RenderInterfaceCompatibility {
public:
	RenderInterfaceCompatibility();
	virtual ~RenderInterfaceCompatibility();
	RenderInterfaceCompatibility(const RenderInterfaceCompatibility&) = delete;
	RenderInterfaceCompatibility& operator=(const RenderInterfaceCompatibility&) = delete;

	virtual void RenderGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices, TextureHandle texture,
	                            const Vector2f& translation) = 0;
	// The base refuses to compile; every draw then goes through RenderGeometry.
	virtual CompiledGeometryHandle CompileGeometry(Vertex* vertices, int num_vertices, int* indices, int num_indices,
	                                               TextureHandle texture) {
		return 0;
	}
	virtual void RenderCompiledGeometry(CompiledGeometryHandle geometry, const Vector2f& translation) {}
	virtual void ReleaseCompiledGeometry(CompiledGeometryHandle geometry) {}
	virtual void EnableScissorRegion(bool enable) = 0;
	virtual void SetScissorRegion(int x, int y, int width, int height) = 0;
	virtual bool LoadTexture(TextureHandle& texture_handle, Vector2i& texture_dimensions, const String& source) { return false; }
	virtual bool GenerateTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions) {
		return false;
	}
	// See RenderInterface::GenerateRenewableTexture.
	virtual bool GenerateRenewableTexture(TextureHandle& texture_handle, const byte* source, const Vector2i& source_dimensions) {
		return GenerateTexture(texture_handle, source, source_dimensions);
	}
	virtual void ReleaseTexture(TextureHandle texture) {}
	virtual void SetTransform(const Matrix4f* transform) {}

	RenderInterface* GetAdaptedInterface();

private:
	std::unique_ptr<RenderInterfaceAdapter> adapter_;
};

} // namespace Rml
