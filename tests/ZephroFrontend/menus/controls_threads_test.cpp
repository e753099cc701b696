// The input layer's event pump calls into the controls menus from its own thread: when an
// assignment has finished, the next event closes the assignment modal and queues an update of the
// live controls page. Here a pump thread does that without pause while the UI thread opens the
// modal, builds, renders and destroys the page. Run under ThreadSanitizer (ZEPHRO_SANITIZE=thread)
// it must report nothing; in any build every page must see the updates queued while it lived.
#include "menus_test_support.h"

#include "zephromenus/controls_page.h"
#include "zephromenus/player_assignment.h"
#include "zephroui/ui_frame.h"

#include "zephroinput/controls_file.h"
#include "zephroinput/event_pump.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"
#include "zephroinput/profiles.h"
#include "zephroinput/testing.h"

#include <SDL.h>

#include <atomic>
#include <thread>

namespace {

using namespace zephroui;

std::atomic<int> modal_closes{0};
std::atomic<int> page_updates{0};

TEST(ControlsThreads, PumpClosesTheModalAndUpdatesThePageWhileTheUiThreadRendersAndDestroysIt) {
    zephroinput::testing::reset_state();
    zephroinput::HostHooks hooks;
    hooks.close_assign_players_modal = [] {
        close_assign_players_modal();
        modal_closes.fetch_add(1);
    };
    hooks.queue_controls_page_update = [] {
        queue_live_controls_page_update();
        page_updates.fetch_add(1);
    };
    zephroinput::set_host_hooks(hooks);
    zephroinput::set_single_player_mode(false);
    zephroinput::load_controls(std::filesystem::temp_directory_path() / "zephro_threads_missing_controls.json");
    menustest::make_app_folder("controls_threads");
    init_assign_players_modal();
    ContextId context = uitest::make_shown_context();

    std::atomic<bool> done{false};
    std::thread pump([&] {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        while (!done.load()) {
            // "Keep players": the finished flag; the next event acts on it.
            zephroinput::stop_player_assignment();
            zephroinput::handle_event(event);
        }
    });

    constexpr int kPages = 150;
    int pages_with_updates = 0;
    for (int i = 0; i < kPages; ++i) {
        ConfigPageControls* page;
        {
            uitest::Open open(context);
            page = context.create_element<ConfigPageControls>(context.get_root_element());
            open_assign_players_modal();
        }
        const int before = page_updates.load();
        uint32_t renders = page->get_render_count();
        for (int f = 0; f < 4; ++f) {
            uitest::process(assign_players_context);
            uitest::process(context);
            uitest::update();
        }
        // Wait until the pump has queued at least one update after this page appeared.
        while (page_updates.load() < before + 2)
            std::this_thread::yield();
        uitest::process(context);
        if (page->get_render_count() > renders)
            ++pages_with_updates;
        {
            uitest::Open open(context);
            context.get_root_element()->clear_children();
        }
        EXPECT_EQ(live_controls_page, nullptr);
    }
    done.store(true);
    pump.join();

    EXPECT_EQ(pages_with_updates, kPages);
    EXPECT_GT(modal_closes.load(), kPages);
    EXPECT_FALSE(live_assign_players_modal.load()->is_open);
    EXPECT_FALSE(is_context_shown(assign_players_context));
    widgettest::retire(context);
}

} // namespace
