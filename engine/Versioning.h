#pragma once
// The version query's XML: the request document of version records and the
// reading of the answer, whose record for the product carries the URL of the
// product's install data as its text.
//
//     <version program="P"><record program="Ornh" component="Win" version="1" />
//     <record program="P" component="Win" version="1" /></version>
//
// (one line, no escaping of the product name). Answers are read with Expat;
// a record of the answer fills the request record with the same program and
// component, its text being the record's first character chunk.

#include <string>
#include <vector>

namespace Corvana {
namespace Versioning {

// One version record: fields by index (0 program, 1 component, 2 not used,
// 3 version) and the record element's text.
struct Record {
    std::vector<std::string> fields;
    std::string text;

    // Grows the fields to index + 1 entries first.
    void setField(size_t index, const std::string& value);
    // The field, or "" when there are not that many.
    std::string field(size_t index) const;
};

class IFormatter {
public:
    virtual ~IFormatter();
    virtual void write(std::string& out) = 0;
};

class IParser {
public:
    virtual ~IParser();
    virtual bool parse(const std::string& reply) = 0;
};

class LdapXml : public IFormatter, public IParser {
public:
    ~LdapXml() override;

    // The request document (prepareRecords first).
    void write(std::string& out) override;
    // Reads an answer with Expat; true when Expat read it whole, and then
    // extractResult has run.
    bool parse(const std::string& reply) override;

    virtual void prepareRecords() = 0;
    virtual void extractResult() = 0;
    virtual std::string productName() const = 0;

    static std::string program(const Record& record) { return record.field(0); }
    static std::string component(const Record& record) { return record.field(1); }
    static std::string version(const Record& record) { return record.field(3); }

    const std::vector<Record>& records() const { return m_records; }

    // Expat's handlers.
    void onStartElement(const char* name, const char** attributes);
    void onEndElement(const char* name);
    void onCharacterData(const char* data, int length);

protected:
    std::vector<Record> m_records;
    std::string m_currentProgram;
    Record* m_currentRecord = nullptr;
};

} // namespace Versioning

// The product's query: records for "Ornh" and the product; the result is the
// product record's text.
class LdapSimpleParser : public Versioning::LdapXml {
public:
    explicit LdapSimpleParser(const std::string& productName);
    ~LdapSimpleParser() override;

    void prepareRecords() override;
    void extractResult() override;
    std::string productName() const override { return m_productName; }

    const std::string& url() const { return m_url; }

private:
    std::string m_productName;
    std::string m_url;
};

} // namespace Corvana
