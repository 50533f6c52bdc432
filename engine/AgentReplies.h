#pragma once
// The readers of the agent's replies: each turns one reply into the fields of
// one engine result, placed in the caller's handle before anything is read.
//
// A reader gets the reply's top-level object (an empty object when the
// operation accepted a 404 and got it), the command, the handle and the HTTP
// status. Members are read leniently (a missing member reads as 0, false or
// "") unless said to be strict. Numbers going into int or 64-bit fields are
// truncated toward zero and clamped to the field's range. Every
// json::Exception becomes EngineException code 6 with its message.

#include "Command.h"
#include "ResultHandle.h"

#include "json/elements.h"

namespace Corvana {

using ReplyReader = bool (*)(json::Object& reply, const Command& command, ResultHandle& handle, int status);

bool parseAgentPresentReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseAgentStatusReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
// False for status 404 (the empty result stays in the handle).
bool parseProgressReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
// Adds the download rate to the progress result already in the handle.
bool parseDownloadRateReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseGameReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseUpdateReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseOptionsReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseLauncherUpdateProgressReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseLauncherInfoReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseConfigInstallReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseConnectionInfoReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
bool parseInstallReply(json::Object& reply, const Command& command, ResultHandle& handle, int status);
// The launch answer, read into the launch result already placed (`reply` is
// null when the body was not a readable JSON object).
void readLaunchReply(json::Object* reply, class LaunchResult& result, int status);

// Runs a reader, turning json::Exception into EngineException code 6.
bool runReplyReader(ReplyReader reader, json::Object& reply, const Command& command, ResultHandle& handle,
                    int status);

// Agent states: 1004 is done; [400, 1000) and [1200, 1300) are failed.
bool isFailedState(double state);

// How a DELETE's status reads. Progress form (cancel of an install or update
// in progress): done, accepted (202, not done yet), or unexpected.
enum class DeleteOutcome { done, accepted, unexpected };
DeleteOutcome progressDeleteOutcome(int status);
// Plain form: done for 200, 400 and 404; everything else is not done.
bool plainDeleteDone(int status);

// Truncation toward zero, clamped (NaN reads as 0).
int clampToInt(double value);
int64_t clampToInt64(double value);

} // namespace Corvana
