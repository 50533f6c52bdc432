#pragma once
// The bodies of the agent requests: five text templates, whose whitespace is
// part of the protocol and sent as it stands, and two JSON objects.
//
// Every text inserted into a template is escaped with the JSON writer's
// string rules (a double quote as \", a backslash doubled, \b \t \n \f \r),
// and every other byte below 0x20 as \u00XX, so ordinary values arrive byte
// for byte and no value can add members. Folders and the installer archive path are turned to forward
// slashes first. Nothing is cut: a long path is sent whole.

#include "Command.h"

#include <string>
#include <vector>

namespace Corvana {

// A text as the inside of a JSON string (without the quotes).
std::string escapeJsonText(const std::string& text);

// Install setup from the install-data URL (InstallSetup).
std::string buildBlobUrlInstallData(int monitorPid, const std::string& uid, const std::string& blobUrl);
// Install setup from the installer archive (InstallSetup).
std::string buildScrivelPathData(const std::string& uid, const std::string& archivePath);
// Language codes as the inside of a JSON list: each escaped and quoted,
// joined with ", " ("\"enUS\", \"deDE\"").
std::string buildLanguageList(const std::vector<std::string>& languages);
// The install ticket (InstallTicket). `languageList` is the ready list text
// (buildLanguageList) and goes between the brackets as it stands.
std::string buildInstallTicketData(int monitorPid, const std::string& uid, const std::string& folder,
                                   bool replaceInstall, const std::string& languageList);
// A chosen install folder (InstallFolder).
std::string buildInstallFolderData(const std::string& uid, const std::string& folder, bool replaceInstall);
// Chosen install languages (InstallLanguages): each code quoted, joined with ", ".
std::string buildInstallLanguagesData(const std::string& uid, const std::vector<std::string>& languages);
// The update request (Update).
std::string buildUpdateBody(int monitorPid, const std::string& uid);
// {"uid":"<uid>"}: a launch, and the launcher's own update.
std::string buildUidBody(const std::string& uid);
// {uid, install_dir} written by the JSON writer (ConfigAgent).
std::string buildConfigInstallBody(const std::string& uid, const std::string& installDir);
// One boolean per parameter, in the map's (ascending) order, true exactly for
// "true" (SetOptions).
std::string buildOptionsBody(const Command::Params& params);

} // namespace Corvana
