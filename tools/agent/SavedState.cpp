// What the stand-in agent keeps between its runs: the text of its state file.
//
//   {
//       "games" : { "<uid>" : { "installed" : true, "version" : 12345, "dir" : "/games/AG" }, ... },
//       "options" : { "p2penable" : true, ... }
//   }
//
// Written by the project's JSON writer (so numbers come with six decimals)
// and read by its reader; members it does not know are passed over.

#include "AgentState.h"

#include "json/reader.h"
#include "json/writer.h"

#include <cmath>

namespace StandIn {

namespace {

// The largest whole number a double holds exactly.
const double k_LargestVersion = 9007199254740992.0;

const json::Object* ObjectMember(const json::Object& object, const char* name, std::string* error) {
    json::Object::const_iterator member = object.Find(name);
    if (member == object.End())
        return nullptr;
    if (!member->element.IsObject()) {
        *error = std::string("\"") + name + "\" is not an object";
        return nullptr;
    }
    return &member->element.CastTo<json::Object>();
}

} // namespace

std::string AgentState::savedState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    json::Object games;
    for (const auto& entry : m_games) {
        json::Object game;
        game["installed"] = json::Boolean(entry.second.installed);
        game["version"] = json::Number(static_cast<double>(entry.second.version));
        game["dir"] = json::String(entry.second.dir);
        games[entry.first] = game;
    }
    json::Object options;
    for (const auto& option : m_options)
        options[option.first] = json::Boolean(option.second);
    json::Object state;
    state["games"] = games;
    state["options"] = options;
    std::string text;
    json::Writer::Write(state, text);
    return text + "\n";
}

bool AgentState::restoreState(const std::string& text, std::string* error, std::string* leftOut) {
    json::Object state;
    try {
        json::Reader::Read(state, text);
    } catch (const json::Exception& e) {
        *error = std::string("not a JSON object: ") + e.what();
        return false;
    }
    std::string problem;
    std::map<std::string, GameSetting> games;
    if (const json::Object* saved = ObjectMember(state, "games", &problem)) {
        for (const json::Object::Member& member : *saved) {
            const std::string where = "game \"" + member.name + "\"";
            if (!member.element.IsObject()) {
                *error = where + " is not an object";
                return false;
            }
            const json::Object& fields = member.element.CastTo<json::Object>();
            GameSetting game;
            for (const json::Object::Member& field : fields) {
                const json::UnknownElement& value = field.element;
                if (field.name == "installed" && value.IsBoolean()) {
                    game.installed = value.CastTo<json::Boolean>();
                } else if (field.name == "version" && value.IsNumber()) {
                    double version = value.CastTo<json::Number>();
                    if (!std::isfinite(version) || version != std::floor(version) ||
                        std::fabs(version) > k_LargestVersion) {
                        *error = where + ": its version is not a whole number";
                        return false;
                    }
                    game.version = static_cast<long long>(version);
                } else if (field.name == "dir" && value.IsString()) {
                    game.dir = value.CastTo<json::String>();
                } else if (field.name == "installed" || field.name == "version" || field.name == "dir") {
                    *error = where + ": \"" + field.name + "\" is of the wrong kind";
                    return false;
                }
            }
            games[member.name] = game;
        }
    }
    if (!problem.empty()) {
        *error = problem;
        return false;
    }
    std::map<std::string, bool> options;
    if (const json::Object* saved = ObjectMember(state, "options", &problem)) {
        for (const json::Object::Member& member : *saved) {
            if (!member.element.IsBoolean()) {
                *error = "option \"" + member.name + "\" is not true or false";
                return false;
            }
            options[member.name] = member.element.CastTo<json::Boolean>();
        }
    }
    if (!problem.empty()) {
        *error = problem;
        return false;
    }

    // Only games the agent keeps: named by product codes, with folders it
    // takes, and no more than it knows of at most (the installed first).
    size_t unfit = 0, beyond = 0;
    std::map<std::string, GameSetting> kept;
    for (bool installed : {true, false}) {
        for (const auto& game : games) {
            if (game.second.installed != installed)
                continue;
            if (!IsProductCode(game.first) || game.second.dir.size() > k_LongestFolder)
                ++unfit;
            else if (kept.size() >= k_MostKnownGames)
                ++beyond;
            else
                kept.insert(game);
        }
    }
    if (leftOut) {
        auto games = [](size_t n) { return std::to_string(n) + (n == 1 ? " game" : " games"); };
        leftOut->clear();
        if (unfit > 0)
            *leftOut = games(unfit) + " not named by a product code or with too long a folder";
        if (beyond > 0)
            *leftOut += (unfit > 0 ? ", " : "") + games(beyond) + " beyond the " + std::to_string(k_MostKnownGames) +
                        " it keeps";
    }

    std::lock_guard<std::mutex> lock(m_mutex);
    m_games = kept;
    m_known.clear();
    for (const auto& game : kept)
        m_known[game.first] = ++m_tick;
    // Only the options the agent has; the others keep their defaults.
    for (auto& option : m_options) {
        auto saved = options.find(option.first);
        if (saved != options.end())
            option.second = saved->second;
    }
    return true;
}

} // namespace StandIn
