// The stand-in agent's protocol answers.

#include "AgentState.h"

#include "RequestBody.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace StandIn {

namespace {

const char k_DefaultDir[] = "/games";
const char k_DefaultDirName[] = "AG";
const size_t k_MostGames = 4;  // stand-in games running at once

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// "//install/ag" is the same resource as "/install/ag"; a query is not part of it.
std::string NormalPath(const std::string& rawPath) {
    std::string path = rawPath;
    size_t query = path.find('?');
    if (query != std::string::npos)
        path.resize(query);
    while (path.size() > 1 && path[0] == '/' && path[1] == '/')
        path.erase(0, 1);
    return path;
}

AgentAnswer Json(int status, const std::string& body) {
    AgentAnswer answer;
    answer.status = status;
    answer.body = body;
    return answer;
}

AgentAnswer NotAProductCode() {
    return Json(400, "{\"error\" : 1}");
}

// Every game the agent knows of is kept in mind while something of it
// stays: no room for another.
AgentAnswer NoRoomForAnotherGame() {
    return Json(503, "{\"error\" : 503}");
}

} // namespace

bool IsProductCode(const std::string& uid) {
    if (uid.empty() || uid.size() > k_LongestProductCode)
        return false;
    for (char c : uid) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (!letter && !digit && c != '_' && c != '-')
            return false;
    }
    return true;
}

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += static_cast<char>(c); break;
        }
    }
    return out + "\"";
}

AgentState::AgentState(int port, int pid, const std::string& defaultToken, MillisecondClock clock)
    : m_port(port), m_pid(pid), m_defaultToken(defaultToken), m_clock(std::move(clock)) {
    if (!m_clock) {
        m_clock = [] {
            return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
        };
    }
    m_options = {{"p2penable", true}, {"ignorespeedtest", false},
                 {"backfillwhileplaying", true}, {"backfillafterquitting", true}};
    setScenario(Scenario());
}

void AgentState::setGameProcesses(GameProcesses* games) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_gameProcesses = games;
}

void AgentState::gameEnded(int pid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending.erase(pid);
    for (auto session = m_sessions.begin(); session != m_sessions.end();) {
        if (pid > 0 && session->second == pid)
            session = m_sessions.erase(session);
        else
            ++session;
    }
}

std::vector<std::pair<std::string, int>> AgentState::games() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::pair<std::string, int>> games;
    for (const auto& session : m_sessions)
        if (session.second > 0)
            games.push_back(session);
    return games;
}

AgentState::Progress AgentState::newProgress() const {
    Progress progress;
    progress.startMs = m_clock();
    return progress;
}

void AgentState::setScenario(const Scenario& scenario) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scenario = scenario;
    m_cursor.clear();
    // Games, sessions and running work named by the scenario are set; what
    // requests did before stays unless the scenario names it.
    for (const auto& game : scenario.games) {
        m_games[game.first] = game.second;
        m_known[game.first] = ++m_tick;
    }
    for (const std::string& uid : scenario.sessions)
        m_sessions.insert({uid, 0});
}

Scenario AgentState::scenario() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scenario;
}

std::string AgentState::token() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_scenario.token.empty() ? m_defaultToken : m_scenario.token;
}

bool AgentState::noteUid(const std::string& uid) {
    if (uid == "client")
        return true;  // the launcher itself, not a game
    auto known = m_known.find(uid);
    if (known != m_known.end()) {
        known->second = ++m_tick;
        return true;
    }
    if (m_known.size() >= k_MostKnownGames && !forgetAGame())
        return false;
    m_known[uid] = ++m_tick;
    return true;
}

bool AgentState::forgetAGame() {
    // The game used longest ago of those the agent has nothing of: not
    // installed, no install, update or session, not named by the scenario.
    auto forgettable = [this](const std::string& uid) {
        auto game = m_games.find(uid);
        return (game == m_games.end() || !game->second.installed) && !m_installs.count(uid) &&
               !m_updates.count(uid) && !m_sessions.count(uid) && !m_scenario.games.count(uid) &&
               !m_scenario.sessions.count(uid) && !m_scenario.backfills.count(uid);
    };
    auto oldest = m_known.end();
    for (auto known = m_known.begin(); known != m_known.end(); ++known) {
        if (forgettable(known->first) && (oldest == m_known.end() || known->second < oldest->second))
            oldest = known;
    }
    if (oldest == m_known.end())
        return false;
    m_games.erase(oldest->first);
    m_known.erase(oldest);
    return true;
}

bool AgentState::refusesToken(const AgentRequest& request, const std::string& path) const {
    std::string token = m_scenario.token.empty() ? m_defaultToken : m_scenario.token;
    bool open = (request.method == "GET" && path == "/agent") || path == "/__vq";
    return m_scenario.requireToken && !open && request.authorization != token;
}

const ScriptedAnswer* AgentState::nextScripted(const std::string& key) const {
    auto sequence = m_scenario.answers.find(key);
    if (sequence == m_scenario.answers.end())
        return nullptr;
    auto cursor = m_cursor.find(key);
    const size_t next = cursor == m_cursor.end() ? 0 : cursor->second;
    return next < sequence->second.size() ? &sequence->second[next] : nullptr;
}

AgentAnswer AgentState::answerBeforeBody(const AgentRequest& request, unsigned long long bodyLength) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A scripted answer is next in its sequence whatever the token: the
    // request goes on to take it.
    const bool scripted = nextScripted(request.method + " " + request.rawPath) != nullptr;
    AgentAnswer answer;
    answer.status = 0;
    if (!scripted && refusesToken(request, NormalPath(request.rawPath)))
        answer = Json(403, "{\"error\" : 403}");
    else if (bodyLength > k_LargestBodyBytes)
        answer = Json(413, "{\"error\" : 413}");
    return answer;
}

AgentAnswer AgentState::handle(const AgentRequest& request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string path = NormalPath(request.rawPath);

    const std::string key = request.method + " " + request.rawPath;
    const ScriptedAnswer* scripted = nextScripted(key);
    if (scripted)
        ++m_cursor[key];

    AgentAnswer answer;
    if (scripted && !scripted->normal) {
        answer.status = scripted->status;
        answer.body = scripted->body;
    } else if (refusesToken(request, path)) {
        answer = Json(403, "{\"error\" : 403}");
    } else {
        answer = route(request, path);
    }
    if (scripted) {
        answer.delayMs = scripted->delayMs;
        answer.fault = scripted->fault;
        answer.hangMs = scripted->hangMs;
        if (scripted->hasBody && scripted->normal)
            answer.body = scripted->body;
    }
    return answer;
}

std::string AgentState::progressObject(int state, int progress, bool playable) const {
    // Three stages of 1 MB download and 2 MB update work each.
    int done = progress;
    char text[1024];
    snprintf(text, sizeof text,
             "{\"state\" : %d, \"progress\" : %d, \"playable\" : %s, \"error\" : 0, \"error_message\" : \"\", "
             "\"thresholds\" : [0, 40, 80], \"download_current\" : [%d, %d, %d], "
             "\"download_total\" : [1000000, 1000000, 1000000], \"update_current\" : [%d, %d, %d], "
             "\"update_total\" : [2000000, 2000000, 2000000]}",
             state, progress, playable ? "true" : "false", done * 10000, done * 10000, done * 10000,
             done * 20000, done * 20000, done * 20000);
    return text;
}

std::string AgentState::stagedProgressObject(int state, double progress, bool playable) const {
    // The same three stages, each counting its own bytes: the setup stage
    // up to 40 %, the playable one up to 80 %, the optimal one up to 100 %.
    const double thresholds[] = {0, 40, 80, 100};
    long long download[3], update[3];
    for (int i = 0; i < 3; ++i) {
        double part = (progress - thresholds[i]) / (thresholds[i + 1] - thresholds[i]);
        part = std::min(1.0, std::max(0.0, part));
        download[i] = static_cast<long long>(part * 1000000);
        update[i] = static_cast<long long>(part * 2000000);
    }
    char text[1024];
    snprintf(text, sizeof text,
             "{\"state\" : %d, \"progress\" : %d, \"playable\" : %s, \"error\" : 0, \"error_message\" : \"\", "
             "\"thresholds\" : [0, 40, 80], \"download_current\" : [%lld, %lld, %lld], "
             "\"download_total\" : [1000000, 1000000, 1000000], \"update_current\" : [%lld, %lld, %lld], "
             "\"update_total\" : [2000000, 2000000, 2000000]}",
             state, static_cast<int>(progress), playable ? "true" : "false", download[0], download[1], download[2],
             update[0], update[1], update[2]);
    return text;
}

AgentAnswer AgentState::statusAnswer() const {
    std::string token = m_scenario.token.empty() ? m_defaultToken : m_scenario.token;
    return Json(200, "{\"version\" : " + JsonString(m_scenario.version) + ", \"pid\" : " + std::to_string(m_pid) +
                         ", \"authorization\" : " + JsonString(token) +
                         ", \"state\" : 1004, \"progress\" : 100, \"error\" : 0, \"error_message\" : \"\"}");
}

AgentAnswer AgentState::progressAnswer(const std::string& uid, bool update) {
    std::map<std::string, Progress>& table = update ? m_updates : m_installs;
    auto found = table.find(uid);
    if (found == table.end())
        return Json(404, "{\"error\" : 404}");
    Progress& p = found->second;
    int k = p.polls++;
    if (m_scenario.pollPaced) {
        int steps = m_scenario.pollSteps;
        if (update) {
            if (k < steps)
                return Json(200, progressObject(1003, 100 * (k + 1) / (steps + 1), true));
        } else {
            if (k == 0)
                return Json(200, progressObject(1001, 0, false));
            if (k <= steps)
                return Json(200, progressObject(1003, 100 * k / (steps + 1), true));
        }
    } else if (!p.finished && m_scenario.stageMs > 0) {
        // By time, a stage each: an install is checked (1001), downloads what
        // it needs before it can be played (1002), is playable (1003) while
        // the rest comes, then optimal (1003 up to 100 %) and done (1004). An
        // update of an installed game stays playable throughout.
        long long elapsed = std::max(0LL, m_clock() - p.startMs);
        long long stage = elapsed / m_scenario.stageMs;
        double within = static_cast<double>(elapsed % m_scenario.stageMs) / m_scenario.stageMs;
        if (update) {
            if (stage == 0)
                return Json(200, stagedProgressObject(1003, 100 * within, true));
        } else {
            switch (stage) {
            case 0: return Json(200, stagedProgressObject(1001, 0, false));
            case 1: return Json(200, stagedProgressObject(1002, 40 * within, false));
            case 2: return Json(200, stagedProgressObject(1003, 40 + 40 * within, true));
            case 3: return Json(200, stagedProgressObject(1003, 80 + 20 * within, true));
            default: break;
            }
        }
    }
    if (!p.finished) {
        p.finished = true;
        GameSetting& game = m_games[uid];
        if (update)
            ++game.version;
        game.installed = true;
    }
    return Json(200, progressObject(1004, 100, true));
}

AgentAnswer AgentState::launcherUpdateAnswer() {
    if (!m_scenario.launcherUpdate || !m_launcherUpdateStarted)
        return Json(404, "{\"error\" : 404}");
    int k = m_launcherPolls++;
    if (k < m_scenario.pollSteps)
        return Json(200, "{\"state\" : 1003, \"progress\" : 40, \"error\" : 0, \"critical_update\" : false, "
                         "\"update_applied\" : false}");
    return Json(200, std::string("{\"state\" : 1004, \"progress\" : 100, \"error\" : 0, \"critical_update\" : ") +
                         (m_scenario.launcherCritical ? "true" : "false") + ", \"update_applied\" : " +
                         (m_scenario.launcherApplied ? "true" : "false") + "}");
}

AgentAnswer AgentState::connectionAnswer() const {
    std::string body = "{";
    bool first = true;
    for (const auto& known : m_known) {
        const std::string& uid = known.first;
        if (!first)
            body += ", ";
        first = false;
        body += JsonString(uid) +
                " : {\"download_rate\" : 1048576, \"total\" : 1000000, \"completed\" : 0.25, \"downloaded\" : 250000, "
                "\"p2p_download\" : 0, \"p2p_download_rate\" : 0, \"direct_download\" : 250000, "
                "\"direct_download_rate\" : 1048576, \"uploaded\" : 0, \"upload_rate\" : 0, "
                "\"local_address\" : \"127.0.0.1\", \"public_address\" : \"198.51.100.7\"}";
    }
    return Json(200, body + "}");
}

AgentAnswer AgentState::installPost(const std::string& text) {
    const RequestBody body(text);
    if (!body.readable())
        return Json(400, "{\"error\" : 1}");
    std::string uid = body.text({"uid"});
    if (!IsProductCode(uid))
        return NotAProductCode();
    if (body.text({"install_dir"}).size() > k_LongestFolder ||
        body.text({"config", "form", "game_dir", "game_dir"}).size() > k_LongestFolder)
        return Json(400, "{\"error\" : 1}");
    if (!noteUid(uid))
        return NoRoomForAnotherGame();
    if (body.has({"install_dir"}) && !body.has({"config"})) {
        GameSetting& game = m_games[uid];
        game.dir = body.text({"install_dir"});
        return Json(200, "{}");
    }
    std::string defaults = std::string("\"default\" : ") + JsonString(k_DefaultDir) +
                           ", \"dirname\" : " + JsonString(k_DefaultDirName) +
                           ", \"required_space\" : 1500000000, \"error\" : 0, \"warning\" : 0";
    const RequestBody::Path eula = {"config", "form", "eula", "eula"};
    const RequestBody::Path gameDir = {"config", "form", "game_dir", "game_dir"};
    const RequestBody::Path languages = {"config", "form", "language", "language"};
    if (body.is(eula, true)) {
        std::string dir = body.text(gameDir);
        m_installs[uid] = newProgress();
        GameSetting& game = m_games[uid];
        game.dir = dir.empty() ? std::string(k_DefaultDir) + "/" + k_DefaultDirName : dir;
        return Json(202, "{\"form\" : {\"game_dir\" : {" + defaults + ", \"game_dir\" : " + JsonString(game.dir) +
                             "}, \"language\" : {\"language\" : " + body.stringArray(languages) + "}}}");
    }
    if (body.is(eula, false)) {
        return Json(200, "{\"form\" : {\"game_dir\" : {" + defaults + ", \"game_dir\" : " +
                             JsonString(body.text(gameDir)) + "}}}");
    }
    if (body.has({"blob_url"}) || body.has({"config", "form", "scrivel_path"})) {
        return Json(200, "{\"form\" : {\"game_dir\" : {" + defaults +
                             "}, \"language\" : {\"default\" : [\"enUS\"], \"list\" : [\"enUS\", \"deDE\"]}}}");
    }
    if (body.has({"config", "form", "language"}))
        return Json(200, "{\"form\" : {\"language\" : {\"language\" : " + body.stringArray(languages) + "}}}");
    return Json(400, "{\"error\" : 1}");
}

AgentAnswer AgentState::launch(const std::string& text) {
    std::string uid = RequestBody(text).text({"uid"});
    if (!IsProductCode(uid))
        return NotAProductCode();
    if (!noteUid(uid))
        return NoRoomForAnotherGame();
    // One session per game: a second launch names the running one.
    if (m_sessions.count(uid))
        return Json(409, "{\"error\" : 409, \"conflict_uri\" : " + JsonString("/gamesession/" + uid) + "}");
    int pid = 0;
    if (m_gameProcesses) {
        // A few games at a time: every launch is a process, counted until
        // it has ended, also when its session was deleted before.
        size_t running = m_ending.size();
        for (const auto& session : m_sessions)
            running += session.second > 0 ? 1 : 0;
        if (running >= k_MostGames)
            return Json(503, "{\"error\" : 503}");
        pid = m_gameProcesses->start(uid, m_scenario.gameMs);
        if (pid <= 0)
            return Json(500, "{\"error\" : 911}");
    }
    m_sessions[uid] = pid;
    return Json(200, "{\"error\" : 0}");
}

bool AgentState::reachedPlayable(const Progress& progress) const {
    if (progress.finished)
        return true;
    // The stages of progressAnswer: the third (the second poll) is playable.
    if (m_scenario.pollPaced)
        return progress.polls >= 2;
    return m_scenario.stageMs > 0 && (m_clock() - progress.startMs) / m_scenario.stageMs >= 2;
}

AgentAnswer AgentState::deleteProgress(std::map<std::string, Progress>& table, const std::string& uid, bool update) {
    auto found = table.find(uid);
    if (found == table.end())
        return Json(404, "{\"error\" : 404}");
    // An install cancelled before it can be played leaves no game. One that
    // can be played keeps what it has, as a real agent does: the game stays,
    // and the rest comes with its next update. A finished one is only
    // forgotten: what became of its game since (removed) stays.
    if (!update && !found->second.finished)
        m_games[uid].installed = reachedPlayable(found->second);
    table.erase(found);
    return Json(200, "{}");
}

AgentAnswer AgentState::route(const AgentRequest& request, const std::string& path) {
    const std::string& method = request.method;
    auto tail = [&](const char* prefix) { return path.substr(std::string(prefix).size()); };

    // A path that names a game names it by its product code.
    if (method == "GET" || method == "DELETE") {
        for (const char* prefix : {"/install/", "/update/", "/game/", "/gamesession/", "/backfill/"}) {
            if (StartsWith(path, prefix) && !IsProductCode(tail(prefix)))
                return NotAProductCode();
        }
    }

    if (method == "GET") {
        if (path == "/agent")
            return statusAnswer();
        if (path == "/agent/download")
            return connectionAnswer();
        if (path == "/option") {
            std::string body = "{";
            const char* names[] = {"p2penable", "ignorespeedtest", "backfillwhileplaying", "backfillafterquitting"};
            for (const char* name : names) {
                if (body.size() > 1)
                    body += ", ";
                body += std::string("\"") + name + "\" : " + (m_options[name] ? "true" : "false");
            }
            return Json(200, body + "}");
        }
        if (path == "/game/Client")
            return Json(200, "{\"patch_url\" : " + JsonString("http://127.0.0.1:" + std::to_string(m_port) + "/__vq") + "}");
        if (StartsWith(path, "/install/")) {
            noteUid(tail("/install/"));  // when there is no room, it is simply not known
            return progressAnswer(tail("/install/"), false);
        }
        if (path == "/update/client")
            return launcherUpdateAnswer();
        if (StartsWith(path, "/update/")) {
            noteUid(tail("/update/"));
            return progressAnswer(tail("/update/"), true);
        }
        if (StartsWith(path, "/game/")) {
            std::string uid = tail("/game/");
            noteUid(uid);
            auto game = m_games.find(uid);
            if (game == m_games.end() || !game->second.installed)
                return Json(404, "{\"error\" : 404}");
            std::string dir = game->second.dir.empty() ? std::string(k_DefaultDir) + "/" + k_DefaultDirName
                                                       : game->second.dir;
            return Json(200, "{\"current_version\" : " + std::to_string(game->second.version) +
                                 ", \"install_dir\" : " + JsonString(dir) + "}");
        }
        if (StartsWith(path, "/gamesession/"))
            return m_sessions.count(tail("/gamesession/")) ? Json(200, "{\"error\" : 0}") : Json(404, "{\"error\" : 404}");
        if (StartsWith(path, "/backfill/"))
            return m_scenario.backfills.count(tail("/backfill/")) ? Json(200, "{\"error\" : 0}")
                                                                   : Json(404, "{\"error\" : 404}");
        return Json(404, "{\"error\" : 404}");
    }
    if (method == "POST") {
        if (path == "/install")
            return installPost(request.body);
        if (path == "/update") {
            const RequestBody body(request.body);
            std::string uid = body.text({"uid"});
            if (body.has({"monitor_pid"}) && !uid.empty()) {
                if (!IsProductCode(uid))
                    return NotAProductCode();
                if (!noteUid(uid))
                    return NoRoomForAnotherGame();
                m_updates[uid] = newProgress();
                return Json(200, "{\"error\" : 0}");
            }
            if (uid == "client") {
                m_launcherUpdateStarted = true;
                m_launcherPolls = 0;
                return Json(200, "{}");
            }
            return Json(400, "{\"error\" : 1}");
        }
        if (path == "/gamesession")
            return launch(request.body);
        if (path == "/option") {
            const RequestBody body(request.body);
            if (!body.readable())
                return Json(400, "{\"error\" : 1}");
            for (auto& option : m_options)
                option.second = body.is({option.first.c_str()}, true);
            return Json(200, "{}");
        }
        if (path == "/__vq") {
            std::string product;
            size_t at = request.body.find("<version program=\"");
            if (at != std::string::npos) {
                size_t begin = at + 18;
                size_t end = request.body.find('"', begin);
                if (end != std::string::npos)
                    product = request.body.substr(begin, end - begin);
            }
            std::string base = "http://127.0.0.1:" + std::to_string(m_port);
            AgentAnswer answer = Json(200, "<version program=\"" + product + "\"><record program=\"Ornh\" component=\"Win\">" +
                                               base + "/ornh</record><record program=\"" + product +
                                               "\" component=\"Win\">" + base + "/data</record></version>");
            answer.contentType = "text/xml";
            return answer;
        }
        return Json(404, "{\"error\" : 404}");
    }
    if (method == "DELETE") {
        if (path == "/agent") {
            AgentAnswer answer = Json(200, "{}");
            answer.exitAfter = true;
            return answer;
        }
        if (StartsWith(path, "/install/"))
            return deleteProgress(m_installs, tail("/install/"), false);
        if (path == "/update/client") {
            bool was = m_launcherUpdateStarted;
            m_launcherUpdateStarted = false;
            return was ? Json(200, "{}") : Json(404, "{\"error\" : 404}");
        }
        if (StartsWith(path, "/update/"))
            return deleteProgress(m_updates, tail("/update/"), true);
        if (StartsWith(path, "/game/")) {
            auto game = m_games.find(tail("/game/"));
            if (game == m_games.end() || !game->second.installed)
                return Json(404, "{\"error\" : 404}");
            game->second.installed = false;
            return Json(200, "{}");
        }
        if (StartsWith(path, "/gamesession/")) {
            // The session ends now; its game is asked to end, and runs
            // among the few until it has.
            auto session = m_sessions.find(tail("/gamesession/"));
            if (session != m_sessions.end()) {
                if (session->second > 0 && m_gameProcesses) {
                    m_gameProcesses->end(session->second);
                    m_ending.insert(session->second);
                }
                m_sessions.erase(session);
            }
            return Json(200, "{}");
        }
        // A conflict path, or the root.
        return Json(200, "{}");
    }
    return Json(405, "{\"error\" : 405}");
}

} // namespace StandIn
