#pragma once
// The per-thread error stack.
//
// Every failing core operation pushes one entry naming the operation
// ("Win32 Read - %s %u %u" and the like). Each thread keeps its own record:
// the last error code of the file layer and a chain of at most 16 entries,
// newest first. Each entry also carries a flattened text of the whole stack
// from that entry down, one line per entry, so the newest entry's flat text
// can be shown or logged in one piece.

#include <cstdint>

namespace Vestrane {
namespace Debug {

// Categories the callers use.
enum : int32_t {
    k_CategoryFileSystem = 1,
    k_CategoryArchive = 4,
    k_CategoryStreaming = 20,
    k_CategoryDownload = 21,
};

// The most entries a thread's chain keeps.
constexpr int32_t k_MaxErrorEntries = 16;
// The longest flat text, not counting its NUL.
constexpr int32_t k_MaxFlatTextLength = 4095;

struct ErrorEntry {
    int32_t code;
    int32_t depth;      // 0 for a thread's first entry, +1 for each later one
    char* flatText;     // "[depth] err=code text=text\n" + the older entries' lines
    char* text;
    ErrorEntry* next;   // the older entry
    int32_t category;
};

// One per thread, made on first use.
struct ErrorRecord {
    int32_t lastErrorCode;
    uint32_t reserved;
    ErrorEntry* newest;
};

// Pushes an entry on the calling thread's stack; a null text is taken as empty.
void PushError(int32_t code, const char* text, int32_t category);

// The file layer's per-call result code of the calling thread.
void SetLastErrorCode(int32_t code);
// 0 on a thread that never set one. Reading makes no record.
int32_t GetLastErrorCode();

// The calling thread's newest entry (follow `next` for older ones), or null
// when the thread has pushed nothing. Reading makes no record.
const ErrorEntry* ErrorStack();

// The chain operation behind PushError: adds an entry in front of `newest`
// (which may be null) and returns the head of the chain. Once a chain exists
// its head node stays the same: the new contents go into it and the old ones
// move to a new second node. Entries beyond 16 are freed.
ErrorEntry* AddEntry(ErrorEntry* newest, int32_t code, const char* text, int32_t category);

// Frees an entry chain from AddEntry.
void FreeChain(ErrorEntry* entry);

} // namespace Debug
} // namespace Vestrane
