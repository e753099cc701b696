#include "screens.h"

#include "zephroui/element.h"
#include "zephroui/theme.h"
#include "zephroui/ui_context.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace uishot {

using namespace zephroui;

namespace {

// A small PNG made by ImageMagick when it is there, else a fixed 2 x 2 PNG.
std::vector<uint8_t> test_png() {
    std::vector<uint8_t> out;
    if (FILE* f = popen("convert -size 48x32 gradient:'#e04040'-'#4040e0' png:- 2>/dev/null", "r")) {
        uint8_t buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.insert(out.end(), buf, buf + n);
        if (pclose(f) != 0)
            out.clear();
    }
    if (out.empty()) {
        static const uint8_t fixed[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
                                        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x02, 0x00, 0x00, 0x00, 0xfd, 0xd4, 0x9a,
                                        0x73, 0x00, 0x00, 0x00, 0x16, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0xc0, 0xf0,
                                        0x1f, 0x08, 0x18, 0xfe, 0x03, 0x01, 0x00, 0x3b, 0x5c, 0x05, 0xfb, 0xa7, 0x0f, 0x6a, 0x0f, 0x00,
                                        0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
        out.assign(std::begin(fixed), std::end(fixed));
    }
    return out;
}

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
    img->set_src("test-card-image");
    img->set_width(192, Unit::Dp);
    img->set_height(128, Unit::Dp);

    // A 100 x 100 dp square of theme colour Primary at opacity 0.5, its corner at (100, 100) dp.
    Element* square = box(ctx, root, 100, 100, 100, 100);
    square->set_background_color_theme(theme::Color::Primary);
    square->set_opacity(0.5f);
}

void grid_cell(ContextId ctx, Element* root, int i) {
    Element* e = box(ctx, root, float(20 + (i % 25) * 60), float(20 + (i / 25 % 20) * 48), 52, 40);
    e->set_background_color({uint8_t(40 + i * 7), uint8_t(90 + i * 3), uint8_t(200 - i), 255});
    e->set_border_radius(6, Unit::Dp);
}

// Many small elements (the benchmark page; the churn screen grows it).
void build_grid(ContextId ctx, Element* root, int count) {
    for (int i = 0; i < count; ++i)
        grid_cell(ctx, root, i);
    // The churn run queues and releases this image every frame.
    Element* img = ctx.create_element<Element>(root, 0u, std::string("img"));
    img->set_src("churn");
    img->set_width(64, Unit::Dp);
    img->set_height(64, Unit::Dp);
}

} // namespace

void grow_grid(ContextId ctx, int index) {
    ctx.open();
    grid_cell(ctx, ctx.get_root_element(), index);
    ctx.close();
}

bool screen_exists(const std::string& name) { return name == "test-card" || name == "grid" || name == "empty"; }

ContextId build_screen(const std::string& name, const ImageSink& queue_image, int grid_count) {
    ContextId ctx = create_context();
    ctx.open();
    Element* root = ctx.get_root_element();
    if (name == "test-card")
        build_test_card(ctx, root, queue_image);
    else if (name == "grid")
        build_grid(ctx, root, grid_count);
    ctx.close();
    return ctx;
}

} // namespace uishot
