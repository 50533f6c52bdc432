#include "JsonReply.h"

#include <cstdio>

#include "json/reader.h"

namespace Corvana {

namespace {

void printReport(const std::string& report) {
    std::fwrite(report.data(), 1, report.size(), stdout);
    std::fflush(stdout);
}

std::string position(const json::Reader::Location& location) {
    return std::to_string(location.line + 1) + "/" + std::to_string(location.column + 1);
}

} // namespace

bool parseJsonReply(const std::string& reply, json::Object& object) {
    try {
        json::Reader::Read(object, reply);
        return true;
    } catch (const json::Reader::ParseException& e) {
        printReport(std::string("Caught json::ParseException: ") + e.what() +
                    ", Line/offset: " + position(e.begin) + "\n\n");
    } catch (const json::Reader::ScanException& e) {
        printReport(std::string("Caught json::ScanException: ") + e.what() +
                    ", Line/offset: " + position(e.location) + "\n\n");
    } catch (const json::Exception& e) {
        printReport(std::string("Caught json::Exception: ") + e.what() + "\n\n");
    }
    return false;
}

} // namespace Corvana
