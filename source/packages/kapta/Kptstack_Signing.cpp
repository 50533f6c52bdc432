// Kptstack_Signing: feeds the bytes of a file, in order from its start, into
// CRC32 and/or MD5. Reading with MD5 checking on, the entry's MD5 is compared
// once the last byte went by and a failure reported to the module's
// callback. Writing, the sums of the bytes written are put into the handle's
// entry when the writer finishes (Flush or Close, before they go down), and
// the writer publishes them with the entry, in one step (KaptaWriteHandlers.h):
// no table ever holds a file's new place with its old sums, nor sums of
// bytes it does not hold.
//
// Transfers that start beyond what was fed feed nothing; feeding goes on when
// the gap is transferred later. Bytes already fed are never fed again. A
// handle opened for writing feeds its writes only (reads through it before a
// rewrite are the old bytes, not the ones the file will hold), and a write
// from the file's start after others writes the file anew: the sums start
// over with it.

#include <zlib.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "KaptaLayers.h"
#include "KaptaModule.h"
#include "SFileArchive.h"
#include "SFile.h"
#include "SFilePackedTables.h"
#include "system/file/FileStack.h"
#include "system/debug/ErrorStack.h"
#include "system/lock/Mutex.h"
#include "system/memory/Memory.h"
#include "system/util/MD5.h"

namespace System_Kapta {

namespace {

namespace MD5 = Vestrane::Util::MD5;
using System_SFile::Archive;

struct SigningState {
    SigningMode mode;
    bool finished;
    bool failed;  // the MD5 check failed: the end of the file stays unreadable
    uint32_t crc;
    MD5::MD5Context md5;
    int64_t fed;
    int64_t total;
    // Opened for writing: only writes feed, so the sums are those of the
    // bytes written, whatever was read through the handle before.
    bool writing;
};

SigningState* StateOf(const FileHandle* handle) { return static_cast<SigningState*>(handle->checksumState); }

bool FeedsCRC(SigningMode mode) { return mode == SigningMode::CRC32AndMD5 || mode == SigningMode::CRC32; }
bool FeedsMD5(SigningMode mode) { return mode != SigningMode::None && mode != SigningMode::CRC32; }

SigningMode ChooseMode(const FileHandle* handle, uint32_t openFlags) {
    const Archive* archive = handle->archivePtr;
    if (handle->blockEntry.md5Checked && Vestrane::Kapta::GetSettings()->verifyMD5OnRead && !(openFlags & k_OpenWrite))
        return SigningMode::VerifyMD5;
    const uint32_t flags = archive ? archive->flags : 0;
    const bool crc = (flags & System_SFile::k_ArchiveAttributeCRC32) != 0;
    const bool md5 = (flags & System_SFile::k_ArchiveAttributeMD5) != 0;
    if (crc && md5)
        return SigningMode::CRC32AndMD5;
    if (crc)
        return SigningMode::CRC32;
    if (md5)
        return SigningMode::MD5;
    return SigningMode::None;
}

void Update(SigningState* state, const uint8_t* data, size_t length) {
    if (FeedsCRC(state->mode)) {
        // zlib takes at most 4 GiB - 1 per call; transfers are below 2 GiB.
        state->crc = static_cast<uint32_t>(crc32(state->crc, data, static_cast<uInt>(length)));
    }
    if (FeedsMD5(state->mode))
        MD5::Update(&state->md5, data, length);
}

// One line naming where a file of the chain lives.
void AppendLine(char* report, size_t* used, const char* text) {
    const int wrote = std::snprintf(report + *used, k_SigningReportSize - *used, "%s\n", text);
    if (wrote > 0)
        *used += static_cast<size_t>(wrote) < k_SigningReportSize - *used ? static_cast<size_t>(wrote)
                                                                          : k_SigningReportSize - 1 - *used;
}

// Where a file of the chain was found: the display name of the archive it
// was found in, else the name of its own archive, else "<<Direct File>>".
Vestrane::CoreString ArchiveLine(const FileHandle* handle) {
    if (handle->foundIn) {
        Vestrane::CoreString name = System_SFile::DisplayName(handle->foundIn);
        if (!name.empty())
            return name;
    }
    if (handle->archivePtr && !handle->archivePtr->name.empty())
        return handle->archivePtr->name;
    return "<<Direct File>>";
}

// Whether the file's bytes come through streamed storage: its OS stream, or
// its archive's, is linked to a streamed file.
bool StreamedStorageActive(const FileHandle* handle) {
    const Vestrane::File::StreamRecord* stream = handle->stream;
    const Archive* archive = handle->archivePtr;
    if (!stream && archive && archive->m_hsfile && archive->m_hsfile->handle)
        stream = archive->m_hsfile->handle->stream;
    return stream && stream->streamingLink;
}

// The report: the computed digest, the bytes fed, whether streamed storage
// is on, then one line per file of the delta chain, this file first.
void BuildReport(const FileHandle* handle, const uint8_t digest[16], int64_t fed, char* report) {
    char hex[MD5::k_HexLength + 1];
    MD5::ToHex(digest, hex, sizeof hex);
    int wrote = std::snprintf(report, k_SigningReportSize, "%s %lld %d\n", hex, static_cast<long long>(fed),
                              StreamedStorageActive(handle) ? 1 : 0);
    size_t used = wrote > 0 ? static_cast<size_t>(wrote) : 0;
    const FileHandle* file = handle;
    for (int depth = 0; file && depth < 64; ++depth) {
        AppendLine(report, &used, ArchiveLine(file).c_str());
        const FileHandle* source = DeltaSourceOf(file);
        if (file->deltaState && !source) {
            AppendLine(report, &used, "<<Broken Delta File Found>>");
            break;
        }
        file = source;
    }
}

// Reading: runs once, on the transfer that brought the bytes fed to the
// total; only a check of the entry's MD5 has anything to do then.
bool Finish(FileHandle* handle, SigningState* state) {
    state->finished = true;
    if (state->mode != SigningMode::VerifyMD5)
        return true;
    uint8_t digest[16] = {};
    MD5::Final(&state->md5, digest);
    if (MD5::Compare(digest, handle->blockEntry.md5) == 0) {
        // Verified once: later opens read it unchecked.
        handle->blockEntry.md5Checked = 0;
        if (Archive* archive = handle->archivePtr) {
            Vestrane::Lock::ScopedLock hold(&archive->lock, true);
            System_SFile::SetBlockMD5Checked(archive, handle->blockIndex, false);
        }
        return true;
    }
    // The mark stays: every later open checks the file again.
    state->failed = true;
    char* report = static_cast<char*>(Vestrane::Memory::Allocate(k_SigningReportSize, Vestrane::Memory::k_ZeroFill));
    BuildReport(handle, digest, state->fed, report);
    if (Vestrane::Kapta::MD5FailureCallback callback = Vestrane::Kapta::GetSettings()->md5FailureCallback)
        callback(handle->name ? handle->name : "", report);
    Vestrane::Memory::Free(report);
    char text[256];
    std::snprintf(text, sizeof text, "%s - MD5 mismatch %s %lld", "System_Kapta::Kptstack_Signing::Finish",
                  handle->name ? handle->name : "", static_cast<long long>(state->fed));
    Vestrane::Debug::PushError(104, text, 4);
    return false;
}

// Writing: the sums of the bytes written so far go into the handle's entry,
// for the writer to publish. The running sums stay as they are (a finish
// does not end the feeding).
void PutSums(FileHandle* handle, const SigningState* state) {
    if (!state->writing || state->mode == SigningMode::None || state->mode == SigningMode::VerifyMD5)
        return;
    if (FeedsCRC(state->mode))
        handle->blockEntry.crc32 = state->crc;
    if (FeedsMD5(state->mode)) {
        MD5::MD5Context copy = state->md5;
        MD5::Final(&copy, handle->blockEntry.md5);
    }
}

void StartOver(SigningState* state) {
    state->crc = 0;
    MD5::Init(&state->md5);
    state->fed = 0;
}

// Feeds [position, position + amount) of `data` moved by a read or a write;
// the answer of Finish when this read completed the file, else true.
bool Feed(FileHandle* handle, const void* data, int64_t position, int64_t amount, bool written) {
    SigningState* state = StateOf(handle);
    if (!state || state->mode == SigningMode::None || (state->writing && !written))
        return true;
    // A write from the start, after others: the file is written anew.
    if (state->writing && position == 0 && state->fed > 0)
        StartOver(state);
    if (amount <= 0)
        return true;
    const int64_t end = position + amount;
    // Reading the end again (the archive API's second try) gets the same
    // bytes that failed the check.
    if (state->finished)
        return !(state->failed && end >= state->total);
    if (position > state->fed || end <= state->fed)
        return true;
    const int64_t skip = state->fed - position;
    Update(state, static_cast<const uint8_t*>(data) + skip, static_cast<size_t>(end - state->fed));
    state->fed = end;
    return !state->writing && state->fed >= state->total ? Finish(handle, state) : true;
}

bool SigningOpen(LayerDescriptor* layer, LayerRequest* request) {
    // A failed open below is a plain failure (a delta whose source is
    // missing gets here); the layer below said why.
    if (!Forward(layer, request))
        return false;
    FileHandle* handle = request->handle;
    if (!handle)
        return true;
    if (handle->checksumState)  // reopened in place: the sums go on
        return true;
    const System_SFile::BlockEntry* entry =
        request->blockEntry && !(request->flags & k_OpenReopen)
            ? static_cast<const System_SFile::BlockEntry*>(request->blockEntry)
            : &handle->blockEntry;
    SigningState* state = static_cast<SigningState*>(Vestrane::Memory::Allocate(sizeof(SigningState), 0));
    state->mode = ChooseMode(handle, request->flags);
    state->finished = false;
    state->failed = false;
    state->crc = 0;
    MD5::Init(&state->md5);
    state->fed = 0;
    state->total = static_cast<int64_t>(entry->logicalSize);
    state->writing = (request->flags & k_OpenWrite) != 0;
    // Reopened on a delta stack, the entry describes the patch below; the
    // bytes fed are the target's, whose size the layers below give.
    if (request->flags & k_OpenReopen) {
        LayerRequest size{};
        size.operation = k_OpGetSize;
        size.handle = handle;
        if (SendBelow(layer, &size))
            state->total = size.position;
    }
    handle->checksumState = state;
    return true;
}

bool SigningTransfer(LayerDescriptor* layer, LayerRequest* request) {
    // The layers below may move the request's position.
    const int64_t position = request->position;
    const void* data = request->buffer;
    if (!Forward(layer, request))
        return false;
    return Feed(request->handle, data, position, request->amount, request->operation == k_OpWrite);
}

bool SigningSetSize(LayerDescriptor* layer, LayerRequest* request) {
    const int64_t size = request->position;
    if (!Forward(layer, request))
        return false;
    if (SigningState* state = StateOf(request->handle))
        state->total = size;
    return true;
}

// The writer below finishes with the sums of what was written.
bool SigningFlush(LayerDescriptor* layer, LayerRequest* request) {
    if (const SigningState* state = StateOf(request->handle))
        PutSums(request->handle, state);
    return Forward(layer, request);
}

bool SigningClose(LayerDescriptor* layer, LayerRequest* request) {
    FileHandle* handle = request->handle;
    if (SigningState* state = StateOf(handle)) {
        PutSums(handle, state);
        handle->checksumState = nullptr;
        Vestrane::Memory::Free(state);
    }
    return Forward(layer, request);
}

struct Registration {
    Registration() { RegisterLayer(STACK_SIGNING, &Kptstack_Signing); }
} s_registration;

} // namespace

SigningMode GetSigningMode(const FileHandle* handle) {
    const SigningState* state = StateOf(handle);
    return state ? state->mode : SigningMode::None;
}

const LayerDescriptor Kptstack_Signing = {
    STACK_SIGNING, nullptr,
    {SigningOpen, SigningClose, SigningTransfer, SigningTransfer, SigningFlush, nullptr, SigningSetSize, nullptr,
     nullptr, nullptr},
    "Signing"};

} // namespace System_Kapta
