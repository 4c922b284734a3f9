// The event queue behind virtual time: a binary heap of plain records, ordered by time and then
// by the order of scheduling, with the callables in slots of their own that the heap never moves.
// Scheduling and running an event allocate nothing once the vectors have grown to the largest
// number pending (the callables the models pass fit std::function's own storage), and cost a few
// comparisons and copies of three words.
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
    }

    EventId push(Nanos at, std::function<void()> fn) {
        EventId id = next_id_++;
        std::uint32_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
            slots_[slot] = std::move(fn);
        } else {
            slot = static_cast<std::uint32_t>(slots_.size());
            slots_.push_back(std::move(fn));
        }
        heap_.push_back(Event{at, id, slot});
        sift_up(heap_.size() - 1);
        return id;
    }

    bool empty() const { return heap_.empty(); }
    std::size_t size() const { return heap_.size(); }
    // Only while !empty().
    Nanos next_at() const { return heap_.front().at; }

    // Takes the earliest event out; its callable is the caller's to run.
    std::function<void()> pop(Nanos *at) {
        *at = heap_.front().at;
        std::function<void()> fn = take(heap_.front().slot);
        remove_at(0);
        return fn;
    }

    // Unknown or already run ids are ignored. Few events wait at a time: a scan finds it.
    void cancel(EventId id) {
        for (std::size_t i = 0; i < heap_.size(); ++i) {
            if (heap_[i].id == id) {
                take(heap_[i].slot);  // its captures go now
                remove_at(i);
                return;
            }
        }
    }

    void clear() {
        heap_.clear();
        slots_.clear();
        free_.clear();
    }

  private:
    // The heap holds plain records; the callables stay where they were put until they run.
    struct Event {
        Nanos at;
        EventId id;  // increasing: equal times run in the order they were scheduled
        std::uint32_t slot;
    };

    static bool before(const Event &a, const Event &b) { return a.at != b.at ? a.at < b.at : a.id < b.id; }

    std::function<void()> take(std::uint32_t slot) {
        std::function<void()> fn = std::move(slots_[slot]);
        slots_[slot] = nullptr;
        free_.push_back(slot);
        return fn;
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
    std::vector<std::function<void()>> slots_;
    std::vector<std::uint32_t> free_;  // slots whose event has run or gone
    EventId next_id_ = 1;
};

}  // namespace sim

#endif
