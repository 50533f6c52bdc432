#include "EngineException.h"

#include "CommandResult.h"

namespace Corvana {

EngineException::~EngineException() = default;

void EngineException::rethrowStored(const CommandResult& result) {
    if (const ErrorResult* error = dynamic_cast<const ErrorResult*>(&result))
        throw EngineException(error->exception());
    throw EngineException(NoResult, "Not an error result");
}

} // namespace Corvana
