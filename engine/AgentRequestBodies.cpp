// The agent request bodies.

#include "AgentRequestBodies.h"

#include "json/elements.h"
#include "json/writer.h"

#include "system/string/Path.h"

#include <vector>

namespace Corvana {

namespace {

std::string ForwardSlashes(const std::string& path) {
    std::vector<char> buffer(path.size() + 1);
    Vestrane::Path::ToForwardSlashes(path.c_str(), buffer.data(), static_cast<int>(buffer.size()));
    return std::string(buffer.data(), path.size());
}

std::string Bool(bool value) {
    return value ? "true" : "false";
}

} // namespace

std::string escapeJsonText(const std::string& text) {
    std::string written;
    json::Writer::Write(json::UnknownElement(json::String(text)), written);
    // The writer's text is the value between its two quotes.
    const std::string inside = written.size() >= 2 ? written.substr(1, written.size() - 2) : std::string();
    // The writer has short escapes for five control bytes and leaves the
    // others as they are: every byte below 0x20 is escaped here.
    std::string escaped;
    escaped.reserve(inside.size());
    for (char c : inside) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            static const char k_Hex[] = "0123456789abcdef";
            escaped += "\\u00";
            escaped += k_Hex[byte >> 4];
            escaped += k_Hex[byte & 0x0f];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string buildLanguageList(const std::vector<std::string>& languages) {
    std::string list;
    for (const std::string& language : languages) {
        if (!list.empty())
            list += ", ";
        list += "\"" + escapeJsonText(language) + "\"";
    }
    return list;
}

std::string buildBlobUrlInstallData(int monitorPid, const std::string& uid, const std::string& blobUrl) {
    return "{\t\"monitor_pid\":" + std::to_string(monitorPid) + ",\n\t\"uid\":\"" + escapeJsonText(uid) +
           "\",\n\t\"blob_url\":\"" + escapeJsonText(blobUrl) + "\"\n}\n";
}

std::string buildScrivelPathData(const std::string& uid, const std::string& archivePath) {
    return "{\t\"uid\":\"" + escapeJsonText(uid) +
           "\",\n\t\"config\":{\n\t\t\"form\":{\n\t\t\t\"scrivel_path\":{\n\t\t\t\t\"scrivel_path\":\"" +
           escapeJsonText(ForwardSlashes(archivePath)) + "\"\t\t\t}\n\t\t}\n\t}\n}\n";
}

std::string buildInstallTicketData(int monitorPid, const std::string& uid, const std::string& folder,
                                   bool replaceInstall, const std::string& languageList) {
    return "{\t\"monitor_pid\":" + std::to_string(monitorPid) + ",\n\t\"uid\":\"" + escapeJsonText(uid) +
           "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":true},\n\t\t\t\"game_dir\":{\"game_dir\":\"" +
           escapeJsonText(ForwardSlashes(folder)) + "\", \"replace_install\":" + Bool(replaceInstall) +
           "},\n\t\t\t\"language\":{\"language\":[" + languageList + "]}\n\t\t}\n\t}\n}\n";
}

std::string buildInstallFolderData(const std::string& uid, const std::string& folder, bool replaceInstall) {
    return "{\t\"uid\":\"" + escapeJsonText(uid) +
           "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"eula\":{\"eula\":false},\n\t\t\t\"game_dir\":{\"game_dir\":\"" +
           escapeJsonText(ForwardSlashes(folder)) + "\", \"replace_install\":" + Bool(replaceInstall) +
           "}\n\t\t}\n\t}\n}\n";
}

std::string buildInstallLanguagesData(const std::string& uid, const std::vector<std::string>& languages) {
    const std::string list = buildLanguageList(languages);
    return "{\t\"uid\":\"" + escapeJsonText(uid) +
           "\",\n\t\"config\":{\n\t\t\"form\":{\t\t\t\"language\":{\"language\":[" + list + "]}\n\t\t}\n\t}\n}\n";
}

std::string buildUpdateBody(int monitorPid, const std::string& uid) {
    return "{ \n\t\"monitor_pid\":" + std::to_string(monitorPid) + ",\n\t\"uid\":\"" + escapeJsonText(uid) +
           "\"\n}\n";
}

std::string buildUidBody(const std::string& uid) {
    return "{\"uid\":\"" + escapeJsonText(uid) + "\"}";
}

std::string buildConfigInstallBody(const std::string& uid, const std::string& installDir) {
    json::Object object;
    object.Insert(json::Object::Member("uid", json::UnknownElement(json::String(uid))));
    object.Insert(json::Object::Member("install_dir", json::UnknownElement(json::String(ForwardSlashes(installDir)))));
    std::string body;
    json::Writer::Write(object, body);
    return body;
}

std::string buildOptionsBody(const Command::Params& params) {
    json::Object object;
    for (const auto& param : params)
        object.Insert(json::Object::Member(param.first, json::UnknownElement(json::Boolean(param.second == "true"))));
    std::string body;
    json::Writer::Write(object, body);
    return body;
}

} // namespace Corvana
