#pragma once
// LockedQueue: a first-in first-out queue shared between threads. Each push
// and tryPop holds the queue's own mutex for that operation only, so nothing
// is built or read under it. T is Command for the command queue and
// ResultHandle for the result queue.

#include <cstddef>
#include <deque>
#include <utility>

#include "system/lock/Mutex.h"

template <typename T>
class LockedQueue {
public:
    LockedQueue() { m_mutex.Init(); }
    // The items left are destroyed (their results released) before the mutex.
    ~LockedQueue() {
        m_items.clear();
        m_mutex.Destroy();
    }
    LockedQueue(const LockedQueue&) = delete;
    LockedQueue& operator=(const LockedQueue&) = delete;

    // Appends a copy of `item` at the back.
    void push(const T& item) {
        Vestrane::Lock::AutoLock lock(m_mutex);
        m_items.push_back(item);
    }
    // Moves `item` in at the back (a ResultHandle is left empty).
    void push(T&& item) {
        Vestrane::Lock::AutoLock lock(m_mutex);
        m_items.push_back(std::move(item));
    }

    // Takes the front item into `out`: false, with `out` untouched, when the
    // queue is empty. What `out` held before is destroyed.
    bool tryPop(T& out) {
        T previous;
        {
            Vestrane::Lock::AutoLock lock(m_mutex);
            if (m_items.empty())
                return false;
            using std::swap;
            swap(m_items.front(), out);
            // The front now holds `out`'s old content; keep it to destroy it
            // after the mutex is left.
            swap(m_items.front(), previous);
            m_items.pop_front();
        }
        return true;
    }

    bool empty() const {
        Vestrane::Lock::AutoLock lock(m_mutex);
        return m_items.empty();
    }
    std::size_t size() const {
        Vestrane::Lock::AutoLock lock(m_mutex);
        return m_items.size();
    }

private:
    mutable Vestrane::Lock::Mutex m_mutex;
    std::deque<T> m_items;
};
