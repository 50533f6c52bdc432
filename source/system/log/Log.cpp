// The log: classes, open-file slots, name expansion, headers and the log
// thread that closes idle files.

#include "system/log/Log.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "system/debug/Assert.h"
#include "system/file/File.h"
#include "system/lock/Mutex.h"
#include "system/lock/Time.h"
#include "system/log/LogPlatform.h"
#include "system/process/ProcessInfo.h"
#include "system/string/Path.h"
#include "system/string/String.h"
#include "system/thread/Thread.h"

namespace Vestrane {
namespace Log {
namespace {

const char kSourceFile[] = "source/system/log/Log.cpp";

const uint32_t kPoolInitialSize = 4096;
const uint32_t kThreadStackSize = 0x10000;
const uint32_t kThreadTickMs = 100;
const uint32_t kThreadPassMs = 5000;
const int kNameSize = 1024;
const int kPrefixSize = 512;
const int kHeaderSize = 4096;
// "HH:MM:SS.ffff ": the time stamp in front of a line.
const int kStampLength = 14;
// Lines up to this size (stamp included) are built on the stack.
const int kLineInline = 2048;
// A line that begins longer than this after the log's last line ended asks
// the system itself for watch events, so a file that this thread deleted or
// renamed away in between (which takes longer than this) is noticed at that
// line. Within a run of lines the log thread, which waits for the events,
// marks the files.
const int64_t kQuietNs = 1000;

struct LogClass {
    const char* openMode;
    HeaderCallback sessionHeader;
    HeaderCallback reopenHeader;
    bool disabled;
    bool noTimestamp;
    uint32_t maxOpenMs;
    uint32_t maxIdleMs;
    char* directory;
};

struct FileSlot {
    char* name;
    char* path;
    FILE* file;
    int32_t logClass;
    uint32_t openedAt;
    uint32_t lastWrite;
    uint64_t writeOrder;               // the log's write count at its last write (or open)
    bool headerWritten;
    bool identityKnown;                // `identity` holds the open file's
    Platform::FileIdentity identity;   // which file `file` is
    bool watched;                      // `watch` is the system's watch on `file`
    int watch;
    bool recheck;                      // look at the path before the next write
};

struct StringPool {
    char* data;
    uint32_t used;
    uint32_t size;
};

struct LogState {
    std::atomic<int32_t> status;  // 0 not started, 1 running, -1 shut down
    Time::Timestamp start;
    FileSlot slots[MAX_OPEN];
    StringPool pool;
    LogClass* classes;
    int classCount;
    uint64_t writes;  // lines written and files opened, for the order of the slots
    Lock::Mutex* lock;
    Thread::ThreadRecord* thread;
    bool threadStarted;
    std::atomic<bool> threadEnded;
    std::atomic<int64_t> lastLineEnd;  // steady clock, nanoseconds: when the last write ended
};

// One state per process, in static storage: it is never freed, so a call that
// races with Shutdown still finds a valid status word and lock.
LogState g_state;
std::once_flag g_startOnce;
alignas(Lock::Mutex) unsigned char g_lockStorage[sizeof(Lock::Mutex)];

int ThreadProc(void*);

Time::Date DateOf(Time::Timestamp time) {
    Time::Date date;
    Time::ToDate(time, &date);
    return date;
}

// Millisecond times are kept as 32 bits; they are only ever compared as
// unsigned differences, so the wrap after 49.7 days does no harm.
uint32_t NowMs() {
    return static_cast<uint32_t>(Time::Milliseconds());
}

char* ComputerName(char* buffer, int size) {
    return Process::GetComputerName(buffer, size);
}

void StartOnce() {
    LogState& s = g_state;
    s.start = Time::Now();
    s.lock = new (g_lockStorage) Lock::Mutex();
    s.lock->Init();
    s.status.store(1);
    s.threadStarted = true;
    if (!Thread::Create(ThreadProc, nullptr, &s.thread, "Vestrane Log Thread", 0, kThreadStackSize)) {
        s.thread = nullptr;
        s.threadStarted = false;
    }
}

void CopyClass(LogClass* to, const LogClass& from) {
    *to = from;
    to->directory = from.directory ? strdup(from.directory) : nullptr;
}

void FillDefaults(LogClass* classes, int from, int to) {
    if (from == 0) {
        LogClass& c0 = classes[0];
        c0.openMode = "a";
        c0.sessionHeader = SessionHeader;
        c0.reopenHeader = ReopenHeader;
        c0.maxOpenMs = 30000;
        c0.maxIdleMs = 15000;
        char found[kNameSize];
        char folder[kNameSize];
        if (!Process::GetExecutableDirectory(found, sizeof found))
            found[0] = 0;
        Path::CopyToForwardSlashes(found, folder, sizeof folder);
        if (folder[0])
            Path::AddTrailingSeparator(folder, sizeof folder, '/');
        c0.directory = folder[0] ? strdup(folder) : nullptr;
        from = 1;
    }
    for (int i = from; i < to && i <= 3; ++i) {
        CopyClass(&classes[i], classes[0]);
        if (i == 3)
            classes[i].disabled = true;
        else
            classes[i].maxOpenMs = 1;
    }
}

// Starts the log when needed, enters the log lock and makes sure the class
// exists. False (and no lock held) when the log is shut down.
bool EnterLog(int logClass) {
    LogState& s = g_state;
    if (s.status.load() < 0)
        return false;
    std::call_once(g_startOnce, StartOnce);
    s.lock->Enter();
    if (s.status.load() != 1) {
        s.lock->Leave();
        return false;
    }
    VESTRANE_ASSERT_AT(logClass >= 0 && logClass < MAX_CLASS, "logClass < MAX_CLASS", "", kSourceFile, 1071);
    if (logClass >= s.classCount) {
        int count = logClass + 1 < 5 ? 5 : logClass + 1;
        LogClass* grown = static_cast<LogClass*>(calloc(count, sizeof(LogClass)));
        VESTRANE_ASSERT_AT(grown != nullptr, "grown != NULL", "out of memory", kSourceFile, 1071);
        if (s.classCount > 0)
            memcpy(grown, s.classes, s.classCount * sizeof(LogClass));
        FillDefaults(grown, s.classCount, count);
        free(s.classes);
        s.classes = grown;
        s.classCount = count;
    }
    return true;
}

void LeaveLog() {
    g_state.lock->Leave();
}

// Class settings with class 0 standing in for fields left null or 0.
const LogClass& ClassOf(int logClass) {
    return g_state.classes[logClass];
}

// A setting of `logClass`, class 0's where the class leaves it null, 0 or false.
template <typename T>
T SettingOf(int logClass, T LogClass::*field) {
    T value = ClassOf(logClass).*field;
    return value ? value : ClassOf(0).*field;
}

const char* ModeOf(int logClass) { return SettingOf(logClass, &LogClass::openMode); }

HeaderCallback SessionHeaderOf(int logClass) { return SettingOf(logClass, &LogClass::sessionHeader); }

HeaderCallback ReopenHeaderOf(int logClass) { return SettingOf(logClass, &LogClass::reopenHeader); }

bool IsDisabled(int logClass) { return SettingOf(logClass, &LogClass::disabled); }

bool HasNoTimestamp(int logClass) { return SettingOf(logClass, &LogClass::noTimestamp); }

uint32_t MaxOpenOf(int logClass) { return SettingOf(logClass, &LogClass::maxOpenMs); }

uint32_t MaxIdleOf(int logClass) { return SettingOf(logClass, &LogClass::maxIdleMs); }

// The string pool: slot names and paths live in one block. When a string does
// not fit, the block is rebuilt with the strings the slots still use.
char* Intern(const char* text) {
    StringPool& pool = g_state.pool;
    uint32_t length = static_cast<uint32_t>(strlen(text)) + 1;
    if (pool.data == nullptr) {
        pool.size = kPoolInitialSize;
        while (pool.size < length)
            pool.size *= 2;
        pool.data = static_cast<char*>(malloc(pool.size));
        VESTRANE_ASSERT_AT(pool.data != nullptr, "pool.data != NULL", "out of memory", kSourceFile, 700);
        pool.used = 0;
    }
    if (pool.used + length > pool.size) {
        uint32_t live = length;
        for (FileSlot& slot : g_state.slots) {
            if (slot.name)
                live += static_cast<uint32_t>(strlen(slot.name)) + 1;
            if (slot.path)
                live += static_cast<uint32_t>(strlen(slot.path)) + 1;
        }
        uint32_t size = pool.size;
        while (size < live)
            size *= 2;
        char* data = static_cast<char*>(malloc(size));
        VESTRANE_ASSERT_AT(data != nullptr, "data != NULL", "out of memory", kSourceFile, 700);
        uint32_t used = 0;
        auto move = [&](char*& field) {
            if (!field)
                return;
            uint32_t n = static_cast<uint32_t>(strlen(field)) + 1;
            memcpy(data + used, field, n);
            field = data + used;
            used += n;
        };
        for (FileSlot& slot : g_state.slots) {
            move(slot.name);
            move(slot.path);
        }
        free(pool.data);
        pool.data = data;
        pool.size = size;
        pool.used = used;
    }
    char* result = pool.data + pool.used;
    memcpy(result, text, length);
    pool.used += length;
    return result;
}

// Appends printf output to [*d, end), moving *d.
void Append(char** d, char* end, const char* format, int a, int b, int c) {
    int room = static_cast<int>(end - *d);
    if (room <= 0)
        return;
    int n = snprintf(*d, room, format, a, b, c);
    if (n > 0)
        *d += n < room ? n : room - 1;
}

// The path of a log name: class folders in front of a relative name, the
// folder created when asked, "%T", "%Y" and "%%" expanded in the file part.
bool ExpandLogName(int logClass, const char* logName, char* expand, int expandMax, bool createFolders) {
    char name[kNameSize];
    Path::CopyToForwardSlashes(logName, name, sizeof name);
    char* slash = strrchr(name, '/');
    const char* logNameFile = name;
    char folder[kNameSize];
    folder[0] = 0;
    if (slash) {
        *slash = 0;
        logNameFile = slash + 1;
        String::Copy(folder, slash == name ? "/" : name, sizeof folder);
    }
    VESTRANE_ASSERT_AT(*logNameFile != 0, "*logNameFile != 0", "", kSourceFile, 792);

    char logPrefix[kPrefixSize];
    logPrefix[0] = 0;
    if (!(folder[0] && File::IsAbsolutePath(folder))) {
        const char* dir0 = ClassOf(0).directory;
        const char* dirC = logClass != 0 ? ClassOf(logClass).directory : nullptr;
        // A folder that does not fit (the executable's folder comes from
        // outside) fails the write rather than naming a cut folder.
        auto fits = [](const char* a, const char* b) {
            return String::Length(a) + (b ? String::Length(b) : 0) < kPrefixSize;
        };
        if (dir0 && dirC) {
            if (!File::IsAbsolutePath(dir0) || File::IsAbsolutePath(dirC)) {
                if (!fits(dirC, nullptr))
                    return false;
                String::Copy(logPrefix, dirC, sizeof logPrefix);
            } else {
                if (!fits(dir0, dirC))
                    return false;
                String::Copy(logPrefix, dir0, sizeof logPrefix);
                int used = String::Length(logPrefix);
                String::Copy(logPrefix + used, dirC, sizeof logPrefix - used);
            }
        } else if (dir0 || dirC) {
            if (!fits(dir0 ? dir0 : dirC, nullptr))
                return false;
            String::Copy(logPrefix, dir0 ? dir0 : dirC, sizeof logPrefix);
        }
    }
    VESTRANE_ASSERT_AT(logPrefix[0] == 0 || logPrefix[String::Length(logPrefix) - 1] == '/',
                       "logPrefix[0] == 0 || logPrefix[String::Length(logPrefix) - 1] == '/'", "",
                       kSourceFile, 812);

    char* d = expand;
    char* end = expand + expandMax;
    int copied = String::Copy(d, logPrefix, expandMax);
    d += copied;
    if (folder[0]) {
        d += String::Copy(d, folder, static_cast<int>(end - d));
        if (d < end - 1 && d[-1] != '/') {
            *d++ = '/';
            *d = 0;
        }
    }
    if (createFolders && d > expand) {
        // The folder without its trailing separator (kept for the root).
        char dir[kNameSize];
        String::Copy(dir, expand, sizeof dir);
        int length = String::Length(dir);
        if (length > 1 && dir[length - 1] == '/')
            dir[length - 1] = 0;
        File::CreateDirectory(dir, true);
    }

    Time::Date start = DateOf(g_state.start);
    const char* s = logNameFile;
    while (*s && d < end - 20) {
        if (*s != '%') {
            *d++ = *s++;
            continue;
        }
        char pattern = s[1];
        s += pattern ? 2 : 1;
        if (pattern == 'T') {
            Append(&d, end, "%02d%02d%02d-", start.year % 100, start.month, start.day);
            Append(&d, end, "%02d%02d%02d", start.hour, start.minute, start.second);
        } else if (pattern == 'Y') {
            Append(&d, end, "%02d%02d%02d", start.year % 100, start.month, start.day);
        } else if (pattern == '%') {
            *d++ = '%';
        }
    }
    VESTRANE_ASSERT_AT(d < expand + expandMax, "d < expand + expandMax", "", kSourceFile, 865);
    *d = 0;
    return true;
}

// Closes the slot's file and ends its watch (unless another open slot has the
// same file, and so the same watch).
void CloseSlotFile(FileSlot* slot) {
    if (!slot->file)
        return;
    if (slot->watched) {
        bool shared = false;
        for (const FileSlot& other : g_state.slots)
            shared = shared || (&other != slot && other.file && other.watched && other.watch == slot->watch);
        if (!shared)
            Platform::Unwatch(slot->watch);
        slot->watched = false;
    }
    fclose(slot->file);
    slot->file = nullptr;
}

// After a watch event: every open file is looked at again before its next line.
void RecheckOpenFiles() {
    for (FileSlot& slot : g_state.slots)
        if (slot.file)
            slot.recheck = true;
}

FileSlot* FindFileSlot(const char* name) {
    FileSlot* slots = g_state.slots;
    for (int i = 0; i < MAX_OPEN; ++i)
        if (slots[i].name && strcmp(slots[i].name, name) == 0)
            return &slots[i];
    for (int i = 0; i < MAX_OPEN; ++i)
        if (!slots[i].name)
            return &slots[i];
    FileSlot* closed = nullptr;
    FileSlot* open = nullptr;
    for (int i = 0; i < MAX_OPEN; ++i) {
        FileSlot& slot = slots[i];
        FileSlot*& best = slot.file ? open : closed;
        // By order of writes: many lines are written within one millisecond.
        if (!best || slot.writeOrder < best->writeOrder)
            best = &slot;
    }
    if (closed)
        return closed;
    CloseSlotFile(open);
    return open;
}

void WriteHeader(FILE* file, HeaderCallback callback) {
    if (!callback)
        return;
    char* text = callback();
    if (!text)
        return;
    fprintf(file, "%s", text);
    free(text);
}

// The slot of `logName` with its file open, or null when the file cannot be
// opened. An open file that is no longer the one its path names (deleted, or
// renamed away by a rotation) is closed and the path opened again.
FileSlot* OpenLogFile(int logClass, const char* logName, uint32_t now) {
    FileSlot* slot = FindFileSlot(logName);
    bool replaced = false;
    if (slot->file) {
        if (slot->watched && !slot->recheck)
            return slot;
        slot->recheck = false;
        if (!slot->identityKnown || Platform::PathIsFile(slot->path, slot->identity))
            return slot;
        CloseSlotFile(slot);
        replaced = true;
    }

    char path[kNameSize];
    if (!ExpandLogName(logClass, logName, path, sizeof path, true))
        return nullptr;
    if (!slot->name || strcmp(slot->name, logName) != 0) {
        slot->name = nullptr;  // a reused slot: its old strings are no longer live
        slot->path = nullptr;
        char* name = Intern(logName);
        slot->name = name;
    }
    if (!slot->path || strcmp(slot->path, path) != 0) {
        slot->path = nullptr;
        char* interned = Intern(path);
        slot->path = interned;
    }
    slot->openedAt = now;
    slot->lastWrite = now;
    slot->writeOrder = ++g_state.writes;
    slot->logClass = logClass;

    const char* mode = ModeOf(logClass);
    if (!mode)
        mode = "a";
    bool existed = false;
    if (mode[0] == 'a') {
        if (FILE* probe = fopen(path, "re")) {
            existed = true;
            fclose(probe);
        }
    }
    // Our descriptors never leak into programs we start.
    char openMode[16];
    int length = String::Copy(openMode, mode, sizeof openMode - 1);
    if (!strchr(openMode, 'e')) {
        openMode[length++] = 'e';
        openMode[length] = 0;
    }
    FILE* file = fopen(path, openMode);
    if (!file)
        return nullptr;
    slot->file = file;
    slot->identityKnown = Platform::IdentityOfOpenFile(file, &slot->identity);
    slot->watch = Platform::WatchOpenFile(file);
    slot->watched = slot->watch >= 0;
    // The path may have changed between the open and the start of the watch.
    slot->recheck = true;

    // A file found replaced counts as created again, even when a rotator has
    // already put an empty one in its place.
    if (!slot->headerWritten) {
        WriteHeader(file, SessionHeaderOf(logClass));
        slot->headerWritten = true;
    } else if (!existed || replaced) {
        WriteHeader(file, ReopenHeaderOf(logClass));
    }
    // Lines are written past the stream's buffer: it must be empty.
    fflush(file);
    return slot;
}

// Writes "HH:MM:SS.ffff " for `time` into `out` (kStampLength characters, no NUL).
void FormatTimestamp(char* out, int64_t time) {
    const int64_t kNanosecondsPerDay = 86400LL * 1000000000LL;
    int64_t ofDay = time % kNanosecondsPerDay;
    if (ofDay < 0)
        ofDay += kNanosecondsPerDay;
    const int64_t seconds = ofDay / 1000000000LL;
    const int hour = static_cast<int>(seconds / 3600);
    const int minute = static_cast<int>(seconds / 60 % 60);
    const int second = static_cast<int>(seconds % 60);
    const int tenths = static_cast<int>(ofDay % 1000000000LL / 100000);
    auto two = [](char* at, int value) {
        at[0] = static_cast<char>('0' + value / 10);
        at[1] = static_cast<char>('0' + value % 10);
    };
    two(out, hour);
    out[2] = ':';
    two(out + 3, minute);
    out[5] = ':';
    two(out + 6, second);
    out[8] = '.';
    two(out + 9, tenths / 100);
    two(out + 11, tenths % 100);
    out[13] = ' ';
}

// One line: room for the time stamp, then the formatted text. Built before
// the log lock is taken; the stamp is filled in under it, so the stamps of a
// file never go backwards.
class Line {
public:
    Line() : m_data(m_inline), m_textLength(0) {}
    ~Line() {
        if (m_data != m_inline)
            free(m_data);
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // False when the C formatter refuses the format or there is no memory.
    bool Format(const char* format, va_list args) {
        va_list copy;
        va_copy(copy, args);
        int length = vsnprintf(m_inline + kStampLength, sizeof m_inline - kStampLength, format, copy);
        va_end(copy);
        if (length < 0)
            return false;
        if (static_cast<size_t>(length) >= sizeof m_inline - kStampLength) {
            char* data = static_cast<char*>(malloc(kStampLength + static_cast<size_t>(length) + 1));
            if (!data)
                return false;
            va_copy(copy, args);
            length = vsnprintf(data + kStampLength, static_cast<size_t>(length) + 1, format, copy);
            va_end(copy);
            m_data = data;
            if (length < 0)
                return false;
        }
        m_textLength = static_cast<size_t>(length);
        return true;
    }

    // Writes the line (with the stamp of `time` unless `stamped` is false) in
    // one call, so it is flushed as it is written.
    bool WriteTo(FILE* file, bool stamped, int64_t time) {
        const char* start = m_data + kStampLength;
        size_t length = m_textLength;
        if (stamped) {
            FormatTimestamp(m_data, time);
            start = m_data;
            length += kStampLength;
        }
        return Platform::WriteWhole(file, start, length);
    }

private:
    char* m_data;
    size_t m_textLength;
    char m_inline[kLineInline];
};

void CloseIdleFilesLocked(bool shutdown) {
    uint32_t now = NowMs();
    for (FileSlot& slot : g_state.slots) {
        if (!slot.file)
            continue;
        bool close = shutdown || now - slot.openedAt > MaxOpenOf(slot.logClass) ||
                     now - slot.lastWrite > MaxIdleOf(slot.logClass);
        if (close)
            CloseSlotFile(&slot);
    }
}

int ThreadProc(void*) {
    LogState& s = g_state;
    uint32_t lastPass = NowMs();
    while (s.status.load() > 0) {
        // A watched file deleted or renamed away: the events are taken and
        // the files marked under the lock, so a writer that finds no events
        // waiting finds the marks.
        if (Platform::WaitForWatchEvents(kThreadTickMs) && s.status.load() > 0 && EnterLog(0)) {
            if (Platform::TakeWatchEvents())
                RecheckOpenFiles();
            LeaveLog();
        }
        uint32_t now = NowMs();
        if (now - lastPass > kThreadPassMs) {
            lastPass = now;
            if (EnterLog(0)) {
                CloseIdleFilesLocked(false);
                LeaveLog();
            }
        }
    }
    s.threadEnded.store(true);
    return 0;
}

int64_t SteadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void SetOption(int logClass, int option, const char* text, HeaderCallback callback, uintptr_t value) {
    if (!EnterLog(logClass))
        return;
    LogClass& c = g_state.classes[logClass];
    switch (option) {
    case k_OptionOpenMode:
        c.openMode = text;
        break;
    case k_OptionSessionHeader:
        c.sessionHeader = callback;
        break;
    case k_OptionReopenHeader:
        c.reopenHeader = callback;
        break;
    case k_OptionDisabled:
        c.disabled = value != 0;
        break;
    case k_OptionNoTimestamp:
        c.noTimestamp = value != 0;
        break;
    case k_OptionMaxOpenMs:
        c.maxOpenMs = static_cast<uint32_t>(value);
        break;
    case k_OptionMaxIdleMs:
        c.maxIdleMs = static_cast<uint32_t>(value);
        break;
    case k_OptionDirectory: {
        char* logdir = nullptr;
        if (text) {
            int len = String::Length(text) + 1;
            VESTRANE_ASSERT_AT(len >= 2 && (text[len - 2] == '\\' || text[len - 2] == '/'),
                               "logdir[len - 2] == '\\\\' || logdir[len - 2] == '/'", "", kSourceFile, 441);
            logdir = static_cast<char*>(malloc(len));
            VESTRANE_ASSERT_AT(logdir != nullptr, "logdir != NULL", "out of memory", kSourceFile, 441);
            Path::CopyToForwardSlashes(text, logdir, len);
        }
        free(c.directory);
        c.directory = logdir;
        break;
    }
    default:
        break;
    }
    LeaveLog();
}

} // namespace

bool Write(int logClass, const char* logName, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool written = WriteV(logClass, logName, format, args);
    va_end(args);
    return written;
}

bool WriteV(int logClass, const char* logName, const char* format, va_list args) {
    if (!logName || !format)
        return false;
    LogState& s = g_state;
    const int64_t began = SteadyNs();
    Line line;
    if (!line.Format(format, args))
        return false;
    // Asked before the lock (the events are taken under it), and only after
    // a quiet spell: within a run of lines the log thread marks the files.
    const bool watchEvents =
        began - s.lastLineEnd.load(std::memory_order_relaxed) > kQuietNs && Platform::WatchEventsPending();
    if (!EnterLog(logClass))
        return false;
    if (watchEvents && Platform::TakeWatchEvents())
        RecheckOpenFiles();
    bool written = false;
    if (!IsDisabled(logClass)) {
        const uint32_t now = NowMs();
        if (FileSlot* slot = OpenLogFile(logClass, logName, now)) {
            written = line.WriteTo(slot->file, !HasNoTimestamp(logClass), Time::Now());
            slot->lastWrite = now;
            slot->writeOrder = ++s.writes;
        }
    }
    s.lastLineEnd.store(SteadyNs(), std::memory_order_relaxed);
    LeaveLog();
    return written;
}

void SetClassOption(int logClass, int option, const char* text) {
    SetOption(logClass, option, text, nullptr, reinterpret_cast<uintptr_t>(text));
}

void SetClassOption(int logClass, int option, HeaderCallback callback) {
    SetOption(logClass, option, nullptr, callback, reinterpret_cast<uintptr_t>(callback));
}

void SetClassOption(int logClass, int option, bool value) {
    SetOption(logClass, option, nullptr, nullptr, value ? 1 : 0);
}

void SetClassOption(int logClass, int option, int value) {
    SetOption(logClass, option, nullptr, nullptr, static_cast<uint32_t>(value));
}

void SetClassOption(int logClass, int option, uint32_t value) {
    SetOption(logClass, option, nullptr, nullptr, value);
}

void SetClassOption(int logClass, int option, decltype(nullptr)) {
    SetOption(logClass, option, nullptr, nullptr, 0);
}

void Shutdown() {
    LogState& s = g_state;
    int32_t running = 1;
    if (!s.status.compare_exchange_strong(running, -1)) {
        s.status.store(-1);  // never started: later calls refuse all the same
        return;
    }
    if (s.threadStarted && s.thread) {
        Thread::Join(s.thread);
        Thread::Release(s.thread);
        s.thread = nullptr;
        s.threadStarted = false;
    }
    s.lock->Enter();  // waits for a write in progress
    CloseIdleFilesLocked(true);
    for (int i = 0; i < s.classCount; ++i)
        free(s.classes[i].directory);
    free(s.classes);
    s.classes = nullptr;
    s.classCount = 0;
    free(s.pool.data);
    s.pool = StringPool{};
    for (FileSlot& slot : s.slots)
        slot = FileSlot{};
    s.lock->Leave();
    // The lock itself stays: a call racing with the shutdown may still enter it
    // before it sees the status.
}

char* SessionHeader() {
    char* text = static_cast<char*>(malloc(kHeaderSize));
    if (!text)
        return nullptr;
    Time::Date date = DateOf(g_state.start);
    char computer[256];
    snprintf(text, kHeaderSize,
             "\n#-----------------------------------------------------------\n"
             "# System started at %04d-%02d-%02d %02d:%02d:%02d.%04d\n"
             "# system: %s\n"
             "#-----------------------------------------------------------\n",
             date.year, date.month, date.day, date.hour, date.minute, date.second,
             static_cast<int>(date.nanosecond / 100000), ComputerName(computer, sizeof computer));
    return text;
}

char* ReopenHeader() {
    char* text = static_cast<char*>(malloc(kHeaderSize));
    if (!text)
        return nullptr;
    Time::Date date = DateOf(Time::Now());
    char computer[256];
    snprintf(text, kHeaderSize,
             "\n#-----------------------------------------------------------\n"
             "# %04d-%02d-%02d\n"
             "# system: %s\n"
             "#-----------------------------------------------------------\n",
             date.year, date.month, date.day, ComputerName(computer, sizeof computer));
    return text;
}

void WriteTimestamp(FILE* file, int64_t time) {
    char stamp[kStampLength];
    FormatTimestamp(stamp, time);
    fwrite(stamp, 1, sizeof stamp, file);
}

void CloseIdleFiles(bool shutdown) {
    if (!EnterLog(0))
        return;
    CloseIdleFilesLocked(shutdown);
    LeaveLog();
}

} // namespace Log
} // namespace Vestrane
