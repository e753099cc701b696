/* Mod "synthetic_boxes": the third box white, and a line with the frame count that it imports
   from "synthetic_tint". */
void zephro_printf(const char* format, ...);
unsigned tint_frames(void);

/* Replaces the program's pick_box_color. */
unsigned boxes_color(unsigned index) {
    static const unsigned colors[3] = {0xF801F801u, 0x07C107C1u, 0xFFFFFFFFu};
    return colors[index % 3];
}

/* Hooks the return of the program's per-frame function, as "synthetic_tint" does. */
void boxes_on_frame_return(void) {
    unsigned frames = tint_frames();
    if (frames % 60 == 30) {
        zephro_printf("boxes: tint counted %u frames\n", frames);
    }
}
