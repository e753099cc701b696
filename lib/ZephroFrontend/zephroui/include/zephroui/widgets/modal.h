// Full-screen dialogs in their own contexts: a dimming overlay, a framed box with a header bar
// and a body, and a bar of key hints for the menu actions the modal answers. The tabbed modal
// adds a strip of tabs and rebuilds its body from the active tab's contents function.
#pragma once

#include "zephroui/document.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/header_footer.h"

#include "zephroinput/profiles.h"

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zephroui {

enum class ModalType : uint32_t { Standard = 0 };
enum class TabCloseContext : uint32_t { TabChange = 0, ModalClose = 1 };

class ModalOverlay : public Element {
public:
    ModalOverlay(ResourceId id, Element* parent);
    void process_event(const Event&) override {}
    std::string_view get_type_name() override { return "ModalOverlay"; }
    // The modal it was made under, which it dims the screen for.
    Element* get_modal() const { return modal; }

private:
    Element* modal;
};

class Modal : public Element {
public:
    Modal(ResourceId id, Document* parent, ContextId context, ModalType type);
    static Modal* create_modal(ModalType type);

    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "Modal"; }
    virtual void open();
    virtual bool close();

    void set_menu_action(int action, std::function<void()> function, std::string label);
    void set_on_close_callback(std::function<void()> cb) { on_close = std::move(cb); }
    void refresh_menu_action_hints();

    bool is_open_now() const { return is_open; }
    Element* get_frame() const { return frame; }
    ConfigHeaderFooter* get_header() const { return header; }
    Element* get_body() const { return body; }
    Element* get_hint_bar() const { return menu_action_hints; }
    ContextId get_context() const { return context; }

protected:
    // The device and profile whose bindings the hints show.
    void hint_source(zephroinput::InputDevice& device, int& profile) const;

    struct MenuEntry {
        std::function<void()> action;
        std::string label;
    };
    bool is_open = false;
    Element* frame = nullptr;
    ConfigHeaderFooter* header = nullptr;
    ModalOverlay* overlay = nullptr;
    Element* body = nullptr;
    Element* menu_action_hints = nullptr;
    ModalType type;
    std::function<void()> on_close;
    std::unordered_map<int, MenuEntry> menu_actions;
    zephroinput::InputDevice hint_device = zephroinput::InputDevice::None;
    int hint_profile = -1;
    ContextId context;
};

class TabContext {
public:
    virtual ~TabContext() = default;
    std::string name;
    std::string id;
    std::function<void(ContextId, Element*)> create_contents;
    std::function<bool(TabCloseContext)> can_close;
    std::function<void(TabCloseContext)> on_close;
};

class TabbedModal : public Modal {
public:
    TabbedModal(ResourceId id, Document* parent, ContextId context, ModalType type);
    static TabbedModal* create_modal(ModalType type);

    void process_event(const Event& event) override;
    std::string_view get_type_name() override { return "TabbedModal"; }
    void open() override;
    bool close() override;

    void add_tab(const std::string& name, const std::string& id, std::function<void(ContextId, Element*)> create_contents,
                 std::function<bool(TabCloseContext)> can_close = nullptr,
                 std::function<void(TabCloseContext)> on_close = nullptr);
    void set_active_tab(int index);
    void set_active_tab_by_id(const std::string& id);
    void set_tab_visible(const std::string& id, bool visible);
    TabSet* get_tab_set() const { return tab_set; }
    int get_active_tab() const { return active_tab; }
    int get_displayed_tab() const { return displayed_tab; }

protected:
    void initialize_tab(TabContext& tab);

private:
    // Asks and tells the tab being left; false when it refuses (the strip is set back).
    bool leave_active_tab(TabCloseContext why);
    void step_tab(int step);

    std::vector<TabContext> tabs;
    TabSet* tab_set = nullptr;
    int displayed_tab = -1;
    int active_tab = -1;
};

// The UI's last input came from a controller (the frame loop defines it; a weak stand-in answers
// false where it is not linked).
bool is_controller_active();

} // namespace zephroui
