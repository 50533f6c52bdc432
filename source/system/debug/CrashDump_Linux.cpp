// The minidump of a crash on Linux. It is written by a thread made at
// install, which waits for the handler's request (no thread is made inside
// a signal handler); the handler waits for it a bounded time. The modules
// come from the handler: the writer takes no lock the crashed thread may
// hold.
#include "system/debug/CrashHandler.h"

#include "system/debug/CrashHandlerPlatform.h"
#include "system/debug/CrashHandler_Linux.h"
#include "system/debug/MiniDump.h"
#include "system/util/Bits.h"

#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>

namespace Vestrane {
namespace Debug {

namespace {

// How long the handler waits for the minidump.
constexpr int k_DumpWaitMilliseconds = 10000;
constexpr uint32_t k_DumpStackLimit = 64 * 1024;

std::atomic<bool> s_dumpWriterRunning{false};
sem_t s_dumpStart;
sem_t s_dumpDone;
struct DumpRequest {
    const char* path;
    const ErrorReport* report;
    const char* userText;
    uint64_t stackHigh;  // 0: unknown
    int moduleCount;     // of s_dumpModules, collected by the handler
    bool result;
};
DumpRequest s_dumpRequest;
std::atomic<int32_t> s_dumpBusy{0};
ModuleRecord s_dumpModules[k_MaxModules];
uint8_t s_dumpStack[k_DumpStackLimit];
uint8_t s_dumpContext[k_DumpContextSize];
uint32_t s_processorCount = 1;  // looked up at install

bool DoWriteDump(const DumpRequest& request) {
    const ErrorReport& report = *request.report;
    const CrashInfo& crash = report.crash;
    // The stack from just below the stack pointer (the red zone) upward.
    uint64_t start = (crash.stackPointer - 128) & ~15ULL;
    uint64_t end = start + k_DumpStackLimit;
    if (request.stackHigh != 0 && request.stackHigh > start && request.stackHigh < end)
        end = request.stackHigh;
    uint32_t size = 0;
    while (start + size < end) {
        uint64_t at = start + size;
        uint64_t pageEnd = (at | 4095) + 1;
        if (pageEnd > end)
            pageEnd = end;
        if (!SafeRead(at, s_dumpStack + size, pageEnd - at))
            break;
        size += static_cast<uint32_t>(pageEnd - at);
    }
    BuildDumpContext(crash.context, s_dumpContext);
    MiniDumpInput input = {};
    input.threadId = crash.threadId;
    input.exception = crash.exception;
    input.context = s_dumpContext;
    input.stackStart = start;
    input.stack = s_dumpStack;
    input.stackSize = size;
    input.modules = s_dumpModules;
    input.moduleCount = request.moduleCount;
    const char* texts[1] = {request.userText};
    input.userTexts = texts;
    input.userTextCount = 1;
    input.processorCount = s_processorCount;
    input.timeDateStamp = static_cast<uint32_t>(time(nullptr));
    const int file = Platform::CreateReportFile(request.path);
    if (file < 0)
        return false;
    const bool written = WriteMiniDumpTo(file, input);
    Platform::CloseReportFile(file);
    return written;
}

void* DumpWriterThread(void*) {
    for (;;) {
        while (sem_wait(&s_dumpStart) != 0) {
        }
        s_dumpRequest.result = DoWriteDump(s_dumpRequest);
        sem_post(&s_dumpDone);
    }
    return nullptr;
}

bool MakeDumpWriter() {
    if (sem_init(&s_dumpStart, 0, 0) != 0 || sem_init(&s_dumpDone, 0, 0) != 0)
        return false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const bool made = pthread_create(&thread, &attributes, &DumpWriterThread, nullptr) == 0;
    pthread_attr_destroy(&attributes);
    if (made)
        pthread_setname_np(thread, "Minidump Writer");
    return made;
}

} // namespace

namespace Linux {

bool StartDumpWriter(uint32_t processorCount) {
    s_processorCount = processorCount;
    if (!s_dumpWriterRunning.load())
        s_dumpWriterRunning.store(MakeDumpWriter());
    return s_dumpWriterRunning.load();
}

} // namespace Linux

void BuildDumpContext(const void* machineContext, uint8_t (&out)[k_DumpContextSize]) {
    for (uint8_t& b : out)
        b = 0;
    if (machineContext == nullptr)
        return;
    const ucontext_t* context = static_cast<const ucontext_t*>(machineContext);
    const greg_t* g = context->uc_mcontext.gregs;
    // Control, integer, segments and floating point of an x86-64 context.
    Util::Store32(out + 48, 0x10000F);
    const uint64_t segments = static_cast<uint64_t>(g[REG_CSGSFS]);
    Util::Store16(out + 56, static_cast<uint16_t>(segments));        // CS
    Util::Store16(out + 62, static_cast<uint16_t>(segments >> 32));  // FS
    Util::Store16(out + 64, static_cast<uint16_t>(segments >> 16));  // GS
    Util::Store16(out + 66, static_cast<uint16_t>(segments >> 48));  // SS
    Util::Store32(out + 68, static_cast<uint32_t>(g[REG_EFL]));
    const int order[] = {REG_RAX, REG_RCX, REG_RDX, REG_RBX, REG_RSP, REG_RBP, REG_RSI, REG_RDI,
                         REG_R8,  REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
    for (size_t i = 0; i < sizeof order / sizeof order[0]; ++i)
        Util::Store64(out + 120 + 8 * i, static_cast<uint64_t>(g[order[i]]));
    if (context->uc_mcontext.fpregs != nullptr) {
        const uint8_t* fx = reinterpret_cast<const uint8_t*>(context->uc_mcontext.fpregs);
        uint8_t area[512];
        if (SafeRead(reinterpret_cast<uintptr_t>(fx), area, sizeof area)) {
            for (size_t i = 0; i < sizeof area; ++i)
                out[256 + i] = area[i];
            Util::Store32(out + 52, context->uc_mcontext.fpregs->mxcsr);
        }
    }
}

namespace Platform {

bool WriteMiniDump(const char* path, const ErrorReport& report, const char* userText) {
    // The container's entry point belongs to the symbolizer: without it, no
    // dump. After the module's shutdown the writer still serves.
    if ((!SymbolizerLoaded() && !SymbolizerRetired()) || !s_dumpWriterRunning.load())
        return false;
    int32_t idle = 0;
    if (!s_dumpBusy.compare_exchange_strong(idle, 1))
        return false;
    s_dumpRequest.path = path;
    s_dumpRequest.report = &report;
    s_dumpRequest.userText = userText;
    s_dumpRequest.stackHigh = 0;
    // The modules are read here, without the loader's lock: the writer
    // thread must not wait for a lock the crashed thread may hold.
    s_dumpRequest.moduleCount = CollectModules(s_dumpModules, k_MaxModules);
    s_dumpRequest.result = false;
    sem_post(&s_dumpStart);
    bool done = false;
    for (int waited = 0; waited < k_DumpWaitMilliseconds; waited += 5) {
        if (sem_trywait(&s_dumpDone) == 0) {
            done = true;
            break;
        }
        Linux::SleepMilliseconds(5);
    }
    const bool result = done && s_dumpRequest.result;
    if (done)
        s_dumpBusy.store(0);
    return result;
}

} // namespace Platform
} // namespace Debug
} // namespace Vestrane
