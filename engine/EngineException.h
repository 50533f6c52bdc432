#pragma once
// Corvana::EngineException: every failure inside the engine. The engine turns
// it into an error result at its edge, so no exception crosses a thread.

#include <exception>
#include <string>

namespace Corvana {

class CommandResult;

class EngineException : public std::exception {
public:
    // The codes. 2 is not used.
    enum Code : int {
        TransportFailure = 1,   // a transport failure of any other kind
        TimedOut = 3,           // connection time-out
        CannotConnect = 4,      // could not connect (the only code the engine retries)
        HttpError = 5,          // the agent answered with an HTTP error status
        BadReply = 6,           // the reply was not the JSON the reader expected
        NoResult = 7,           // no result where one was needed, or a required parameter missing
    };

    EngineException() : m_code(0) {}
    explicit EngineException(int code) : m_code(code) {}
    EngineException(int code, const std::string& message) : m_code(code), m_message(message) {}
    ~EngineException() override;

    int code() const { return m_code; }
    virtual const std::string& message() const { return m_message; }

    // Throws a copy of the exception an error result holds (a result whose
    // command is marked failed). Any other result gives code 7.
    [[noreturn]] static void rethrowStored(const CommandResult& result);

private:
    int m_code;
    std::string m_message;
};

} // namespace Corvana
