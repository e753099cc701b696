// The mod callback queue: every event an element dispatches is queued once per mod callback
// registered on it. Nothing in the UI runs guest code; a mod system drains the queue.
//
// The queue is bounded: past kCallbackQueueLimit waiting records, new records are dropped and
// counted. Thread: producers on any thread (lock-free); one consumer at a time.
#pragma once

#include "zephroui/event.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zephroui {

// One mod callback on an element: the context open when it was registered, a guest function
// and a guest user-data word.
struct UICallback {
    ContextId context;
    uint32_t callback = 0;
    uint32_t userdata = 0;
};

struct QueuedCallback {
    ResourceId resource;
    Event event;
    UICallback callback;
};

inline constexpr std::size_t kCallbackQueueLimit = 65536;

void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback);
// Takes up to `max` records out in queue order (per producer thread) and hands each to `sink`.
// Returns how many were taken.
std::size_t drain_ui_callbacks(const std::function<void(QueuedCallback&)>& sink, std::size_t max = SIZE_MAX);
// Records waiting now (approximate while producers run).
std::size_t queued_ui_callback_count();
// Records dropped since start because the queue was full.
uint64_t dropped_ui_callback_count();

} // namespace zephroui
