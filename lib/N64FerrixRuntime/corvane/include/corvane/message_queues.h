// Message queues in guest memory, and external messages: the one path by which host threads
// deliver messages to guest queues without touching guest memory.
#pragma once

#include <cstdint>

namespace corvane {

enum class EventKind : std::uint32_t { Timer = 0, SP = 1, SI = 2, AI = 3, VI = 4, PI = 5, DP = 6 };

inline constexpr std::int32_t OS_MESG_NOBLOCK = 0;
inline constexpr std::int32_t OS_MESG_BLOCK = 1;

// Initialises the guest OSMesgQueue record: no waiting threads, no messages, the capacity and
// the message array's guest address. Touches nothing else.
void osCreateMesgQueue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_array, std::int32_t capacity);

// Console calls. flag 1 blocks, any other value does not. 0 on success, -1 when the queue is
// full (send, jam) or empty (receive) and the call does not block.
std::int32_t osSendMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag);
std::int32_t osJamMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag);
// `out` is the guest address of a u32 that receives the message, or 0 to discard it.
std::int32_t osRecvMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out, std::int32_t flag);

// The cores of the calls (running guest thread only).
bool mesg_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block);
bool mesg_queue_receive(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out, bool block);

// Posts a message from any host thread; delivered by the running guest thread. A full target
// queue drops it unless the requeue flag of its kind is set.
void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventKind kind);
// Delivers every pending external message without waiting.
void dequeue_external_messages(std::uint8_t* rdram);
// Waits for one external message and delivers it.
void wait_for_external_message(std::uint8_t* rdram);
// Seven flags in EventKind order: whether a message of that kind waits for room in a full queue.
void set_event_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp);

} // namespace corvane
