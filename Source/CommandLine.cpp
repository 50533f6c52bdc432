#include "CommandLine.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>

namespace CommandLine {

namespace {

// The name as it goes into a pattern: at most 259 characters, matched
// literally.
QString patternName(const std::string& name) {
    return QRegularExpression::escape(QString::fromUtf8(name.c_str()).left(259));
}

void cutAtQuote(std::string& text) {
    const std::size_t quote = text.find('"');
    if (quote != std::string::npos)
        text.erase(quote);
}

} // namespace

bool hasSwitch(const std::string& name) {
    return hasSwitch(name, QCoreApplication::arguments());
}

bool hasSwitch(const std::string& name, const QStringList& arguments) {
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QLatin1String("--") + patternName(name)),
        QRegularExpression::CaseInsensitiveOption);
    for (const QString& argument : arguments) {
        if (pattern.match(argument).hasMatch())
            return true;
    }
    return false;
}

bool hasSwitchMatching(const QString& pattern) {
    return hasSwitchMatching(pattern, QCoreApplication::arguments());
}

bool hasSwitchMatching(const QString& pattern, const QStringList& arguments) {
    const QRegularExpression expression(QLatin1String("\\A--(?:") + pattern + QLatin1String(")"),
                                        QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return false;
    for (const QString& argument : arguments) {
        if (expression.match(argument).hasMatch())
            return true;
    }
    return false;
}

std::string value(const std::string& name, const std::string& defaultValue) {
    return value(name, defaultValue, QCoreApplication::arguments());
}

std::string value(const std::string& name, const std::string& defaultValue,
                  const QStringList& arguments) {
    const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QLatin1String("--") + patternName(name) +
                                            QLatin1String("=(.*)")),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    std::string result = defaultValue;
    for (const QString& argument : arguments) {
        const QRegularExpressionMatch match = pattern.match(argument);
        if (match.hasMatch()) {
            const QByteArray bytes = match.captured(1).toUtf8();
            result.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            break;
        }
    }
    cutAtQuote(result);
    return result;
}

QString locale() {
    return locale(QCoreApplication::arguments(), QLocale::system().name());
}

QString locale(const QStringList& arguments, const QString& systemLocaleName) {
    static const QRegularExpression argumentPattern(
        QRegularExpression::anchoredPattern(QLatin1String("--locale=([a-z]{2}_[A-Z]{2})")));
    for (int i = 1; i < arguments.size(); ++i) {
        const QRegularExpressionMatch match = argumentPattern.match(arguments.at(i));
        if (match.hasMatch())
            return QString::fromLatin1(match.captured(1).toLatin1());
    }
    static const QRegularExpression namePattern(
        QRegularExpression::anchoredPattern(QLatin1String("[a-z]{2}_[A-Z]{2}")));
    if (namePattern.match(systemLocaleName).hasMatch())
        return QString::fromLatin1(systemLocaleName.toLatin1());
    return QString::fromLatin1("en_US");
}

} // namespace CommandLine
