// The stand-in agent's state under random requests, checked at every step
// against a small model of what it keeps: games with their install state,
// version and folder, installs, updates and sessions, the games it knows of
// (bounded, the one used longest ago and holding nothing forgotten first),
// and restarts from its saved state. A failing seed prints the shortest
// sequence of requests found that still fails.
//
// A few seeds run by default; VESTRANE_MODEL_SEEDS=N runs N of them.

#include "AgentState.h"
#include "Scenario.h"

#include "json/elements.h"
#include "json/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace StandIn;

namespace {

// The uids the requests name: more product codes than the agent knows of at
// once, and a few that are no product codes.
std::vector<std::string> Uids() {
    std::vector<std::string> uids;
    for (size_t i = 0; i < k_MostKnownGames + 6; ++i)
        uids.push_back("g" + std::to_string(i));
    for (const std::string& bad : {std::string(), std::string("a b"), std::string("ag/x"), std::string("ag\"x"),
                                   std::string(k_LongestProductCode + 1, 'a')})
        uids.push_back(bad);
    return uids;
}

const std::vector<std::string>& UidPool() {
    static const std::vector<std::string> uids = Uids();
    return uids;
}

const std::vector<std::string>& Folders() {
    static const std::vector<std::string> folders = {"", "/g/AG", std::string(k_LongestFolder + 1, 'd')};
    return folders;
}

enum class Kind {
    installTicket,  // POST /install with the eula and a folder
    configFolder,   // POST /install with install_dir
    pollInstall,    // GET /install/UID
    cancelInstall,  // DELETE /install/UID
    update,         // POST /update
    pollUpdate,     // GET /update/UID
    cancelUpdate,   // DELETE /update/UID
    uninstall,      // DELETE /game/UID
    lookUp,         // GET /game/UID
    launch,         // POST /gamesession
    endSession,     // DELETE /gamesession/UID
    gameEnds,       // a running game's process ends
    restart,        // the agent stops and starts again from its saved state
};
const char* const k_KindNames[] = {"installTicket", "configFolder", "pollInstall", "cancelInstall", "update",
                                   "pollUpdate",    "cancelUpdate", "uninstall",   "lookUp",        "launch",
                                   "endSession",    "gameEnds",     "restart"};
// How often each comes, out of their sum: a mix, and one that fills the
// agent with installed games (every other seed).
const int k_Weights[2][13] = {{6, 3, 30, 5, 5, 10, 3, 6, 10, 8, 6, 4, 1}, {20, 2, 40, 0, 3, 6, 1, 0, 6, 4, 4, 2, 0}};

struct Op {
    Kind kind;
    size_t uid;     // into UidPool()
    size_t folder;  // into Folders(); for gameEnds, which running game
};

std::string Describe(const Op& op) {
    std::string uid = UidPool()[op.uid];
    if (uid.size() > 12)
        uid = uid.substr(0, 12) + "...";
    std::string text = std::string(k_KindNames[static_cast<int>(op.kind)]) + " \"" + uid + "\"";
    if (op.kind == Kind::installTicket || op.kind == Kind::configFolder)
        text += " folder " + std::to_string(op.folder);
    if (op.kind == Kind::gameEnds)
        text = "gameEnds #" + std::to_string(op.folder);
    return text;
}

std::vector<Op> RandomOps(unsigned seed, size_t count) {
    std::mt19937 random(seed);
    const int* weights = k_Weights[seed % 2];
    int total = 0;
    for (int kind = 0; kind < 13; ++kind)
        total += weights[kind];
    std::vector<Op> ops;
    for (size_t i = 0; i < count; ++i) {
        int pick = std::uniform_int_distribution<int>(0, total - 1)(random);
        int kind = 0;
        while (pick >= weights[kind])
            pick -= weights[kind++];
        // One request in twenty names no product code; in the mix, half the
        // others name one of a few games, so that requests about one game
        // meet.
        size_t valid = k_MostKnownGames + 6;
        int choice = std::uniform_int_distribution<int>(0, 19)(random);
        size_t uid = choice == 0 ? valid + std::uniform_int_distribution<size_t>(0, UidPool().size() - valid - 1)(random)
                     : choice < 10 && seed % 2 == 0 ? std::uniform_int_distribution<size_t>(0, 3)(random)
                                                   : std::uniform_int_distribution<size_t>(0, valid - 1)(random);
        size_t folder = std::uniform_int_distribution<size_t>(0, 9)(random);
        folder = folder < 5 ? 0 : folder < 9 ? 1 : 2;
        if (kind == static_cast<int>(Kind::gameEnds))
            folder = std::uniform_int_distribution<size_t>(0, 7)(random);
        ops.push_back({static_cast<Kind>(kind), uid, folder});
    }
    return ops;
}

// Processes that are only recorded; they end when the model says so.
struct RecordedGames : GameProcesses {
    int start(const std::string&, int) override { return next++; }
    void end(int) override {}
    int next = 100;
};

struct ModelGame {
    bool installed = false;
    long long version = 12345;
    std::string dir;
    bool operator==(const ModelGame& other) const {
        return installed == other.installed && version == other.version && dir == other.dir;
    }
};

struct ModelProgress {
    int polls = 0;
    bool finished = false;
};

// What the agent should hold, and the answer it should give.
class Model {
public:
    std::map<std::string, ModelGame> games;
    std::map<std::string, unsigned long long> known;
    std::map<std::string, ModelProgress> installs, updates;
    std::map<std::string, int> sessions;
    std::set<int> ending;
    int nextPid = 100;
    int forgotten = 0;  // games forgotten to make room
    int refused = 0;    // new games refused for want of room

    static bool Valid(const std::string& uid) {
        if (uid.empty() || uid.size() > k_LongestProductCode)
            return false;
        for (char c : uid)
            if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
                return false;
        return true;
    }

    bool note(const std::string& uid) {
        auto found = known.find(uid);
        if (found != known.end()) {
            found->second = ++m_tick;
            return true;
        }
        if (known.size() >= k_MostKnownGames) {
            auto oldest = known.end();
            for (auto k = known.begin(); k != known.end(); ++k) {
                const std::string& u = k->first;
                bool holds = (games.count(u) && games[u].installed) || installs.count(u) || updates.count(u) ||
                             sessions.count(u);
                if (!holds && (oldest == known.end() || k->second < oldest->second))
                    oldest = k;
            }
            if (oldest == known.end()) {
                ++refused;
                return false;
            }
            games.erase(oldest->first);
            known.erase(oldest);
            ++forgotten;
        }
        known[uid] = ++m_tick;
        return true;
    }

    void restart() {
        installs.clear();
        updates.clear();
        sessions.clear();
        ending.clear();
        known.clear();
        for (const auto& game : games)
            known[game.first] = ++m_tick;
    }

    std::vector<int> runningPids() const {
        std::set<int> pids = ending;
        for (const auto& session : sessions)
            pids.insert(session.second);
        return std::vector<int>(pids.begin(), pids.end());
    }

private:
    unsigned long long m_tick = 0;
};

// One install or update stage lasts a poll.
const char k_Scenario[] = "token T1\npoll_steps 1\n";

std::unique_ptr<AgentState> NewAgent(RecordedGames* games) {
    std::unique_ptr<AgentState> state(new AgentState(4000, 321, "random"));
    Scenario scenario;
    std::string error;
    ParseScenario(k_Scenario, &scenario, &error);
    state->setScenario(scenario);
    state->setGameProcesses(games);
    return state;
}

AgentAnswer Send(AgentState& state, const std::string& method, const std::string& path,
                 const std::string& body = std::string()) {
    AgentRequest request;
    request.method = method;
    request.rawPath = path;
    request.body = body;
    request.authorization = "T1";
    return state.handle(request);
}

int StateNumber(const AgentAnswer& answer) {
    int state = 0;
    sscanf(answer.body.c_str(), "{\"state\" : %d", &state);
    return state;
}

// The games of a saved state, as the model holds them.
bool SavedGames(const std::string& text, std::map<std::string, ModelGame>* games, std::string* error) {
    json::Object state;
    try {
        json::Reader::Read(state, text);
    } catch (const json::Exception& e) {
        *error = std::string("the saved state is no JSON object: ") + e.what();
        return false;
    }
    json::Object::const_iterator saved = state.Find("games");
    if (saved == state.End() || !saved->element.IsObject()) {
        *error = "the saved state holds no games";
        return false;
    }
    for (const json::Object::Member& member : saved->element.CastTo<json::Object>()) {
        const json::Object& fields = member.element.CastTo<json::Object>();
        ModelGame game;
        game.installed = fields.Find("installed")->element.CastTo<json::Boolean>();
        game.version = static_cast<long long>(static_cast<double>(fields.Find("version")->element.CastTo<json::Number>()));
        game.dir = fields.Find("dir")->element.CastTo<json::String>();
        (*games)[member.name] = game;
    }
    return true;
}

// The games a connection report names.
std::set<std::string> ReportedUids(const std::string& text) {
    json::Object report;
    std::set<std::string> uids;
    try {
        json::Reader::Read(report, text);
    } catch (const json::Exception&) {
        uids.insert("(not JSON)");
        return uids;
    }
    for (const json::Object::Member& member : report)
        uids.insert(member.name);
    return uids;
}

std::string Games(const std::map<std::string, ModelGame>& games) {
    std::ostringstream out;
    for (const auto& game : games)
        out << game.first << "{" << game.second.installed << "," << game.second.version << ","
            << game.second.dir.substr(0, 8) << "} ";
    return out.str();
}

// What a run met, so that runs that never filled the agent show.
struct Seen {
    int forgotten = 0;
    int refused = 0;
};

// Runs the requests against a fresh agent and the model; the first
// difference, or "" when there is none.
// The failure at `step`, which `failedAt` is set to.
std::string Failed(size_t* failedAt, size_t step, const std::string& failure) {
    if (failedAt)
        *failedAt = step;
    return failure;
}

std::string Replay(const std::vector<Op>& ops, Seen* seen = nullptr, size_t* failedAt = nullptr) {
    RecordedGames processes;
    std::unique_ptr<AgentState> state = NewAgent(&processes);
    Model model;
    std::string lastSaved, lastReport;
    std::map<std::string, ModelGame> lastGames;
    std::set<std::string> lastKnown;
    for (size_t step = 0; step < ops.size(); ++step) {
        const Op& op = ops[step];
        const std::string& uid = UidPool()[op.uid];
        const std::string& folder = Folders()[op.folder % Folders().size()];
        const bool valid = Model::Valid(uid);
        int expected = 0;
        int expectedState = 0;  // of a progress answer, when not 0
        std::string expectedBody;
        AgentAnswer answer;
        switch (op.kind) {
        case Kind::installTicket:
            answer = Send(*state, "POST", "/install",
                          "{\"uid\":" + JsonString(uid) + ",\"config\":{\"form\":{\"eula\":{\"eula\":true},"
                          "\"game_dir\":{\"game_dir\":" + JsonString(folder) + "}}}}");
            if (!valid || folder.size() > k_LongestFolder) {
                expected = 400;
            } else if (!model.note(uid)) {
                expected = 503;
            } else {
                expected = 202;
                model.installs[uid] = ModelProgress();
                model.games[uid].dir = folder.empty() ? "/games/AG" : folder;
            }
            break;
        case Kind::configFolder:
            answer = Send(*state, "POST", "/install", "{\"uid\":" + JsonString(uid) + ",\"install_dir\":" +
                                                          JsonString(folder) + "}");
            if (!valid || folder.size() > k_LongestFolder) {
                expected = 400;
            } else if (!model.note(uid)) {
                expected = 503;
            } else {
                expected = 200;
                model.games[uid].dir = folder;
            }
            break;
        case Kind::pollInstall:
        case Kind::pollUpdate: {
            const bool update = op.kind == Kind::pollUpdate;
            answer = Send(*state, "GET", (update ? "/update/" : "/install/") + uid);
            if (!valid) {
                expected = 400;
                break;
            }
            model.note(uid);
            auto& table = update ? model.updates : model.installs;
            auto found = table.find(uid);
            if (found == table.end()) {
                expected = 404;
                break;
            }
            expected = 200;
            ModelProgress& progress = found->second;
            const int k = progress.polls++;
            if (!update && k == 0)
                expectedState = 1001;
            else if (update ? k < 1 : k <= 1)
                expectedState = 1003;
            else
                expectedState = 1004;
            if (expectedState == 1004 && !progress.finished) {
                progress.finished = true;
                ModelGame& game = model.games[uid];
                if (update)
                    ++game.version;
                game.installed = true;
            }
            break;
        }
        case Kind::cancelInstall:
        case Kind::cancelUpdate: {
            const bool update = op.kind == Kind::cancelUpdate;
            answer = Send(*state, "DELETE", (update ? "/update/" : "/install/") + uid);
            auto& table = update ? model.updates : model.installs;
            auto found = table.find(uid);
            if (!valid) {
                expected = 400;
            } else if (found == table.end()) {
                expected = 404;
            } else {
                expected = 200;
                // An install cancelled keeps its game once it could be played
                // (its second poll answered so), else leaves none; a finished
                // one is only forgotten.
                if (!update && !found->second.finished)
                    model.games[uid].installed = found->second.polls >= 2;
                table.erase(found);
            }
            break;
        }
        case Kind::update:
            answer = Send(*state, "POST", "/update", "{\"monitor_pid\":1,\"uid\":" + JsonString(uid) + "}");
            if (!valid) {
                expected = 400;
            } else if (!model.note(uid)) {
                expected = 503;
            } else {
                expected = 200;
                model.updates[uid] = ModelProgress();
            }
            break;
        case Kind::uninstall: {
            answer = Send(*state, "DELETE", "/game/" + uid);
            auto game = model.games.find(uid);
            if (!valid) {
                expected = 400;
            } else if (game == model.games.end() || !game->second.installed) {
                expected = 404;
            } else {
                expected = 200;
                game->second.installed = false;
            }
            break;
        }
        case Kind::lookUp: {
            answer = Send(*state, "GET", "/game/" + uid);
            if (!valid) {
                expected = 400;
                break;
            }
            model.note(uid);
            auto game = model.games.find(uid);
            if (game == model.games.end() || !game->second.installed) {
                expected = 404;
            } else {
                expected = 200;
                expectedBody = "{\"current_version\" : " + std::to_string(game->second.version) +
                               ", \"install_dir\" : " +
                               JsonString(game->second.dir.empty() ? "/games/AG" : game->second.dir) + "}";
            }
            break;
        }
        case Kind::launch:
            answer = Send(*state, "POST", "/gamesession", "{\"uid\":" + JsonString(uid) + "}");
            if (!valid) {
                expected = 400;
            } else if (!model.note(uid)) {
                expected = 503;
            } else if (model.sessions.count(uid)) {
                expected = 409;
            } else if (model.sessions.size() + model.ending.size() >= 4) {
                expected = 503;
            } else {
                expected = 200;
                model.sessions[uid] = model.nextPid++;
            }
            break;
        case Kind::endSession: {
            answer = Send(*state, "DELETE", "/gamesession/" + uid);
            expected = valid ? 200 : 400;
            auto session = model.sessions.find(uid);
            if (valid && session != model.sessions.end()) {
                model.ending.insert(session->second);
                model.sessions.erase(session);
            }
            break;
        }
        case Kind::gameEnds: {
            std::vector<int> pids = model.runningPids();
            if (pids.empty())
                continue;
            const int pid = pids[op.folder % pids.size()];
            state->gameEnded(pid);
            model.ending.erase(pid);
            for (auto session = model.sessions.begin(); session != model.sessions.end();)
                session = session->second == pid ? model.sessions.erase(session) : std::next(session);
            break;
        }
        case Kind::restart: {
            const std::string saved = state->savedState();
            state = NewAgent(&processes);
            std::string error, leftOut;
            if (!state->restoreState(saved, &error, &leftOut))
                return Failed(failedAt, step, "step " + std::to_string(step) + ": the saved state is refused: " + error);
            if (!leftOut.empty())
                return Failed(failedAt, step, "step " + std::to_string(step) + ": the saved state leaves out " + leftOut);
            model.restart();
            break;
        }
        }
        const std::string where = "step " + std::to_string(step) + " (" + Describe(op) + "): ";
        if (expected != 0 && answer.status != expected)
            return Failed(failedAt, step, where + "status " + std::to_string(answer.status) + ", the model says " + std::to_string(expected) +
                   " (" + answer.body.substr(0, 80) + ")");
        if (expectedState != 0 && StateNumber(answer) != expectedState)
            return Failed(failedAt, step, where + "state " + std::to_string(StateNumber(answer)) + ", the model says " +
                   std::to_string(expectedState));
        if (!expectedBody.empty() && answer.body != expectedBody)
            return Failed(failedAt, step, where + answer.body + ", the model says " + expectedBody);

        // What it keeps and knows of, read again only when its text changed
        // (the model must then not have changed either).
        const std::string savedText = state->savedState();
        if (savedText != lastSaved) {
            std::map<std::string, ModelGame> saved;
            std::string error;
            if (!SavedGames(savedText, &saved, &error))
                return Failed(failedAt, step, where + error);
            lastSaved = savedText;
            lastGames = saved;
        }
        if (!(lastGames == model.games))
            return Failed(failedAt, step, where + "it keeps " + Games(lastGames) + "\n  the model keeps " + Games(model.games));
        const std::string report = Send(*state, "GET", "/agent/download").body;
        if (report != lastReport) {
            lastReport = report;
            lastKnown = ReportedUids(report);
        }
        std::set<std::string> knownUids;
        for (const auto& k : model.known)
            knownUids.insert(k.first);
        if (lastKnown != knownUids)
            return Failed(failedAt, step, where + "its connection report names other games than the model knows");
    }
    if (seen) {
        seen->forgotten += model.forgotten;
        seen->refused += model.refused;
    }
    return std::string();
}

// The shortest sequence found that still fails, within a few hundred
// replays: the requests up to the failing one, then pieces left out,
// halving their size, while it still fails.
std::vector<Op> Shorten(std::vector<Op> ops, size_t failedAt) {
    ops.resize(failedAt + 1);
    int replays = 400;
    for (size_t piece = ops.size() / 2; piece >= 1 && replays > 0; piece /= 2) {
        for (size_t at = 0; at + piece <= ops.size() && replays > 0; --replays) {
            std::vector<Op> shorter(ops.begin(), ops.begin() + static_cast<long>(at));
            shorter.insert(shorter.end(), ops.begin() + static_cast<long>(at + piece), ops.end());
            size_t failed = 0;
            if (!Replay(shorter, nullptr, &failed).empty())
                ops.assign(shorter.begin(), shorter.begin() + static_cast<long>(failed + 1));
            else
                at += piece;
        }
    }
    return ops;
}

TEST(StandInAgentStateModel, RandomRequestsKeepWhatTheModelKeeps) {
    int seeds = 4;
    if (const char* many = getenv("VESTRANE_MODEL_SEEDS"))
        seeds = std::max(1, atoi(many));
    Seen seen;
    bool shortened = false;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::vector<Op> ops = RandomOps(static_cast<unsigned>(seed), 1000);
        size_t failedAt = 0;
        std::string failure = Replay(ops, &seen, &failedAt);
        if (failure.empty())
            continue;
        if (shortened) {
            ADD_FAILURE() << "seed " << seed << ": " << failure;
            continue;
        }
        shortened = true;  // the first failing seed only
        std::vector<Op> shortest = Shorten(ops, failedAt);
        std::string sequence;
        for (const Op& op : shortest)
            sequence += "  " + Describe(op) + "\n";
        ADD_FAILURE() << "seed " << seed << ": " << failure << "\nshortest failing sequence (" << shortest.size()
                      << " requests):\n"
                      << sequence << Replay(shortest);
    }
    // The runs went past the bound: games were forgotten, and new ones refused.
    EXPECT_GT(seen.forgotten, 0);
    EXPECT_GT(seen.refused, 0);
}

} // namespace
