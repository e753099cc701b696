// Generational handles for UI contexts and their resources, and the slot map that issues them.
//
// A handle is one 32-bit value: bits 0-11 slot in page, 12-19 page, 20-29 generation (1-1023 for
// a live slot), 30 element flag (resources only), 31 always 0. 0xFFFFFFFF never validates.
// Validation looks at bits 0-29 only.
//
// Thread: a SlotMap has no lock; its owner serialises access (the registry lock for contexts,
// the context's mutex for resources). Values never move once placed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace Rml {
class ElementDocument;
}

namespace zephroui {

class Document;
class Element;
class Style;

inline constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
inline constexpr uint32_t kElementFlag = 0x40000000u;
inline constexpr uint32_t kHandleMask = 0x3FFFFFFFu; // what validation compares
inline constexpr uint32_t kSlotIndexMask = 0xFFFFFu; // page and slot
inline constexpr uint32_t kMaxGeneration = 1023;

struct ResourceId {
    uint32_t id = kInvalidHandle;
    bool operator==(const ResourceId&) const = default;
    bool is_element() const { return id != kInvalidHandle && (id & kElementFlag) != 0; }
};

class ContextId {
public:
    uint32_t id = kInvalidHandle;

    constexpr ContextId() = default;
    constexpr explicit ContextId(uint32_t value) : id(value) {}
    static constexpr ContextId null() { return ContextId{}; }
    bool operator==(const ContextId&) const = default;

    // Opening and closing (fatal context errors on misuse; see ui_context.h).
    void open();
    bool open_if_not_already();
    void close();

    // Resources of this context (the context must be the calling thread's open one).
    ResourceId reserve_resource_id(bool is_element);
    Style* add_resource(ResourceId id, std::unique_ptr<Style> resource);
    Style* create_style();
    void destroy_resource(Element* element);
    template <typename T, typename... Args>
    T* create_element(Element* parent, Args&&... args);

    void queue_element_update(ResourceId id);
    void queue_set_text(Element* element, std::string text);
    void add_loose_element(Element* element);
    void process_updates();

    Document* get_root_element();
    Rml::ElementDocument* get_document();
    Element* get_autofocus_element();
    void set_autofocus_element(Element* element);
    Element* get_last_focused_element();
    Element* get_focused_element();

    bool captures_input();
    bool captures_mouse();
    void set_captures_input(bool captures);
    void set_captures_mouse(bool captures);
};

// Generational slot map. Pages of 4096 slots; a freed slot is reused only once more than 64
// freed handles are waiting. A slot whose generation would pass 1023 is retired for good.
template <typename T>
class SlotMap {
public:
    static constexpr uint32_t kPageSize = 4096;
    static constexpr uint32_t kMaxPages = 256;
    static constexpr std::size_t kReuseThreshold = 64;

    SlotMap() = default;
    SlotMap(const SlotMap&) = delete;
    SlotMap& operator=(const SlotMap&) = delete;
    ~SlotMap() { clear(); }

    // Inserts a value built from `args`; returns its handle (kInvalidHandle when all 256 pages
    // are used up).
    template <typename... Args>
    uint32_t insert(Args&&... args) {
        uint32_t handle;
        if (free_queue_.size() > kReuseThreshold) {
            handle = free_queue_.front();
            free_queue_.pop_front();
        } else {
            if (pages_.empty() || page_counts_.back() == kPageSize) {
                if (pages_.size() == kMaxPages)
                    return kInvalidHandle;
                pages_.push_back(static_cast<Page*>(::operator new(sizeof(Page))));
                Page* p = pages_.back();
                for (uint32_t i = 0; i < kPageSize; ++i)
                    p->meta[i] = Meta{};
                page_counts_.push_back(0);
            }
            uint32_t page = uint32_t(pages_.size() - 1);
            uint32_t index = page * kPageSize + page_counts_.back();
            ++page_counts_.back();
            meta(index).generation = 1;
            if (!any_ || index > highest_)
                highest_ = index;
            any_ = true;
            handle = index | (1u << 20);
        }
        uint32_t index = handle & kSlotIndexMask;
        new (value_ptr(index)) T(std::forward<Args>(args)...);
        meta(index).inactive = 0;
        ++live_;
        return handle;
    }

    // The value of a live handle, or null.
    T* get(uint32_t handle) {
        if (!valid(handle))
            return nullptr;
        return value_ptr(handle & kSlotIndexMask);
    }
    // True when the handle names a live slot under its current generation.
    bool valid(uint32_t handle) const {
        if (handle == kInvalidHandle || !any_)
            return false;
        uint32_t index = handle & kSlotIndexMask;
        if (index > highest_ || (index >> 12) >= pages_.size())
            return false;
        const Meta& m = pages_[index >> 12]->meta[index & (kPageSize - 1)];
        return m.inactive == 0 && m.generation != 0 && m.generation == ((handle >> 20) & 0x3FF);
    }
    // The slot's value by index alone (the generation is not compared); null when inactive.
    T* slot(uint32_t handle) {
        uint32_t index = handle & kSlotIndexMask;
        if (!any_ || index > highest_ || (index >> 12) >= pages_.size() || meta(index).inactive)
            return nullptr;
        return value_ptr(index);
    }

    bool erase(uint32_t handle) {
        if (!valid(handle))
            return false;
        uint32_t index = handle & kSlotIndexMask;
        retire_slot(index);
        value_ptr(index)->~T();
        return true;
    }
    // Moves the value out and frees the slot; the caller destroys the value afterwards.
    bool take(uint32_t handle, T& out) {
        if (!valid(handle))
            return false;
        uint32_t index = handle & kSlotIndexMask;
        out = std::move(*value_ptr(index));
        value_ptr(index)->~T();
        retire_slot(index);
        return true;
    }

    // Calls f(handle, value) for every live slot in ascending slot order.
    template <typename F>
    void for_each(F&& f) {
        if (!any_)
            return;
        for (uint32_t index = 0; index <= highest_; ++index) {
            if ((index >> 12) >= pages_.size())
                break;
            Meta& m = meta(index);
            if (m.inactive || m.generation == 0)
                continue;
            f(index | (uint32_t(m.generation & 0x3FF) << 20), *value_ptr(index));
        }
    }

    // Destroys every live value in slot order and frees the pages and the queue.
    void clear() {
        for (uint32_t page = 0; page < pages_.size(); ++page) {
            for (uint32_t i = 0; i < page_counts_[page]; ++i) {
                Meta& m = pages_[page]->meta[i];
                if (!m.inactive && m.generation != 0) {
                    m.inactive = 1;
                    value_ptr(page * kPageSize + i)->~T();
                }
            }
            ::operator delete(pages_[page]);
        }
        pages_.clear();
        page_counts_.clear();
        free_queue_.clear();
        live_ = 0;
        highest_ = 0;
        any_ = false;
    }

    std::size_t size() const { return live_; }
    std::size_t queued_free_handles() const { return free_queue_.size(); }
    std::size_t retired_slots() const { return retired_; }

private:
    struct Meta {
        uint16_t generation = 0;
        uint8_t inactive = 1;
    };
    struct Page {
        alignas(T) unsigned char values[kPageSize][sizeof(T)];
        Meta meta[kPageSize];
    };

    Meta& meta(uint32_t index) { return pages_[index >> 12]->meta[index & (kPageSize - 1)]; }
    T* value_ptr(uint32_t index) {
        return std::launder(reinterpret_cast<T*>(pages_[index >> 12]->values[index & (kPageSize - 1)]));
    }
    void retire_slot(uint32_t index) {
        Meta& m = meta(index);
        m.inactive = 1;
        --live_;
        if (m.generation >= kMaxGeneration) {
            // Restarting at 1 would let a handle from the first round validate again.
            m.generation = kMaxGeneration + 1;
            ++retired_;
            return;
        }
        ++m.generation;
        free_queue_.push_back(index | (uint32_t(m.generation) << 20));
    }

    std::vector<Page*> pages_;
    std::vector<uint32_t> page_counts_;
    std::deque<uint32_t> free_queue_;
    std::size_t live_ = 0;
    std::size_t retired_ = 0;
    uint32_t highest_ = 0;
    bool any_ = false;
};

} // namespace zephroui
