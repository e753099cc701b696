// Shared test support: library set-up with DejaVu fonts, a recording render interface, a log
// collector and a small event recorder.
#pragma once

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/Element.h"
#include "rml/ElementDocument.h"
#include "rml/RenderInterface.h"
#include "rml/StyleSheetContainer.h"
#include "rml/SystemInterface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace rmltest {

// Records every call of the legacy interface; textures are kept as pixel copies.
class RecordingRenderInterface : public Rml::RenderInterfaceCompatibility {
public:
	struct Draw {
		std::vector<Rml::Vertex> vertices;
		std::vector<int> indices;
		Rml::TextureHandle texture;
		Rml::Vector2f translation;
		bool scissor_enabled;
		int scissor[4];
		bool has_transform;
		Rml::Matrix4f transform;
	};
	struct Texture {
		Rml::Vector2i size;
		std::vector<Rml::byte> pixels;
		bool renewable = false; // generated as one made again as it fills
	};
	void RenderGeometry(Rml::Vertex* v, int nv, int* idx, int ni, Rml::TextureHandle tex, const Rml::Vector2f& t) override;
	void EnableScissorRegion(bool enable) override { scissor_enabled = enable; }
	void SetScissorRegion(int x, int y, int w, int h) override {
		scissor[0] = x;
		scissor[1] = y;
		scissor[2] = w;
		scissor[3] = h;
	}
	bool LoadTexture(Rml::TextureHandle& handle, Rml::Vector2i& dims, const std::string& source) override;
	bool GenerateTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dims) override;
	bool GenerateRenewableTexture(Rml::TextureHandle& handle, const Rml::byte* source, const Rml::Vector2i& dims) override {
		const bool made = GenerateTexture(handle, source, dims);
		textures[handle].renewable = true;
		return made;
	}
	void ReleaseTexture(Rml::TextureHandle handle) override;
	void SetTransform(const Rml::Matrix4f* m) override {
		has_transform = m != nullptr;
		transform = m ? *m : Rml::Matrix4f();
	}

	std::vector<Draw> draws;
	std::map<Rml::TextureHandle, Texture> textures;
	std::vector<std::string> loaded_sources;
	std::vector<Rml::TextureHandle> released;
	Rml::TextureHandle next_handle = 2;
	bool scissor_enabled = false;
	int scissor[4] = {};
	bool has_transform = false;
	Rml::Matrix4f transform;
};

class LogCollector : public Rml::SystemInterface {
public:
	bool LogMessage(Rml::Log::Type type, const std::string& message) override {
		messages.push_back(message);
		return true;
	}
	double GetElapsedTime() override { return time; }
	void SetMouseCursor(const std::string& name) override { cursor = name; }
	std::vector<std::string> messages;
	std::string cursor = "<unset>";
	double time = 0;
};

// Initialises the library with the recording interface, DejaVu Sans faces and one context.
class RmlTest : public ::testing::Test {
protected:
	void SetUp() override;
	void TearDown() override;
	// Loads an RML document with the given body markup and style text, shows it and updates.
	Rml::ElementDocument* Load(const std::string& rcss, const std::string& body, Rml::Vector2i size = {800, 600});
	Rml::Element* Get(const std::string& id) { return document->GetElementById(id); }

	RecordingRenderInterface render;
	LogCollector system;
	Rml::Context* context = nullptr;
	Rml::ElementDocument* document = nullptr;
};

// Records the events it hears as "id:type:phase" strings.
class Recorder : public Rml::EventListener {
public:
	void ProcessEvent(Rml::Event& event) override;
	std::vector<std::string> log;
	std::vector<Rml::Dictionary> parameters;
	bool stop_on_hear = false;
};

std::string FontPath(const char* file);

} // namespace rmltest
