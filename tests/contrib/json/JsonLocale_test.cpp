// Numbers are read and written the same whatever the process's locale is.
// The test makes a German locale of its own (decimal comma) with localedef
// into a temporary folder and runs under it.

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "json/elements.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/TemporaryFolder.h"

namespace {

class GermanLocale {
public:
    GermanLocale() : m_folder("json-locale") {
        std::string command = "localedef -i de_DE -f UTF-8 '" + m_folder.path() +
                              "/de_DE.UTF-8' >/dev/null 2>&1";
        m_built = std::system(command.c_str()) == 0;
        const char* previous = std::getenv("LOCPATH");
        m_hadPath = previous != nullptr;
        if (m_hadPath)
            m_previousPath = previous;
        setenv("LOCPATH", m_folder.path().c_str(), 1);
        m_active = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~GermanLocale() {
        std::setlocale(LC_ALL, "C");
        if (m_hadPath)
            setenv("LOCPATH", m_previousPath.c_str(), 1);
        else
            unsetenv("LOCPATH");
    }
    bool built() const { return m_built; }
    bool active() const { return m_active; }

private:
    Vestrane::Test::TemporaryFolder m_folder;
    bool m_built = false;
    bool m_active = false;
    bool m_hadPath = false;
    std::string m_previousPath;
};

TEST(JsonLocale, NumbersIgnoreTheDecimalComma) {
    GermanLocale german;
    ASSERT_TRUE(german.built()) << "localedef could not build de_DE.UTF-8";
    ASSERT_TRUE(german.active());
    // The locale is really in force: the C library writes a decimal comma.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", 12.5);
    ASSERT_STREQ("12,5", buffer);
    ASSERT_EQ(12.0, std::strtod("12.5", nullptr));

    json::Object object;
    json::Reader::Read(object, "{\"p\":12.5, \"e\":-2.5e-1, \"big\":1e999}");
    const json::Object& constant = object;
    EXPECT_EQ(12.5, constant["p"].CastTo<json::Number>().Value());
    EXPECT_EQ(-0.25, constant["e"].CastTo<json::Number>().Value());
    EXPECT_EQ(HUGE_VAL, constant["big"].CastTo<json::Number>().Value());

    json::Object numbers;
    numbers["one"].ConvertTo<json::Number>() = 1.0;
    numbers["half"].ConvertTo<json::Number>() = 0.5;
    std::string out;
    json::Writer::Write(numbers, out);
    EXPECT_EQ("{\n\t\"one\" : 1.000000,\n\t\"half\" : 0.500000\n}", out);
}

} // namespace
