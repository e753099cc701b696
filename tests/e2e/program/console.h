/* The console-OS calls this program makes and the records they use, declared by us. Sizes and
   field offsets are those the host's console-OS layer reads. */
#ifndef SYNTHETIC_CONSOLE_H
#define SYNTHETIC_CONSOLE_H

/* Declares the fixed-layout records and the calls through which the program's threads work with
   the hardware. DMA, controller reads and graphics tasks are started by one call, and the thread
   then blocks in osRecvMesg until a completion message reaches the queue tied to that work. Queues
   therefore have to be created before anything posts to them, and buffers left alone until the
   message arrives. */
typedef unsigned char u8;
typedef signed char s8;
typedef unsigned short u16;
typedef short s16;
typedef unsigned int u32;
typedef int s32;
typedef unsigned long long u64;

typedef u32 OSMesg;

typedef struct {
    u32 next;
    s32 priority;
    u32 queue;
    u32 tlnext;
    u16 state;
    u16 flags;
    s32 id;
    /* Fills the record up to 0x1B0 bytes: the named fields take 0x18, so 102 words remain. */
    u32 rest[(0x1B0 - 0x18) / 4];
} __attribute__((aligned(8))) OSThread;

typedef struct {
    u32 receivers;
    u32 senders;
    s32 valid_count;
    s32 first;
    s32 capacity;
    /* Storage owned by the caller; it must outlive the queue and hold `capacity` entries. */
    OSMesg* messages;
} OSMesgQueue;

typedef struct {
    u32 next;
    u32 prev;
    u64 interval;
    u64 value;
    OSMesgQueue* queue;
    OSMesg message;
} OSTimer;

typedef struct {
    u32 ctrl, width, burst, v_sync, h_sync, leap, h_start, x_scale, v_current;
} OSViCommon;

typedef struct {
    u32 origin, y_scale, v_start, v_burst, v_intr;
} OSViField;

typedef struct {
    u8 type;
    /* Starts at offset 4, because its u32 members need three padding bytes after `type`. */
    OSViCommon common;
    OSViField fields[2];
} OSViMode;

typedef struct {
    u16 type;
    u8 pri;
    u8 status;
    OSMesgQueue* queue;
    void* dram_addr;
    u32 dev_addr;
    u32 size;
    void* pi_handle;
} OSIoMesg;

typedef struct {
    u16 type;
    u8 status;
    u8 error;
} OSContStatus;

typedef struct {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 error;
    u8 pad;
} OSContPad;

typedef struct {
    u32 type, flags;
    void* ucode_boot;
    u32 ucode_boot_size;
    void* ucode;
    u32 ucode_size;
    void* ucode_data;
    u32 ucode_data_size;
    void* dram_stack;
    u32 dram_stack_size;
    void* output_buff;
    void* output_buff_size;
    void* data_ptr;
    u32 data_size;
    void* yield_data_ptr;
    u32 yield_data_size;
} __attribute__((aligned(16))) OSTask;

#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
#define OS_EVENT_SI 5
#define OS_EVENT_SP 4
#define OS_READ 0
#define M_GFXTASK 1
#define CONT_A 0x8000
/* A millisecond is 46875 counts and a sixtieth of a second 781250, both without remainder. */
#define COUNTS_PER_SECOND 46875000u

/* The stack grows down, so `stack_top` is the array's end; a higher priority number runs first. */
void osCreateThread(OSThread* thread, s32 id, void (*entry)(void*), void* arg, void* stack_top, s32 priority);
void osStartThread(OSThread* thread);
void osCreateMesgQueue(OSMesgQueue* queue, OSMesg* messages, s32 count);
/* With OS_MESG_NOBLOCK a full queue refuses the message at once, so frame_step never waits for the
   saver thread. */
s32 osSendMesg(OSMesgQueue* queue, OSMesg message, s32 flag);
s32 osRecvMesg(OSMesgQueue* queue, OSMesg* message, s32 flag);
void osSetEventMesg(u32 event, OSMesgQueue* queue, OSMesg message);
void osViSetEvent(OSMesgQueue* queue, OSMesg message, u32 retrace_count);
void osViSetMode(OSViMode* mode);
void osViBlack(u8 on);
void osViSwapBuffer(void* framebuffer);
u64 osGetTime(void);
s32 osSetTimer(OSTimer* timer, u64 countdown, u64 interval, OSMesgQueue* queue, OSMesg message);
s32 osPiStartDma(OSIoMesg* io, s32 priority, s32 direction, u32 device_address, void* address, u32 size, OSMesgQueue* queue);
s32 osContInit(OSMesgQueue* queue, u8* bit_pattern, OSContStatus* status);
s32 osContStartReadData(OSMesgQueue* queue);
void osContGetReadData(OSContPad* pads);
u32 osAiSetFrequency(u32 rate);
s32 osAiSetNextBuffer(void* buffer, u32 size);
u32 osAiGetLength(void);
void osSpTaskStartGo(OSTask* task);
/* Audio and graphics hardware read RAM, not the CPU cache, so this comes before each buffer or
   task is handed over. */
void osWritebackDCacheAll(void);
u32 osFlashInit(void);
s32 osFlashSectorErase(u32 page);
s32 osFlashWriteBuffer(OSIoMesg* io, s32 priority, void* address, OSMesgQueue* queue);
/* Commits the page buffer that osFlashWriteBuffer filled, so that transfer's message must be
   received first and the sector already erased. */
s32 osFlashWriteArray(u32 page);
s32 osFlashReadArray(OSIoMesg* io, s32 priority, u32 page, void* address, u32 pages, OSMesgQueue* queue);
/* The debug channel: writes `count` bytes of `text`. */
s32 debug_write(const char* text, s32 count);

#endif
