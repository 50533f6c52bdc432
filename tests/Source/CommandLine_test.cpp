// The command line: switches, values and the locale.

#include <string>

#include <gtest/gtest.h>

#include <QStringList>

#include "CommandLine.h"

namespace {

QStringList Arguments(std::initializer_list<const char*> list) {
    QStringList arguments;
    for (const char* a : list)
        arguments << QString::fromUtf8(a);
    return arguments;
}

TEST(CommandLineOptions, Switches) {
    struct Case {
        const char* name;
        QStringList arguments;
        bool present;
    };
    const Case cases[] = {
        {"restlog", Arguments({"launcher", "--RESTLOG"}), true},
        {"restlog", Arguments({"launcher", "--restlog"}), true},
        {"restlog", Arguments({"launcher", "--restlogging"}), false},
        {"restlog", Arguments({"launcher", "--restlog=1"}), false},
        {"restlog", Arguments({"launcher", "-restlog"}), false},
        {"restlog", Arguments({"launcher", "x--restlog"}), false},
        {"restlog", Arguments({"launcher", "--restlog\n"}), false},
        {"restlog", Arguments({"--restlog"}), true},   // from entry 0 on
        {"install", Arguments({"launcher", "--game=x", "--Install"}), true},
        {"a.b", Arguments({"launcher", "--aXb"}), false},   // the name is matched literally
        {"restlog", Arguments({}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(c.present, CommandLine::hasSwitch(c.name, c.arguments));
    }
}

TEST(CommandLineOptions, SwitchesMatchingAPattern) {
    const QString locale = QStringLiteral("locale=([a-z]{2}_[A-Z]{2})");
    struct Case {
        QStringList arguments;
        bool present;
    };
    const Case cases[] = {
        {Arguments({"launcher", "--locale=fr_FR"}), true},
        {Arguments({"launcher", "--locale=DE_de"}), true},        // any letter case
        {Arguments({"launcher", "--LOCALE=de_de"}), true},
        {Arguments({"launcher", "--locale=de_DE_x"}), true},      // the argument begins with a match
        {Arguments({"launcher", "--locale=de_DE\n"}), true},
        {Arguments({"launcher", "--locale=deDE"}), false},
        {Arguments({"launcher", "x--locale=de_DE"}), false},
        {Arguments({"launcher"}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(c.present, CommandLine::hasSwitchMatching(locale, c.arguments));
    }
    // An alternation in the pattern stays behind the argument's "--".
    EXPECT_FALSE(CommandLine::hasSwitchMatching(QStringLiteral("a|b"), Arguments({"launcher", "x--b"})));
    EXPECT_FALSE(CommandLine::hasSwitchMatching(QStringLiteral("(unclosed"), Arguments({"launcher", "--(unclosed"})));
}

TEST(CommandLineOptions, Values) {
    struct Case {
        const char* name;
        const char* defaultValue;
        QStringList arguments;
        std::string value;
    };
    const Case cases[] = {
        {"gamepath", "", Arguments({"launcher", "--gamePath=/g/Ash\"x"}), "/g/Ash"},
        {"gamepath", "ab\"cd", Arguments({"launcher"}), "ab"},
        {"game", "", Arguments({"launcher", "--game=Ashgrave_enUS"}), "Ashgrave_enUS"},
        {"game", "", Arguments({"launcher", "--GAME=first", "--game=second"}), "first"},
        {"game", "none", Arguments({"launcher", "--gamepath=/x"}), "none"},
        {"game", "none", Arguments({"launcher", "--game"}), "none"},
        {"game", "d", Arguments({"launcher", "--game="}), ""},
        {"scrivelPath", "", Arguments({"launcher", "--scrivelpath=/media/disc\n/second line"}),
         "/media/disc\n/second line"},
        {"gamePath", "", Arguments({"launcher", "--gamePath=/home/\xc3\xa9l\xc3\xa8ve/Ashgrave"}),
         "/home/\xc3\xa9l\xc3\xa8ve/Ashgrave"},
        {"game", "", Arguments({"launcher", "--game=a=b"}), "a=b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(c.value, CommandLine::value(c.name, c.defaultValue, c.arguments));
    }
}

TEST(CommandLineOptions, Locale) {
    struct Case {
        QStringList arguments;
        const char* system;
        const char* locale;
    };
    const Case cases[] = {
        {Arguments({"launcher", "--locale=de_DE"}), "fr_FR", "de_DE"},
        {Arguments({"launcher", "--locale=DE_de"}), "fr_FR", "fr_FR"},
        {Arguments({"launcher", "--locale=de_DE_x"}), "fr_FR", "fr_FR"},
        {Arguments({"launcher", "--LOCALE=de_DE"}), "fr_FR", "fr_FR"},
        {Arguments({"--locale=de_DE", "launcher"}), "fr_FR", "fr_FR"},   // entry 0 is the program
        {Arguments({"launcher", "--locale=xx", "--locale=ko_KR"}), "fr_FR", "ko_KR"},
        {Arguments({"launcher"}), "C", "en_US"},
        {Arguments({"launcher"}), "POSIX", "en_US"},
        {Arguments({"launcher"}), "es_419", "en_US"},
        {Arguments({"launcher"}), "sv_SE", "sv_SE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString() + " / " + c.system);
        EXPECT_EQ(QString::fromLatin1(c.locale),
                  CommandLine::locale(c.arguments, QString::fromLatin1(c.system)));
    }
}

} // namespace
