/* A mod that builds its own screen through the UI exports: a context with a label, a button, a
 * slider and an image view of a texture made from its own RGBA32 pixels, shown at once. Floats
 * travel in the integer registers and on the stack, as the o32 calling convention puts them
 * after an integer first argument. */
typedef unsigned int u32;

u32 zephroui_create_context(void);
void zephroui_open_context(u32 ctx);
void zephroui_close_context(u32 ctx);
void zephroui_show_context(u32 ctx);
u32 zephroui_context_root(void);
u32 zephroui_create_label(u32 ctx, u32 parent, const char* text, u32 style);
u32 zephroui_create_button(u32 ctx, u32 parent, const char* text, u32 style);
u32 zephroui_create_slider(u32 ctx, u32 parent, u32 type, float min, float max, float step, float value);
u32 zephroui_create_texture_rgba32(const unsigned char* pixels, u32 width, u32 height);
u32 zephroui_create_imageview(u32 ctx, u32 parent, u32 texture);
void zephroui_set_position(u32 res, u32 position);
void zephroui_set_left(u32 res, float value, u32 unit);
void zephroui_set_top(u32 res, float value, u32 unit);
void zephroui_set_width(u32 res, float value, u32 unit);
void zephroui_set_height(u32 res, float value, u32 unit);
float zephroui_get_input_value_float(u32 res);

#define PX 0u
#define ABSOLUTE 0u

static unsigned char pixels[4 * 4 * 4];

static void place(u32 res, float left, float top, float width, float height) {
    zephroui_set_position(res, ABSOLUTE);
    zephroui_set_left(res, left, PX);
    zephroui_set_top(res, top, PX);
    zephroui_set_width(res, width, PX);
    zephroui_set_height(res, height, PX);
}

/* Texel (x, y) is (80x, 80y, 220 - 30(x + y), 255). Returns the slider's value times 100. */
int build_ui(void) {
    u32 x, y, ctx, root, texture, slider, view;
    for (y = 0; y < 4; y++)
        for (x = 0; x < 4; x++) {
            unsigned char* p = &pixels[4 * (4 * y + x)];
            p[0] = (unsigned char)(x * 80);
            p[1] = (unsigned char)(y * 80);
            p[2] = (unsigned char)(220 - (x + y) * 30);
            p[3] = 255;
        }
    texture = zephroui_create_texture_rgba32(pixels, 4, 4);
    ctx = zephroui_create_context();
    zephroui_open_context(ctx);
    root = zephroui_context_root();
    place(zephroui_create_label(ctx, root, "A mod's own screen", 1), 220.0f, 20.0f, 300.0f, 40.0f);
    place(zephroui_create_button(ctx, root, "Press", 0), 220.0f, 70.0f, 160.0f, 60.0f);
    slider = zephroui_create_slider(ctx, root, 0, 0.0f, 10.0f, 0.5f, 7.25f);
    place(slider, 220.0f, 140.0f, 200.0f, 40.0f);
    view = zephroui_create_imageview(ctx, root, texture);
    place(view, 64.0f, 32.0f, 128.0f, 128.0f);
    zephroui_close_context(ctx);
    zephroui_show_context(ctx);
    zephroui_open_context(ctx);
    x = (u32)(zephroui_get_input_value_float(slider) * 100.0f);
    zephroui_close_context(ctx);
    return (int)x;
}
