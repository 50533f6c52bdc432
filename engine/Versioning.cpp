// The version query's request document and the Expat reading of its answer.

#include "Versioning.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace Corvana {
namespace Versioning {

void Record::setField(size_t index, const std::string& value) {
    if (fields.size() < index + 1)
        fields.resize(index + 1);
    fields[index] = value;
}

std::string Record::field(size_t index) const {
    return index < fields.size() ? fields[index] : std::string();
}

IFormatter::~IFormatter() = default;
IParser::~IParser() = default;
LdapXml::~LdapXml() = default;

void LdapXml::write(std::string& out) {
    prepareRecords();
    // The product name is sent whole, however long.
    out += "<version program=\"" + productName() + "\">";
    for (const Record& record : m_records)
        out += "<record program=\"" + program(record) + "\" component=\"" + component(record) +
               "\" version=\"" + version(record) + "\" />";
    out += "</version>";
}

namespace {

void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** attributes) {
    static_cast<LdapXml*>(userData)->onStartElement(name, attributes);
}

void XMLCALL EndElement(void* userData, const XML_Char* name) {
    static_cast<LdapXml*>(userData)->onEndElement(name);
}

void XMLCALL CharacterData(void* userData, const XML_Char* data, int length) {
    static_cast<LdapXml*>(userData)->onCharacterData(data, length);
}

} // namespace

void LdapXml::onStartElement(const char* name, const char** attributes) {
    if (strcmp(name, "record") != 0)
        return;
    for (const char** attribute = attributes; attribute[0] && attribute[1]; attribute += 2) {
        if (strcmp(attribute[0], "program") == 0) {
            m_currentProgram = attribute[1];
        } else if (strcmp(attribute[0], "component") == 0 && !m_currentProgram.empty()) {
            for (Record& record : m_records) {
                if (program(record) == m_currentProgram && component(record) == attribute[1]) {
                    m_currentRecord = &record;
                    break;
                }
            }
        } else {
            break;
        }
    }
}

void LdapXml::onEndElement(const char* name) {
    if (strcmp(name, "record") == 0) {
        m_currentRecord = nullptr;
        m_currentProgram.clear();
    }
}

void LdapXml::onCharacterData(const char* data, int length) {
    if (length <= 0 || data[0] == '\r' || data[0] == '\n')
        return;
    if (m_currentRecord) {
        m_currentRecord->text.assign(data, static_cast<size_t>(length));
        m_currentRecord = nullptr;
    }
}

bool LdapXml::parse(const std::string& reply) {
    m_currentRecord = nullptr;
    m_currentProgram.clear();
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser)
        return false;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &StartElement, &EndElement);
    XML_SetCharacterDataHandler(parser, &CharacterData);
    // The text alone: a terminating zero byte inside the parsed length is an
    // invalid token to Expat.
    bool ok = reply.size() <= static_cast<size_t>(INT_MAX) &&
              XML_Parse(parser, reply.data(), static_cast<int>(reply.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    m_currentRecord = nullptr;
    if (ok)
        extractResult();
    return ok;
}

} // namespace Versioning

LdapSimpleParser::LdapSimpleParser(const std::string& productName) : m_productName(productName) {}

LdapSimpleParser::~LdapSimpleParser() = default;

void LdapSimpleParser::prepareRecords() {
    m_records.clear();
    Versioning::Record ornh;
    ornh.setField(0, "Ornh");
    ornh.setField(1, "Win");
    ornh.setField(3, "1");
    Versioning::Record product;
    product.setField(0, m_productName);
    product.setField(1, "Win");
    product.setField(3, "1");
    m_records.push_back(ornh);
    m_records.push_back(product);
}

void LdapSimpleParser::extractResult() {
    if (m_records.size() >= 2)
        m_url = m_records[1].text;
}

} // namespace Corvana
