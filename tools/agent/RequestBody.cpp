// Reading request bodies.

#include "RequestBody.h"

#include "AgentState.h"
#include "json/reader.h"

namespace StandIn {

RequestBody::RequestBody(const std::string& text) {
    json::Object object;
    try {
        json::Reader::Read(object, text);
        m_readable = true;
    } catch (const json::Exception&) {
        object.Clear();
    }
    m_document = std::move(object);
}

const json::UnknownElement* RequestBody::find(Path path) const {
    if (!m_readable)
        return nullptr;
    const json::UnknownElement* at = &m_document;
    for (const char* name : path) {
        if (!at->IsObject())
            return nullptr;
        const json::Object& object = at->CastTo<json::Object>();
        json::Object::const_iterator member = object.Find(name);
        if (member == object.End())
            return nullptr;
        at = &member->element;
    }
    return at;
}

bool RequestBody::has(Path path) const {
    return find(path) != nullptr;
}

std::string RequestBody::text(Path path) const {
    const json::UnknownElement* value = find(path);
    return value && value->IsString() ? value->CastTo<json::String>().Value() : std::string();
}

bool RequestBody::is(Path path, bool wanted) const {
    const json::UnknownElement* value = find(path);
    return value && value->IsBoolean() && value->CastTo<json::Boolean>().Value() == wanted;
}

std::string RequestBody::stringArray(Path path) const {
    const json::UnknownElement* value = find(path);
    std::string out = "[";
    if (value && value->IsArray()) {
        for (const json::UnknownElement& element : value->CastTo<json::Array>()) {
            if (!element.IsString())
                continue;
            if (out.size() > 1)
                out += ", ";
            out += JsonString(element.CastTo<json::String>().Value());
        }
    }
    return out + "]";
}

} // namespace StandIn
