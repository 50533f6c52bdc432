#pragma once
// The program's command line. Options are matched against whole arguments:
// a switch "--name" in any letter case (nothing may follow the name), a value
// "--name=value" (the name in any letter case, the value read as UTF-8, also
// across line feeds, and cut at its first double quote).
//
// Each function reads QCoreApplication::arguments() (entry 0 is the
// program); the overloads taking `arguments` read that list instead.

#include <string>

#include <QString>
#include <QStringList>

namespace CommandLine {

bool hasSwitch(const std::string& name);
bool hasSwitch(const std::string& name, const QStringList& arguments);
// A switch given by a regular expression: true when some argument is "--"
// followed by text that begins with a match of the pattern, in any letter
// case ("locale=([a-z]{2}_[A-Z]{2})" matches "--locale=DE_de" and
// "--locale=de_DE_x", not "--locale=deDE").
bool hasSwitchMatching(const QString& pattern);
bool hasSwitchMatching(const QString& pattern, const QStringList& arguments);

// The value of the first "--name=" argument, or `defaultValue`; either way
// cut at its first '"'.
std::string value(const std::string& name, const std::string& defaultValue);
std::string value(const std::string& name, const std::string& defaultValue,
                  const QStringList& arguments);

// The first argument after the program that is exactly "--locale=ll_CC"
// (two lower-case letters, '_', two upper-case letters, case-sensitive)
// gives ll_CC; otherwise the system's locale name in that form, "en_US" when
// it has none ("C", "POSIX", ...).
QString locale();
QString locale(const QStringList& arguments, const QString& systemLocaleName);

} // namespace CommandLine
