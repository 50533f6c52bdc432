#pragma once
// Vestrane::Lock::HandleGuard: closes a file descriptor at scope exit unless it
// is the invalid descriptor -1.

#include <unistd.h>

namespace Vestrane {
namespace Lock {

class HandleGuard {
public:
    static constexpr int kInvalid = -1;

    explicit HandleGuard(int handle) : m_handle(handle) {}
    ~HandleGuard() {
        if (m_handle != kInvalid)
            ::close(m_handle);
    }
    int Get() const { return m_handle; }
    // Gives the descriptor back to the caller; the guard no longer closes it.
    int Release() {
        int handle = m_handle;
        m_handle = kInvalid;
        return handle;
    }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;

private:
    int m_handle;
};

} // namespace Lock
} // namespace Vestrane
