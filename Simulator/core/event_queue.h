// The event queue behind virtual time: a binary heap of plain records, ordered by time and then
// by the order of scheduling, with what each event runs in a slot of its own that the heap never
// moves. A plain call (a function and its context, the models' per-byte and per-character events)
// costs a few comparisons and copies of three words to schedule and to run; a closure also moves
// its std::function in and out. Nothing allocates once the vectors have grown to the largest
// number pending (the closures the models pass fit std::function's own storage).
#ifndef SIM_CORE_EVENT_QUEUE_H
#define SIM_CORE_EVENT_QUEUE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class EventQueue {
  public:
    EventQueue() {
        heap_.reserve(64);
        slots_.reserve(64);
        closures_.reserve(64);
    }

    EventId push(Nanos at, std::function<void()> fn) {
        const std::uint32_t slot = take_slot(nullptr, nullptr);
        closures_[slot] = std::move(fn);
        return add(at, slot);
    }

    EventId push_call(Nanos at, EventCall call, void *ctx) { return add(at, take_slot(call, ctx)); }

    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    // Only while !empty().
    Nanos next_at() const { return heap_.front().at; }

    // What an event runs: call(ctx), or the closure when call is null.
    struct Action {
        EventCall call;
        void *ctx;
    };

    // Takes the earliest event out; what it runs is the caller's: the action, and for a closure
    // the callable moved into *fn.
    Action pop(Nanos *at, std::function<void()> *fn) {
        const Event top = heap_.front();
        *at = top.at;
        const Action a = free_slot(top.slot, fn);
        const Event last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) {
            heap_[0] = last;
            sift_down(0);
        }
        return a;
    }

    // Unknown or already run ids are ignored. Few events wait at a time: a scan finds it.
    void cancel(EventId id) {
        for (std::size_t i = 0; i < heap_.size(); ++i) {
            if (heap_[i].id == id) {
                std::function<void()> gone;  // its captures go now
                free_slot(heap_[i].slot, &gone);
                remove_at(i);
                return;
            }
        }
    }

    void clear() {
        heap_.clear();
        slots_.clear();
        closures_.clear();
        free_head_ = kNoSlot;
    }

  private:
    static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

    struct Event {
        Nanos at;
        EventId id;  // increasing: equal times run in the order they were scheduled
        std::uint32_t slot;
    };

    struct Slot {
        Action action;
        std::uint32_t next_free;  // the free list, while the slot is free
    };

    static bool before(const Event &a, const Event &b) { return a.at != b.at ? a.at < b.at : a.id < b.id; }

    std::uint32_t take_slot(EventCall call, void *ctx) {
        std::uint32_t slot = free_head_;
        if (slot != kNoSlot) {
            free_head_ = slots_[slot].next_free;
            slots_[slot].action = Action{call, ctx};
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back(Slot{Action{call, ctx}, kNoSlot});
            closures_.emplace_back();
        }
        return slot;
    }

    Action free_slot(std::uint32_t slot, std::function<void()> *fn) {
        Slot &s = slots_[slot];
        const Action a = s.action;
        if (a.call == nullptr) {
            *fn = std::move(closures_[slot]);
            closures_[slot] = nullptr;
        }
        s.next_free = free_head_;
        free_head_ = slot;
        return a;
    }

    EventId add(Nanos at, std::uint32_t slot) {
        const EventId id = next_id_++;
        heap_.push_back(Event{at, id, slot});
        sift_up(heap_.size() - 1);
        return id;
    }

    void sift_up(std::size_t i) {
        Event e = heap_[i];
        while (i > 0) {
            std::size_t parent = (i - 1) / 2;
            if (!before(e, heap_[parent])) {
                break;
            }
            heap_[i] = heap_[parent];
            i = parent;
        }
        heap_[i] = e;
    }

    void sift_down(std::size_t i) {
        const std::size_t n = heap_.size();
        Event e = heap_[i];
        for (;;) {
            std::size_t l = 2 * i + 1;
            if (l >= n) {
                break;
            }
            std::size_t least = l + 1 < n && before(heap_[l + 1], heap_[l]) ? l + 1 : l;
            if (!before(heap_[least], e)) {
                break;
            }
            heap_[i] = heap_[least];
            i = least;
        }
        heap_[i] = e;
    }

    void remove_at(std::size_t i) {
        std::size_t last = heap_.size() - 1;
        if (i != last) {
            heap_[i] = heap_[last];
        }
        heap_.pop_back();
        if (i < heap_.size()) {
            sift_down(i);
            sift_up(i);
        }
    }

    std::vector<Event> heap_;
    std::vector<Slot> slots_;
    std::vector<std::function<void()>> closures_;  // by slot, for events that are closures
    std::uint32_t free_head_ = kNoSlot;
    EventId next_id_ = 1;
};

}  // namespace sim

#endif
