#pragma once
// InlineArray: a small-buffer array for temporary storage. Up to N elements
// live in the array itself; above that the elements are in a block from the
// ordinary heap (new[]/delete[], never the allocator stack).
//
// The rule is the same for every capacity: the elements are inline while
// count <= N and on the heap while count > N (an array of 20480 bytes with
// N = 20480 is inline). With N = 0 the data pointer is null while the count is 0.
//
// A default-constructed array holds its whole inline buffer: N elements, no
// heap block (for N = 0: none). Elements are plain data: they are copied
// bytewise and new elements are not initialised.

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace Vestrane {

namespace InlineArrayInternal {

// A new heap block of `count` elements holding the first min(count, oldCount) of `old`.
template <typename T>
T* NewBlockKeeping(const T* old, uint32_t oldCount, uint32_t count) {
    T* block = new T[count];
    uint32_t keep = count < oldCount ? count : oldCount;
    if (keep != 0)
        std::memcpy(static_cast<void*>(block), old, keep * sizeof(T));
    return block;
}

} // namespace InlineArrayInternal

template <typename T, uint32_t N>
class InlineArray {
    static_assert(std::is_trivially_copyable<T>::value, "InlineArray holds plain data");

public:
    InlineArray() : m_count(N), m_data(InlineBuffer()) {}

    explicit InlineArray(uint32_t count) : m_count(count), m_data(InlineBuffer()) {
        if (count > N)
            m_data = new T[count];
    }

    ~InlineArray() {
        if (IsOnHeap())
            delete[] m_data;
    }

    InlineArray(const InlineArray&) = delete;
    InlineArray& operator=(const InlineArray&) = delete;

    // Changes the count, keeping the first min(old, new) elements. A count that
    // fits inline moves the elements back into the array and frees the heap
    // block; a new heap block is made only when the count changes above N.
    void Resize(uint32_t count) {
        if (count <= N) {
            if (IsOnHeap()) {
                T* heap = m_data;
                m_data = InlineBuffer();
                if (count != 0)
                    std::memcpy(static_cast<void*>(m_data), heap, count * sizeof(T));
                delete[] heap;
            }
            m_count = count;
            return;
        }
        if (count == m_count)
            return;
        T* block = InlineArrayInternal::NewBlockKeeping(m_data, m_count, count);
        if (IsOnHeap())
            delete[] m_data;
        m_data = block;
        m_count = count;
    }

    uint32_t Count() const { return m_count; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](uint32_t index) { return m_data[index]; }
    const T& operator[](uint32_t index) const { return m_data[index]; }

    // True while the elements are in the array itself (or there are none and N = 0).
    bool IsInline() const { return !IsOnHeap(); }

    static constexpr uint32_t k_InlineCapacity = N;

private:
    T* InlineBuffer() { return m_inline; }
    bool IsOnHeap() const { return m_data != nullptr && m_data != m_inline; }

    uint32_t m_count;
    T* m_data;
    T m_inline[N];
};

// N = 0: no inline storage; the data pointer is null while the array is empty.
template <typename T>
class InlineArray<T, 0> {
    static_assert(std::is_trivially_copyable<T>::value, "InlineArray holds plain data");

public:
    InlineArray() : m_count(0), m_data(nullptr) {}

    explicit InlineArray(uint32_t count) : m_count(count), m_data(nullptr) {
        if (count != 0)
            m_data = new T[count];
    }

    ~InlineArray() { delete[] m_data; }

    InlineArray(const InlineArray&) = delete;
    InlineArray& operator=(const InlineArray&) = delete;

    // Changes the count, keeping the first min(old, new) elements; a count of
    // 0 frees the storage.
    void Resize(uint32_t count) {
        if (count == m_count)
            return;
        T* block = count != 0 ? InlineArrayInternal::NewBlockKeeping(m_data, m_count, count) : nullptr;
        delete[] m_data;
        m_data = block;
        m_count = count;
    }

    uint32_t Count() const { return m_count; }
    T* Data() { return m_data; }
    const T* Data() const { return m_data; }
    T& operator[](uint32_t index) { return m_data[index]; }
    const T& operator[](uint32_t index) const { return m_data[index]; }
    bool IsInline() const { return m_data == nullptr; }

    static constexpr uint32_t k_InlineCapacity = 0;

private:
    uint32_t m_count;
    T* m_data;
};

} // namespace Vestrane
