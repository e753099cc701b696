/* Mod "synthetic_tint": the fill colour's green from its configuration while A is up, and a
   count of the program's frames from hooks at the entry and the return of its per-frame
   function, printed every 60 frames. */
void zephro_printf(const char* format, ...);
unsigned zephro_get_config_u32(const char* id);

static unsigned entries, returns, last_frame;

/* Replaces the program's pick_fill_color: A still turns the fill dark red. */
unsigned tint_fill(unsigned pressed) {
    unsigned pixel = (zephro_get_config_u32("green") & 31) << 6 | 1;
    return pressed ? 0x80018001u : (pixel << 16 | pixel);
}

void on_frame_entry(unsigned frame) {
    entries++;
    last_frame = frame;
}

void on_frame_return(void) {
    returns++;
    if (returns % 60 == 0) {
        zephro_printf("tint: frame %u entries %u returns %u green %u\n", last_frame, entries, returns,
                      zephro_get_config_u32("green"));
    }
}

/* Exported: the frames the hooks saw end. */
unsigned tint_frames(void) { return returns; }
