/* A small program for the console, run through the whole host: threads of three priorities,
   message queues, video interrupts, a periodic timer, cartridge DMA, FlashRAM saves,
   controller reads, audio buffers and one graphics task per frame. */
#include "console.h"
#include "gbi.h"

/* The data block in the cartridge image, read by DMA. */
#define DATA_ROM_ADDRESS 0x10110000u
#define DATA_SIZE 0xC00u
#define DATA_UCODE 0x000u
#define DATA_UCODE_SIZE 0x200u
#define DATA_SINE 0x200u
#define DATA_TEXTURE 0x400u

#define SCREEN_WIDTH 320
#define FRAMEBUFFER_0 0x80200000u
#define FRAMEBUFFER_1 0x80240000u
#define AUDIO_RATE 32000u
#define LEFT_STEP 59055800u  /* 440 Hz: 440 * 2^32 / 32000 */
#define RIGHT_STEP 88583700u /* 660 Hz */
#define AUDIO_TARGET_BYTES (4u * 1600u)
#define SAVE_MAGIC 0x53594E46u /* "SYNF" */

#define FILL_NORMAL 0x00210021u  /* dark blue */
#define FILL_PRESSED 0x80018001u /* dark red */

#define STACK_SIZE 0x2000

static u8 idle_stack[STACK_SIZE] __attribute__((aligned(16)));
static u8 main_stack[STACK_SIZE] __attribute__((aligned(16)));
static u8 audio_stack[STACK_SIZE] __attribute__((aligned(16)));
static u8 saver_stack[STACK_SIZE] __attribute__((aligned(16)));
static OSThread idle_thread, main_thread, audio_thread, saver_thread;

static OSMesgQueue pi_queue, si_queue, vi_queue, sp_queue, timer_queue, save_queue;
static OSMesg pi_messages[2], si_messages[2], vi_messages[8], sp_messages[2], timer_messages[4], save_messages[4];
static OSIoMesg io_message;
static OSTimer audio_timer;
static OSContStatus controller_status[4];
static OSContPad pads[4];
static OSTask task;
static OSViMode video_mode;

static u8 data_block[DATA_SIZE] __attribute__((aligned(16)));
static u32 display_lists[2][256] __attribute__((aligned(16)));
static u32 audio_buffers[4][540] __attribute__((aligned(16)));
static u32 save_page[32] __attribute__((aligned(16)));
static u32 saver_page[32] __attribute__((aligned(16)));
static char line[128];

static Vertex triangle[3] __attribute__((aligned(16))) = {
    {160, 100, 0, 0, 0, 0, 255, 0, 0, 255},
    {100, 200, 0, 0, 0, 0, 0, 255, 0, 255},
    {220, 200, 0, 0, 0, 0, 0, 0, 255, 255},
};

/* An orthographic projection of the program's pixels (y down) onto the viewport, which covers
   the frame: x * 2/320 - 1, 1 - y * 2/240, both scales rounded to s15.16. */
#define ONE 0x10000
static const u32 projection[16] __attribute__((aligned(16))) =
    MTX_ROWS(410, 0, 0, 0, 0, -546, 0, 0, 0, 0, ONE, 0, -ONE, ONE, 0, ONE);
static const u32 identity[16] __attribute__((aligned(16))) = MTX_ROWS(ONE, 0, 0, 0, 0, ONE, 0, 0, 0, 0, ONE, 0, 0, 0, 0, ONE);
/* Scale and translation in quarter pixels: the centre of the 320 x 240 frame. */
static const s16 viewport[8]
    __attribute__((aligned(16))) = {SCREEN_WIDTH * 2, 240 * 2, 511, 0, SCREEN_WIDTH * 2, 240 * 2, 511, 0};

static u32 frame_count;
static u32 fill_color = FILL_NORMAL;
static u32 button_down;
static u32 start_time;

void* memset(void* to, int value, unsigned long count) {
    u8* p = to;
    while (count-- != 0) {
        *p++ = (u8)value;
    }
    return to;
}

/* ---- Text ---------------------------------------------------------------------------------- */

static int put_text(int at, const char* text) {
    while (*text != 0 && at < (int)sizeof line - 1) {
        line[at++] = *text++;
    }
    return at;
}

static int put_decimal(int at, u32 value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0 && at < (int)sizeof line - 1) {
        line[at++] = digits[--n];
    }
    return at;
}

static int put_hex(int at, u32 value) {
    int shift;
    for (shift = 28; shift >= 0 && at < (int)sizeof line - 1; shift -= 4) {
        line[at++] = "0123456789abcdef"[(value >> shift) & 15];
    }
    return at;
}

static void print_line(int length) {
    line[length++] = '\n';
    debug_write(line, length);
}

static u32 elapsed_ms(u32 start) { return ((u32)osGetTime() - start) / (COUNTS_PER_SECOND / 1000u); }

/* ---- Audio: a 440 Hz tone on the left channel, 660 Hz on the right, from the sine table ------ */

static void audio_thread_main(void* arg) {
    const s16* sine = (const s16*)(data_block + DATA_SINE);
    u32 left_phase = 0, right_phase = 0, remainder = 0, next = 0;
    u32 period = COUNTS_PER_SECOND / 60u;
    (void)arg;
    osAiSetFrequency(AUDIO_RATE);
    osSetTimer(&audio_timer, period, period, &timer_queue, (OSMesg)1);
    for (;;) {
        int chunks = 0;
        osRecvMesg(&timer_queue, 0, OS_MESG_BLOCK);
        while (osAiGetLength() < AUDIO_TARGET_BYTES && chunks < 4) {
            u32* buffer = audio_buffers[next];
            u32 frames, i;
            remainder += AUDIO_RATE;
            frames = remainder / 60u;
            remainder -= frames * 60u;
            for (i = 0; i < frames; i++) {
                /* The output takes each stereo frame's left sample from the word's low half. */
                u32 left = (u16)sine[left_phase >> 24];
                u32 right = (u16)sine[right_phase >> 24];
                buffer[i] = (right << 16) | left;
                left_phase += LEFT_STEP;
                right_phase += RIGHT_STEP;
            }
            osWritebackDCacheAll();
            osAiSetNextBuffer(buffer, frames * 4u);
            next = (next + 1) & 3;
            chunks++;
        }
    }
}

/* ---- Saves: the frame count in the first FlashRAM page ----------------------------------------- */

static void saver_thread_main(void* arg) {
    OSMesg message;
    (void)arg;
    for (;;) {
        osRecvMesg(&save_queue, &message, OS_MESG_BLOCK);
        saver_page[0] = SAVE_MAGIC;
        saver_page[1] = (u32)message;
        osFlashSectorErase(0);
        osFlashWriteBuffer(&io_message, 0, saver_page, &pi_queue);
        osRecvMesg(&pi_queue, 0, OS_MESG_BLOCK);
        osFlashWriteArray(0);
    }
}

/* ---- Graphics ----------------------------------------------------------------------------------- */

/* What mods replace and hook: kept apart from their callers (no inlining, no assumptions about
   the registers they use), as a game's functions are. */
#define GAME_FUNCTION __attribute__((noipa))

/* The frame's fill colour: dark red while A is held, else dark blue. */
GAME_FUNCTION u32 pick_fill_color(u32 pressed) { return pressed ? FILL_PRESSED : FILL_NORMAL; }

/* The colours of the three boxes: red, green, blue. */
GAME_FUNCTION u32 pick_box_color(u32 index) {
    static const u32 colors[3] = {0xF801F801u, 0x07C107C1u, 0x003F003Fu};
    return colors[index % 3];
}

static u32* build_frame(u32* p, u32 framebuffer) {
    static const u16 box_left[3] = {20, 100, 180};
    u32 i;
    gNoOpTag(p, frame_count);
    gPipeSync(p);
    gSetColorImage(p, G_IM_FMT_RGBA, G_IM_SIZ_16b, SCREEN_WIDTH, framebuffer);
    gSetScissor(p, 0, 0, SCREEN_WIDTH, 240);
    gSetCycleType(p, G_CYC_FILL);
    gSetFillColor(p, fill_color);
    gFillRectangle(p, 0, 0, 319, 239);
    for (i = 0; i < 3; i++) {
        gPipeSync(p);
        gSetFillColor(p, pick_box_color(i));
        gFillRectangle(p, box_left[i], 20, box_left[i] + 59, 59);
    }
    gPipeSync(p);
    gSetCycleType(p, G_CYC_1CYCLE);
    gSetCombine(p, CC_ZERO_A, CC_ZERO_B, CC_ZERO_C, CC_SHADE_D, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_SHADE);
    gSetGeometryMode(p, 0xFFFFFFFFu, G_SHADE | G_SHADING_SMOOTH);
    gViewport(p, viewport);
    gMatrix(p, projection, G_MTX_PROJECTION | G_MTX_LOAD);
    gMatrix(p, identity, G_MTX_MODELVIEW | G_MTX_LOAD);
    gLoadVertices(p, triangle, 3, 0);
    gTriangle(p, 0, 1, 2);
    gPipeSync(p);
    gSetCombine(p, CC_ZERO_A, CC_ZERO_B, CC_ZERO_C, CC_TEXEL0_D, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_ZERO, CC_ALPHA_TEXEL0);
    gSetTextureImage(p, G_IM_FMT_RGBA, G_IM_SIZ_16b, 1, data_block + DATA_TEXTURE);
    gSetTile(p, G_IM_FMT_RGBA, G_IM_SIZ_16b, 0, 0, G_TX_LOADTILE);
    gLoadBlock(p, G_TX_LOADTILE, 0, 0, 32 * 32 - 1, 256);
    gPipeSync(p);
    gSetTile(p, G_IM_FMT_RGBA, G_IM_SIZ_16b, 8, 0, G_TX_RENDERTILE);
    gSetTileSize(p, G_TX_RENDERTILE, 0, 0, 31 * 4, 31 * 4);
    gTextureRectangle(p, 240, 140, 272, 172, G_TX_RENDERTILE, 0, 0, 1 << 10, 1 << 10);
    gFullSync(p);
    gEndDisplayList(p);
    return p;
}

static void set_video_mode(void) {
    int i;
    video_mode.type = 2;
    video_mode.common.ctrl = 0x0000311Eu;
    video_mode.common.width = SCREEN_WIDTH;
    video_mode.common.burst = 0x03E52239u;
    video_mode.common.v_sync = 0x0000020Du;
    video_mode.common.h_sync = 0x00000C15u;
    video_mode.common.leap = 0x0C150C15u;
    video_mode.common.h_start = 0x006C02ECu;
    video_mode.common.x_scale = 0x00000200u;
    video_mode.common.v_current = 0;
    for (i = 0; i < 2; i++) {
        video_mode.fields[i].origin = SCREEN_WIDTH * 2;
        video_mode.fields[i].y_scale = 0x00000400u;
        video_mode.fields[i].v_start = 0x002501FFu;
        video_mode.fields[i].v_burst = 0x000E0204u;
        video_mode.fields[i].v_intr = 2;
    }
    osViSetMode(&video_mode);
    osViBlack(0);
}

/* One frame: waits for the video interrupt, reads the controller, draws, shows the frame, and
   every 60 frames prints a line and saves the count. */
GAME_FUNCTION void frame_step(u32 frame) {
    u32 framebuffer = (frame & 1) != 0 ? FRAMEBUFFER_0 : FRAMEBUFFER_1;
    u32* list = display_lists[frame & 1];
    u32* end;
    u32 pressed;
    int n;

    osRecvMesg(&vi_queue, 0, OS_MESG_BLOCK);
    frame_count = frame;

    osContStartReadData(&si_queue);
    osRecvMesg(&si_queue, 0, OS_MESG_BLOCK);
    osContGetReadData(pads);
    pressed = (pads[0].button & CONT_A) != 0;
    fill_color = pick_fill_color(pressed);
    if (pressed != button_down) {
        button_down = pressed;
        n = put_text(0, "synthetic: frame ");
        n = put_decimal(n, frame);
        n = put_text(n, pressed ? " A down fill " : " A up fill ");
        n = put_hex(n, fill_color);
        print_line(n);
    }

    end = build_frame(list, framebuffer);
    task.type = M_GFXTASK;
    task.flags = 0;
    task.ucode = data_block + DATA_UCODE;
    task.ucode_size = DATA_UCODE_SIZE;
    /* The stand-in microcode's data: the second half of its block. */
    task.ucode_data = data_block + DATA_UCODE + DATA_UCODE_SIZE / 2;
    task.ucode_data_size = DATA_UCODE_SIZE / 2;
    task.data_ptr = list;
    task.data_size = (u32)((u8*)end - (u8*)list);
    osWritebackDCacheAll();
    osSpTaskStartGo(&task);
    osRecvMesg(&sp_queue, 0, OS_MESG_BLOCK);
    osViSwapBuffer((void*)framebuffer);

    if (frame % 60 == 0) {
        n = put_text(0, "synthetic: frame ");
        n = put_decimal(n, frame);
        n = put_text(n, " time_ms ");
        n = put_decimal(n, elapsed_ms(start_time));
        n = put_text(n, " fill ");
        n = put_hex(n, fill_color);
        print_line(n);
        osSendMesg(&save_queue, (OSMesg)frame, OS_MESG_NOBLOCK);
    }
}

static void main_thread_main(void* arg) {
    u8 bit_pattern;
    int n;
    (void)arg;

    osCreateMesgQueue(&pi_queue, pi_messages, 2);
    osCreateMesgQueue(&si_queue, si_messages, 2);
    osCreateMesgQueue(&vi_queue, vi_messages, 8);
    osCreateMesgQueue(&sp_queue, sp_messages, 2);
    osCreateMesgQueue(&timer_queue, timer_messages, 4);
    osCreateMesgQueue(&save_queue, save_messages, 4);

    /* The data block: the microcode's text, the sine table and the texture. */
    osPiStartDma(&io_message, 0, OS_READ, DATA_ROM_ADDRESS, data_block, DATA_SIZE, &pi_queue);
    osRecvMesg(&pi_queue, 0, OS_MESG_BLOCK);

    /* What the last run saved. */
    osFlashInit();
    osFlashReadArray(&io_message, 0, 0, save_page, 1, &pi_queue);
    osRecvMesg(&pi_queue, 0, OS_MESG_BLOCK);
    n = put_text(0, "synthetic: started, saved frames ");
    if (save_page[0] == SAVE_MAGIC) {
        n = put_decimal(n, save_page[1]);
    } else {
        n = put_text(n, "none");
    }
    print_line(n);

    osContInit(&si_queue, &bit_pattern, controller_status);
    osSetEventMesg(OS_EVENT_SI, &si_queue, (OSMesg)5);
    osSetEventMesg(OS_EVENT_SP, &sp_queue, (OSMesg)4);

    osCreateThread(&audio_thread, 3, audio_thread_main, 0, audio_stack + STACK_SIZE, 12);
    osStartThread(&audio_thread);
    osCreateThread(&saver_thread, 4, saver_thread_main, 0, saver_stack + STACK_SIZE, 8);
    osStartThread(&saver_thread);

    set_video_mode();
    osViSetEvent(&vi_queue, (OSMesg)7, 1);
    start_time = (u32)osGetTime();
    for (;;) {
        frame_step(frame_count + 1);
    }
}

/* The lowest thread: starts the main thread, then spins whenever nothing else runs. */
static void idle_thread_main(void* arg) {
    (void)arg;
    osCreateThread(&main_thread, 2, main_thread_main, 0, main_stack + STACK_SIZE, 10);
    osStartThread(&main_thread);
    for (;;) {
    }
}

/* Called by the entry code on its boot stack: starts the idle thread, which takes over. */
void boot_main(void) {
    osCreateThread(&idle_thread, 1, idle_thread_main, 0, idle_stack + STACK_SIZE, 1);
    osStartThread(&idle_thread);
}
