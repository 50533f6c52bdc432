#pragma once
// A scripted stand-in for the agent client: every call is recorded (type,
// uid, parameters and the thread's name) and answered by the test's
// function, which may fill the handle, return false or throw.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "AgentClient.h"
#include "Command.h"
#include "ResultHandle.h"
#include "system/thread/Thread.h"

namespace FlowTest {

struct AgentCall {
    Command command;
    std::string thread;
};

class FakeAgent : public Corvana::AgentInterface {
public:
    using Answer = std::function<bool(const Command&, ResultHandle&)>;

    explicit FakeAgent(Answer answer) : m_answer(std::move(answer)) {}

    bool execute(const Command& command, ResultHandle& handle) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            Vestrane::Thread::ThreadRecord* current = Vestrane::Thread::GetCurrent();
            m_calls.push_back(AgentCall{command, current != nullptr ? current->name : ""});
        }
        return m_answer(command, handle);
    }

    std::vector<AgentCall> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<int> Types() {
        std::vector<int> types;
        for (const AgentCall& call : Calls())
            types.push_back(call.command.type);
        return types;
    }
    int CountOf(int type) {
        int count = 0;
        for (const AgentCall& call : Calls())
            count += call.command.type == type;
        return count;
    }

private:
    Answer m_answer;
    std::mutex m_mutex;
    std::vector<AgentCall> m_calls;
};

} // namespace FlowTest
