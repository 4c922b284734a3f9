// The event queue behind virtual time: a binary heap in one vector, ordered by time and then by
// the order of scheduling. Scheduling and running an event allocate nothing once the vector has
// grown to the largest number pending (the callables the models pass fit std::function's own
// storage), and cost a few comparisons and moves.
#ifndef SIM_CORE_EVENT_QUEUE_H
#define SIM_CORE_EVENT_QUEUE_H

#include <cstddef>
#include <functional>
#include <vector>

#include "sim/time.h"

namespace sim {

class EventQueue {
  public:
    EventQueue() { heap_.reserve(64); }

    EventId push(Nanos at, std::function<void()> fn) {
        EventId id = next_id_++;
        heap_.push_back(Event{at, id, std::move(fn)});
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
        std::function<void()> fn = std::move(heap_.front().fn);
        remove_at(0);
        return fn;
    }

    // Unknown or already run ids are ignored. Few events wait at a time: a scan finds it.
    void cancel(EventId id) {
        for (std::size_t i = 0; i < heap_.size(); ++i) {
            if (heap_[i].id == id) {
                remove_at(i);
                return;
            }
        }
    }

    void clear() { heap_.clear(); }

  private:
    struct Event {
        Nanos at;
        EventId id;  // increasing: equal times run in the order they were scheduled
        std::function<void()> fn;
    };

    static bool before(const Event &a, const Event &b) { return a.at != b.at ? a.at < b.at : a.id < b.id; }

    void sift_up(std::size_t i) {
        while (i > 0) {
            std::size_t parent = (i - 1) / 2;
            if (!before(heap_[i], heap_[parent])) {
                break;
            }
            std::swap(heap_[i], heap_[parent]);
            i = parent;
        }
    }

    void sift_down(std::size_t i) {
        const std::size_t n = heap_.size();
        for (;;) {
            std::size_t l = 2 * i + 1;
            if (l >= n) {
                break;
            }
            std::size_t least = l + 1 < n && before(heap_[l + 1], heap_[l]) ? l + 1 : l;
            if (!before(heap_[least], heap_[i])) {
                break;
            }
            std::swap(heap_[i], heap_[least]);
            i = least;
        }
    }

    void remove_at(std::size_t i) {
        std::size_t last = heap_.size() - 1;
        if (i != last) {
            std::swap(heap_[i], heap_[last]);
        }
        heap_.pop_back();
        if (i < heap_.size()) {
            sift_down(i);
            sift_up(i);
        }
    }

    std::vector<Event> heap_;
    EventId next_id_ = 1;
};

}  // namespace sim

#endif
