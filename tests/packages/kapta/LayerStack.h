#pragma once
// A private stack of real layers over a real base, for testing one filter
// layer at a time: the layers are pushed bottom first, a handle is opened on
// it, and every transfer below the layer under test can be recorded or
// corrupted by the two probe layers here.

#include <cstring>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "packages/kapta/KaptaLayers.h"
#include "packages/kapta/KaptaStacks.h"

namespace KaptaTest {

using namespace System_Kapta;

// One request seen by the recording probe.
struct Seen {
    uint32_t operation;
    int64_t position;
    int32_t amount;
    bool operator==(const Seen& o) const {
        return operation == o.operation && position == o.position && amount == o.amount;
    }
};

inline void PrintTo(const Seen& s, std::ostream* out) {
    *out << "{op " << s.operation << ", at " << s.position << ", " << s.amount << "}";
}

inline std::vector<Seen>& SeenLog() {
    static std::vector<Seen> log;
    return log;
}

// Records Read, Write and SetSize requests as they pass, then forwards.
inline bool RecordAndForward(LayerDescriptor* layer, LayerRequest* request) {
    SeenLog().push_back({request->operation, request->position, request->amount});
    return Forward(layer, request);
}

inline const LayerDescriptor* RecordingProbe() {
    static const LayerDescriptor d = {
        0, nullptr,
        {nullptr, nullptr, RecordAndForward, RecordAndForward, nullptr, nullptr, RecordAndForward, nullptr, nullptr,
         nullptr},
        "Recording"};
    return &d;
}

// Flips the first byte of every write on its way down while armed.
inline bool& CorruptWrites() {
    static bool armed = false;
    return armed;
}

inline bool CorruptingWrite(LayerDescriptor* layer, LayerRequest* request) {
    if (!CorruptWrites() || request->amount <= 0)
        return Forward(layer, request);
    std::vector<uint8_t> copy(static_cast<const uint8_t*>(request->buffer),
                              static_cast<const uint8_t*>(request->buffer) + request->amount);
    copy[0] ^= 0x5A;
    void* original = request->buffer;
    request->buffer = copy.data();
    const bool ok = Forward(layer, request);
    request->buffer = original;
    return ok;
}

inline const LayerDescriptor* CorruptingProbe() {
    static const LayerDescriptor d = {
        0, nullptr,
        {nullptr, nullptr, nullptr, CorruptingWrite, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
        "Corrupting"};
    return &d;
}

// A stack of the given layers (bottom first) and one handle open on it.
class LayerStack {
public:
    explicit LayerStack(std::initializer_list<const LayerDescriptor*> layers) {
        InitLayerDescriptor(&m_top);
        for (const LayerDescriptor* layer : layers)
            PushLayer(&m_top, layer);
    }
    ~LayerStack() {
        if (m_open)
            Close();
        DestroyStack(&m_top);
    }
    LayerStack(const LayerStack&) = delete;
    LayerStack& operator=(const LayerStack&) = delete;

    // An OS file through the core file layer.
    bool OpenFile(const std::string& path, uint32_t mode) {
        LayerRequest request = Request(k_OpOpen);
        request.path = path.c_str();
        request.flags = mode;
        return m_open = CallTop(&m_top, &request);
    }
    // A memory buffer of its own.
    bool OpenMemory() {
        LayerRequest request = Request(k_OpOpen);
        return m_open = CallTop(&m_top, &request);
    }
    // An Open request filled by the caller (handle and operation are set).
    bool OpenWith(LayerRequest* request) {
        request->operation = k_OpOpen;
        request->handle = &m_handle;
        return m_open = CallTop(&m_top, request);
    }
    bool Close() {
        LayerRequest request = Request(k_OpClose);
        m_open = false;
        return CallTop(&m_top, &request);
    }
    bool Read(void* buffer, int64_t position, int32_t amount, int32_t* got = nullptr) {
        LayerRequest request = Request(k_OpRead);
        request.buffer = buffer;
        request.position = position;
        request.amount = amount;
        const bool ok = CallTop(&m_top, &request);
        if (got)
            *got = request.amount;
        return ok;
    }
    bool Write(const void* buffer, int64_t position, int32_t amount) {
        LayerRequest request = Request(k_OpWrite);
        request.buffer = const_cast<void*>(buffer);
        request.position = position;
        request.amount = amount;
        return CallTop(&m_top, &request);
    }
    bool Write(const std::string& bytes, int64_t position) {
        return Write(bytes.data(), position, static_cast<int32_t>(bytes.size()));
    }
    int64_t GetSize() {
        LayerRequest request = Request(k_OpGetSize);
        return CallTop(&m_top, &request) ? request.position : -1;
    }
    bool SetSize(int64_t size) {
        LayerRequest request = Request(k_OpSetSize);
        request.position = size;
        return CallTop(&m_top, &request);
    }
    bool Flush() {
        LayerRequest request = Request(k_OpFlush);
        return CallTop(&m_top, &request);
    }
    bool Purge() {
        LayerRequest request = Request(k_OpPurge);
        return CallTop(&m_top, &request);
    }
    FileHandle& handle() { return m_handle; }
    LayerDescriptor* top() { return &m_top; }

private:
    LayerRequest Request(uint32_t operation) {
        LayerRequest request{};
        request.operation = operation;
        request.handle = &m_handle;
        return request;
    }

    LayerDescriptor m_top;
    FileHandle m_handle{};
    bool m_open = false;
};

} // namespace KaptaTest
