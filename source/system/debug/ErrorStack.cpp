// The per-thread error stack.
#include "system/debug/ErrorStack.h"

#include "system/debug/Assert.h"
#include "system/memory/InlineArray.h"
#include "system/memory/Memory.h"
#include "system/string/Format.h"
#include "system/string/String.h"
#include "system/thread/ThreadLocalStorage.h"

#include <cstdlib>

namespace Vestrane {
namespace Debug {

namespace {

const char k_SourceFile[] = "source/system/debug/ErrorStack.cpp";

TLSSlot s_errorSlot;

void* MakeRecord(void*) { return std::calloc(1, sizeof(ErrorRecord)); }

void FreeRecord(void* value) {
    ErrorRecord* record = static_cast<ErrorRecord*>(value);
    FreeChain(record->newest);
    std::free(record);
}

// The calling thread's record, made on first use (writers).
ErrorRecord* Record() {
    return static_cast<ErrorRecord*>(
        ThreadLocalStorage::GetOrCreate(s_errorSlot, &MakeRecord, nullptr, &FreeRecord));
}

// The calling thread's record when it has one (readers make none).
ErrorRecord* ExistingRecord() {
    if (!Thread::TLSSlotIsAllocated(s_errorSlot))
        return nullptr;
    return static_cast<ErrorRecord*>(ThreadLocalStorage::GetValue(s_errorSlot));
}

} // namespace

ErrorEntry* AddEntry(ErrorEntry* newest, int32_t code, const char* text, int32_t category) {
    if (text == nullptr)
        text = "";
    const int32_t depth = newest != nullptr ? newest->depth + 1 : 0;
    const char* previousFlat = newest != nullptr && newest->flatText != nullptr ? newest->flatText : "";
    const int textLength = String::Length(text);

    size_t flatStrLen = static_cast<size_t>(String::Length(previousFlat)) + textLength + 101;
    if (flatStrLen > k_MaxFlatTextLength + 1)
        flatStrLen = k_MaxFlatTextLength + 1;
    InlineArray<char, 2048> flatStr(static_cast<uint32_t>(flatStrLen));
    String::Format(flatStr.Data(), flatStrLen, "[%d] err=%d text=%s\n%s", depth, code, text, previousFlat);
    flatStr[static_cast<uint32_t>(flatStrLen - 1)] = '\0';
    const int flatLength = String::Length(flatStr.Data());
    VESTRANE_ASSERT_AT(flatStrLen > static_cast<size_t>(flatLength), "flatStrLen > String::Length(flatStr)", "",
                       k_SourceFile, 176);

    ErrorEntry* entry = static_cast<ErrorEntry*>(
        Memory::Allocate(sizeof(ErrorEntry), 0, k_SourceFile, __LINE__, "ErrorEntry"));
    entry->code = code;
    entry->depth = depth;
    entry->flatText = VESTRANE_STRING_DUPLICATE(flatStr.Data());
    entry->text = VESTRANE_STRING_DUPLICATE(text);
    entry->next = nullptr;
    entry->category = category;
    if (newest == nullptr)
        return entry;

    // The head node keeps its address: its old contents move to the new node,
    // which becomes the second entry.
    ErrorEntry older = *newest;
    *newest = *entry;
    *entry = older;
    newest->next = entry;

    // Keep k_MaxErrorEntries: cut off whatever lies beyond.
    ErrorEntry* last = newest;
    for (int32_t kept = 1; kept < k_MaxErrorEntries && last->next != nullptr; ++kept)
        last = last->next;
    if (last->next != nullptr) {
        FreeChain(last->next);
        last->next = nullptr;
    }
    return newest;
}

void FreeChain(ErrorEntry* entry) {
    while (entry != nullptr) {
        ErrorEntry* next = entry->next;
        Memory::Free(entry->flatText);
        Memory::Free(entry->text);
        Memory::Free(entry);
        entry = next;
    }
}

void PushError(int32_t code, const char* text, int32_t category) {
    ErrorRecord* record = Record();
    if (record != nullptr)
        record->newest = AddEntry(record->newest, code, text, category);
}

void SetLastErrorCode(int32_t code) {
    ErrorRecord* record = Record();
    if (record != nullptr)
        record->lastErrorCode = code;
}

int32_t GetLastErrorCode() {
    ErrorRecord* record = ExistingRecord();
    return record != nullptr ? record->lastErrorCode : 0;
}

const ErrorEntry* ErrorStack() {
    ErrorRecord* record = ExistingRecord();
    return record != nullptr ? record->newest : nullptr;
}

} // namespace Debug
} // namespace Vestrane
