/*
 * Builds the named screens directly from UI elements and widgets. build_screen creates a context,
 * opens it, lets one builder fill the root element and closes it again, leaving the showing to the
 * caller. Dialog screens get only a backdrop there; open_dialogs later puts the prompt or modal
 * over it. The builders place their parts with one helper for absolute boxes in dp, and expect the
 * context to be open already.
 */
#include "screens.h"

#include "zephroui/element.h"
#include "zephroui/theme.h"
#include "zephroui/ui_context.h"
#include "zephroui/widgets/basic.h"
#include "zephroui/widgets/choice.h"
#include "zephroui/widgets/containers.h"
#include "zephroui/widgets/input.h"
#include "zephroui/widgets/modal.h"
#include "zephroui/widgets/prompt.h"
#include "zephroui/widgets/toggle.h"

#include "zephroinput/menu_actions.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace uishot {

using namespace zephroui;

// A small PNG made by ImageMagick when it is there, else a fixed 2 x 2 PNG.
std::vector<uint8_t> test_png() {
    std::vector<uint8_t> out;
    // popen succeeds once the shell starts, even if convert is missing, so a null check alone
    // can't detect that. Error output is discarded because a missing tool is an expected case.
    if (FILE* f = popen("convert -size 48x32 gradient:'#e04040'-'#4040e0' png:- 2>/dev/null", "r")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        // A non-zero exit status drops whatever was read, so a partial image is never returned and
        // the fixed one takes over.
        if (pclose(f) != 0)
            out.clear();
    }
    if (out.empty()) {
        static const uint8_t fixed[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
                                        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd,
                                        0xd4, 0x9a, 0x73, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
                                        0xcf, 0xc0, 0xf0, 0x1f, 0x08, 0x18, 0xfe, 0x03, 0x01, 0x00, 0x3b, 0x5c, 0x05, 0xfb, 0xa7,
                                        0x0f, 0x6a, 0x0f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        out.assign(std::begin(fixed), std::end(fixed));
    }
    return out;
}

namespace {

// Absolute position lets each screen place its boxes by coordinates, without siblings pushing them
// about. The context must be open, as elements are created in it.
Element* box(ContextId ctx, Element* parent, float x, float y, float w, float h) {
    Element* e = ctx.create_element<Element>(parent);
    e->set_position(Position::Absolute);
    e->set_left(x, Unit::Dp);
    e->set_top(y, Unit::Dp);
    e->set_width(w, Unit::Dp);
    e->set_height(h, Unit::Dp);
    return e;
}

void build_test_card(ContextId ctx, Element* root, const ImageSink& queue_image) {
    // Rounded borders.
    Element* rounded = box(ctx, root, 300, 60, 220, 140);
    rounded->set_background_color({40, 120, 90, 255});
    rounded->set_border_width(6, Unit::Dp);
    rounded->set_border_color({240, 200, 60, 255});
    rounded->set_border_radius(32, Unit::Dp);

    // Opacity on a parent with a child.
    Element* faded = box(ctx, root, 560, 60, 200, 140);
    faded->set_background_color({200, 60, 160, 255});
    faded->set_opacity(0.6f);
    Element* inner = box(ctx, faded, 40, 30, 80, 60);
    inner->set_background_color({250, 250, 250, 255});

    // A transform.
    Element* turned = box(ctx, root, 820, 80, 140, 100);
    turned->set_background_color({70, 90, 220, 255});
    turned->set_rotation(20);

    // Clipped, scrolled text.
    Element* scroller = box(ctx, root, 300, 260, 360, 120);
    scroller->set_background_color({30, 30, 36, 255});
    // Three lines at 36 dp plus 8 dp of padding above and below need at least 124 dp, more than
    // the box's 120, so there is text to cut off.
    scroller->set_overflow(Overflow::Hidden);
    Element* text = ctx.create_element<Element>(scroller, 0u, std::string("div"), true);
    text->set_font_size(36, Unit::Dp);
    text->set_color({235, 235, 235, 255});
    text->set_padding(8, Unit::Dp);
    text->set_text("Clipped scrolling text runs past the edge of its box and on to a second line and a third one");

    // An image queued as PNG bytes.
    queue_image("test-card-image", test_png());
    Element* image = box(ctx, root, 720, 260, 192, 128);
    Element* img = ctx.create_element<Element>(image, 0u, std::string("img"));
    // The source must equal the name given to queue_image, since that name is all that ties the
    // element to the bytes. The 192 x 128 size is four times the 48 x 32 gradient and keeps its
    // shape; the square fallback is stretched.
    img->set_src("test-card-image");
    img->set_width(192, Unit::Dp);
    img->set_height(128, Unit::Dp);

    // A 100 x 100 dp square of theme colour Primary at opacity 0.5, its corner at (100, 100) dp.
    Element* square = box(ctx, root, 100, 100, 100, 100);
    square->set_background_color_theme(theme::Color::Primary);
    square->set_opacity(0.5f);
}

// Cells fill 25 columns and 20 rows from (20, 20), 60 dp apart across and 48 down. Index 30 is
// column 5, row 1, at (320, 68). From index 500 the rows start again at the top, so new cells lie
// over old ones instead of leaving the grid.
void grid_cell(ContextId ctx, Element* root, int i) {
    Element* e = box(ctx, root, float(20 + (i % 25) * 60), float(20 + (i / 25 % 20) * 48), 52, 40);
    // The casts wrap modulo 256, so any index gives a valid colour: red is 250 at index 30 and 1
    // at index 31.
    e->set_background_color({uint8_t(40 + i * 7), uint8_t(90 + i * 3), uint8_t(200 - i), 255});
    e->set_border_radius(6, Unit::Dp);
}

// Many small elements (the benchmark page; the churn screen grows it).
void build_grid(ContextId ctx, Element* root, int count) {
    for (int i = 0; i < count; ++i)
        grid_cell(ctx, root, i);
    // The churn run queues and releases this image every frame.
    Element* img = ctx.create_element<Element>(root, 0u, std::string("img"));
    // Only the name is set here; the image bytes have to be queued under "churn" by whoever runs
    // the screen.
    img->set_src("churn");
    img->set_width(64, Unit::Dp);
    img->set_height(64, Unit::Dp);
}

// A backdrop for the dialogs: a few coloured boxes that the overlay dims.
void build_backdrop(ContextId ctx, Element* root) {
    for (int i = 0; i < 6; ++i) {
        // Boxes alternate between 120 and 420 dp from the top, and the last spans 1530 to 1770 dp
        // across, so the colours spread behind a dialog wherever it sits.
        Element* e = box(ctx, root, float(80 + i * 290), 120.0f + float(i % 2) * 300.0f, 240, 240);
        e->set_background_color({uint8_t(60 + i * 30), uint8_t(160 - i * 15), uint8_t(90 + i * 20), 255});
        e->set_border_radius(24, Unit::Dp);
    }
}

// One row of the gallery: a caption, then the same widget at rest, hovered, focused, disabled
// and checked (where the widget has a checked look), made by make().
template <typename Make>
void gallery_row(ContextId ctx, Element* root, int row, const char* caption, Make make) {
    // Rows are 130 dp apart, more than the 110 dp cells, so neighbours don't overlap: row 0 starts
    // at 40 and row 6 at 820.
    const float top = 40.0f + float(row) * 130.0f;
    Element* label_box = box(ctx, root, 40, top, 260, 100);
    ctx.create_element<Label>(label_box, std::string(caption), LabelStyle::Normal);
    for (int look = 0; look < 5; ++look) {
        Element* cell = box(ctx, root, 320.0f + float(look) * 310.0f, top, 290, 110);
        // Every look gets a widget of its own, because the states set below stay on it. Only the
        // fifth asks for the checked form, and makers without one ignore the flag.
        Element* widget = make(cell, look == 4);
        if (!widget)
            continue;
        // Hover and focus are sent as events, so the widget takes its usual path to that look
        // without a real pointer or keyboard. Looks 0 and 4 need nothing more after make().
        switch (look) {
        case 1: widget->process_event(Event::hover_event(true)); break;
        case 2: widget->process_event(Event::focus_event(true)); break;
        case 3: widget->set_enabled(false); break;
        default: break;
        }
    }
}

void build_gallery(ContextId ctx, Element* root) {
    // The order must match the look numbers in gallery_row, where 1 is hovered, 2 focused, 3
    // disabled and 4 checked.
    const char* looks[] = {"Rest", "Hovered", "Focused", "Disabled", "Checked"};
    for (int look = 0; look < 5; ++look) {
        // Uses the same horizontal formula as the cells in gallery_row; change both together or
        // the headings drift off their columns.
        Element* head = box(ctx, root, 320.0f + float(look) * 310.0f, 4, 290, 36);
        ctx.create_element<Label>(head, std::string(looks[look]), LabelStyle::Small);
    }
    // The stated return type converts each widget pointer to Element*, the type gallery_row uses
    // for the null check, the events and set_enabled.
    gallery_row(ctx, root, 0, "Button", [&](Element* cell, bool) -> Element* {
        return ctx.create_element<Button>(cell, std::string("Start"), ButtonStyle::Primary, 56);
    });
    gallery_row(ctx, root, 1, "Danger button", [&](Element* cell, bool) -> Element* {
        return ctx.create_element<Button>(cell, std::string("Delete"), ButtonStyle::Danger, 56);
    });
    gallery_row(ctx, root, 2, "Toggle", [&](Element* cell, bool checked) -> Element* {
        Toggle* t = ctx.create_element<Toggle>(cell, false);
        t->set_checked(checked);
        return t;
    });
    gallery_row(ctx, root, 3, "Large toggle", [&](Element* cell, bool checked) -> Element* {
        Toggle* t = ctx.create_element<Toggle>(cell, true);
        t->set_checked(checked);
        return t;
    });
    gallery_row(ctx, root, 4, "Radio", [&](Element* cell, bool checked) -> Element* {
        Radio* r = ctx.create_element<Radio>(cell);
        r->add_option("Off");
        r->add_option("On");
        // The options are added first, so the chosen index already has an entry to refer to.
        r->set_index(checked ? 1 : 0);
        return r;
    });
    gallery_row(ctx, root, 5, "Slider", [&](Element* cell, bool) -> Element* {
        Slider* s = ctx.create_element<Slider>(cell, SliderType::Percent);
        s->set_min_value(0);
        s->set_max_value(100);
        s->set_step_value(1);
        // Set after the bounds and step, so that 40 is judged against the 0 to 100 range.
        s->set_value(40);
        return s;
    });
    gallery_row(ctx, root, 6, "Text input",
                [&](Element* cell, bool) -> Element* { return ctx.create_element<TextInput>(cell, true); });
}

// SVG icons named as the widgets name them, relative to the assets folder: X.svg at 240 dp in its own white, Quit.svg at 240 dp
// tinted with the theme's Danger through its image colour, and the settings header's icon button.
void build_icons(ContextId ctx, Element* root) {
    Element* plain = box(ctx, root, 120, 120, 240, 240);
    Svg* cross = ctx.create_element<Svg>(plain, std::string("icons/X.svg"));
    cross->set_width(240, Unit::Dp);
    cross->set_height(240, Unit::Dp);
    Element* tinted = box(ctx, root, 480, 120, 240, 240);
    Svg* quit = ctx.create_element<Svg>(tinted, std::string("icons/Quit.svg"));
    quit->set_width(240, Unit::Dp);
    quit->set_height(240, Unit::Dp);
    quit->set_image_color_theme(theme::Color::Danger);
    Element* button_box = box(ctx, root, 840, 120, 120, 120);
    ctx.create_element<IconButton>(button_box, std::string("icons/X.svg"), ButtonStyle::Basic, 56);
}

// The modal brings its own context, separate from the backdrop's. It is opened for building,
// filled with tabs and actions, and closed before the modal itself is opened.
void open_tabbed_modal() {
    TabbedModal* modal = TabbedModal::create_modal(ModalType::Standard);
    ContextId ctx = modal->get_context();
    ctx.open();
    const char* tabs[][2] = {{"General", "general"}, {"Graphics", "graphics"}, {"Sound", "sound"}};
    for (auto& tab : tabs) {
        // A copy for the page builder to capture by value, so the builder stays valid after this
        // loop iteration ends. It also uses the context it is handed, not the outer one.
        const std::string name = tab[0];
        modal->add_tab(name, tab[1], [name](ContextId c, Element* body) {
            Container* column = c.create_element<Container>(body, FlexDirection::Column, JustifyContent::FlexStart);
            column->set_padding(32, Unit::Dp);
            c.create_element<Label>(column, "The " + name + " page", LabelStyle::Large);
            c.create_element<Label>(column, std::string("Its rows appear here."), LabelStyle::Normal);
        });
    }
    // The actions have empty handlers: they are there to be seen with their labels, and choosing
    // one runs no code of its own.
    modal->set_menu_action(
        int(MenuAction::Apply), [] {}, "Apply");
    modal->set_menu_action(
        int(MenuAction::Accept), [] {}, "Accept");
    // Comes after the tabs are added, as the index refers to one of them.
    modal->set_active_tab(1);
    ctx.close();
    modal->open();
}

} // namespace

// Opens the context itself, so call it while the context is closed. Pass the next unused index:
// after a grid of 100 cells that is 100, which lands in column 0 of row 4.
void grow_grid(ContextId ctx, int index) {
    ctx.open();
    grid_cell(ctx, ctx.get_root_element(), index);
    ctx.close();
}

// Keep this list in step with build_screen and open_dialogs: a name missing here is reported as
// unknown even if they handle it.
bool screen_exists(const std::string& name) {
    for (const char* known :
         {"test-card", "grid", "empty", "gallery", "prompt-choice", "prompt-info", "notification", "tabbed-modal", "icons"})
        if (name == known)
            return true;
    return false;
}

// Does not reject unknown names: anything that is neither "empty" nor a name tested here gets the
// dialog backdrop. Check with screen_exists first. grid_count matters only to "grid".
ContextId build_screen(const std::string& name, const ImageSink& queue_image, int grid_count) {
    ContextId ctx = create_context();
    ctx.open();
    Element* root = ctx.get_root_element();
    if (name == "test-card")
        build_test_card(ctx, root, queue_image);
    else if (name == "grid")
        build_grid(ctx, root, grid_count);
    else if (name == "gallery")
        build_gallery(ctx, root);
    else if (name == "icons")
        build_icons(ctx, root);
    else if (name != "empty")
        build_backdrop(ctx, root);
    ctx.close();
    return ctx;
}

void open_dialogs(const std::string& name) {
    // The three prompt screens need the prompt set up before one is opened. The tabbed modal
    // creates its own context and skips this, and names without a dialog pass through with no
    // effect.
    if (name == "prompt-choice" || name == "prompt-info" || name == "notification")
        init_prompt();
    if (name == "prompt-choice")
        open_choice_prompt(
            "Leave the game?", "Progress since the last save will be lost.", "Leave", "Stay", [] {}, [] {});
    else if (name == "prompt-info")
        open_info_prompt("Mod not loaded", "The mod needs a newer version of the program.", "Okay", [] {});
    else if (name == "notification")
        open_notification("Settings saved", "Your changes take effect at once.");
    else if (name == "tabbed-modal")
        open_tabbed_modal();
}

} // namespace uishot
