// Reading the stand-in agent's scenario file.

#include "Scenario.h"

#include <cstdlib>
#include <sstream>

namespace StandIn {

namespace {

bool ParseInt(const std::string& text, long long* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    long long v = strtoll(text.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    *value = v;
    return true;
}

bool ParseBool(const std::string& text, bool* value) {
    if (text == "true") {
        *value = true;
        return true;
    }
    if (text == "false") {
        *value = false;
        return true;
    }
    return false;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string word;
    while (in >> word)
        words.push_back(word);
    return words;
}

bool ParseAnswer(const std::vector<std::string>& words, const std::string& body, bool hasBody,
                 Scenario* scenario) {
    if (words.size() < 4)
        return false;
    ScriptedAnswer answer;
    long long number = 0;
    if (words[3] == "normal") {
        answer.normal = true;
    } else if (ParseInt(words[3], &number) && number >= 100 && number <= 999) {
        answer.status = static_cast<int>(number);
    } else {
        return false;
    }
    for (size_t i = 4; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.compare(0, 6, "delay=") == 0) {
            if (!ParseInt(w.substr(6), &number) || number < 0)
                return false;
            answer.delayMs = static_cast<int>(number);
        } else if (w == "hang") {
            answer.fault = Fault::hang;
        } else if (w.compare(0, 5, "hang=") == 0) {
            if (!ParseInt(w.substr(5), &number) || number < 0)
                return false;
            answer.fault = Fault::hang;
            answer.hangMs = static_cast<int>(number);
        } else if (w == "drop") {
            answer.fault = Fault::drop;
        } else if (w == "cut") {
            answer.fault = Fault::cut;
        } else {
            return false;
        }
    }
    answer.hasBody = hasBody;
    answer.body = DecodeEscapes(body);
    scenario->answers[words[1] + " " + words[2]].push_back(answer);
    return true;
}

bool ParseLine(const std::string& line, Scenario* scenario) {
    std::string head = line, body;
    bool hasBody = false;
    size_t bar = line.find(" | ");
    if (bar != std::string::npos) {
        head = line.substr(0, bar);
        body = line.substr(bar + 3);
        hasBody = true;
    } else if (line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0) {
        head = line.substr(0, line.size() - 2);
        hasBody = true;  // an empty body
    }
    std::vector<std::string> words = Words(head);
    if (words.empty())
        return true;
    const std::string& key = words[0];
    long long number = 0;
    if (key == "answer")
        return ParseAnswer(words, body, hasBody, scenario);
    if (hasBody)
        return false;
    if (key == "token") {
        scenario->token = words.size() > 1 ? words[1] : std::string();
        return words.size() <= 2;
    }
    if (key == "require_token")
        return words.size() == 2 && ParseBool(words[1], &scenario->requireToken);
    if (key == "listen_delay_ms") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 0)
            return false;
        scenario->listenDelayMs = static_cast<int>(number);
        return true;
    }
    if (key == "listen")
        return words.size() == 2 && words[1] == "never" && (scenario->listenNever = true);
    if (key == "idle_exit_ms") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 0)
            return false;
        scenario->idleExitMs = static_cast<int>(number);
        return true;
    }
    if (key == "poll_steps") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 0 || number > 1000)
            return false;
        scenario->pollSteps = static_cast<int>(number);
        scenario->pollPaced = true;
        return true;
    }
    if (key == "stage_ms") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 0 || number > 3600000)
            return false;
        scenario->stageMs = static_cast<int>(number);
        scenario->pollPaced = false;
        return true;
    }
    if (key == "game_ms") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 0 || number > 86400000)
            return false;
        scenario->gameMs = static_cast<int>(number);
        return true;
    }
    if (key == "request_log_bytes") {
        if (words.size() != 2 || !ParseInt(words[1], &number) || number < 1024)
            return false;
        scenario->requestLogBytes = number;
        return true;
    }
    if (key == "version") {
        if (words.size() != 2)
            return false;
        scenario->version = words[1];
        return true;
    }
    if (key == "game") {
        if (words.size() < 2)
            return false;
        GameSetting& game = scenario->games[words[1]];
        for (size_t i = 2; i < words.size(); ++i) {
            const std::string& w = words[i];
            if (w == "installed") {
                game.installed = true;
            } else if (w.compare(0, 8, "version=") == 0) {
                if (!ParseInt(w.substr(8), &game.version))
                    return false;
            } else if (w.compare(0, 4, "dir=") == 0) {
                game.dir = w.substr(4);
            } else {
                return false;
            }
        }
        return true;
    }
    if (key == "session" || key == "backfill") {
        if (words.size() != 2)
            return false;
        (key == "session" ? scenario->sessions : scenario->backfills).insert(words[1]);
        return true;
    }
    if (key == "launcher_update") {
        scenario->launcherUpdate = true;
        for (size_t i = 1; i < words.size(); ++i) {
            if (words[i] == "critical")
                scenario->launcherCritical = true;
            else if (words[i] == "applied")
                scenario->launcherApplied = true;
            else
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

std::string DecodeEscapes(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            char next = text[i + 1];
            char decoded = next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next == '\\' ? '\\' : 0;
            if (decoded) {
                out += decoded;
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
    Scenario parsed;
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        if (!ParseLine(line.substr(first), &parsed)) {
            if (error)
                *error = "scenario line " + std::to_string(number) + " not understood: " + line;
            return false;
        }
    }
    *scenario = parsed;
    return true;
}

} // namespace StandIn
