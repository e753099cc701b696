// A Dear ImGui context with a built font atlas and no back end, for running inspector frames
// in tests: begin() starts a frame of a fixed display size, end() renders it.
#pragma once

#include <imgui.h>

struct HeadlessImGui {
    ImGuiContext* context = nullptr;

    HeadlessImGui() {
        IMGUI_CHECKVERSION();
        context = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280.0f, 720.0f);
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(1)));
    }
    ~HeadlessImGui() { ImGui::DestroyContext(context); }
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    void begin() { ImGui::NewFrame(); }
    void end() { ImGui::Render(); }
    void setMouse(float x, float y, bool leftDown) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = leftDown;
    }
};
