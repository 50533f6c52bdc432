#include "ProductFonts.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QStringList>

#include "ProductSpecific.h"

namespace Corvana {

namespace {

// The family name inside a font resource, or empty: as the product's
// registration found it (the font is not read a second time), else read
// from the resource.
QString familyOf(const BaseProductSpecific* product, const char* resource) {
    const QString registered = product->registeredFontFamily(resource);
    if (!registered.isEmpty())
        return registered;
    QFile file(QString::fromLatin1(resource));
    if (!file.open(QFile::ReadOnly))
        return QString();
    const QRawFont font(file.readAll(), 12);
    return font.isValid() ? font.familyName() : QString();
}

// The first installed family that writes Korean, else `fallback`.
QString koreanFamily(const QString& fallback) {
    const QStringList korean = QFontDatabase().families(QFontDatabase::Korean);
    static const char* const kPreferred[] = {"NanumGothic", "Noto Sans CJK KR", "UnDotum", "Baekmuk Gulim"};
    for (const char* family : kPreferred) {
        if (korean.contains(QLatin1String(family)))
            return QLatin1String(family);
    }
    return korean.isEmpty() ? fallback : korean.first();
}

} // namespace

bool registerProductFonts(BaseProductSpecific* product) {
    if (product == nullptr || !product->registerFonts())
        return false;
    const QString medium = familyOf(product, ":TarnwickVestraneOT-Medium");
    const QString body = familyOf(product, ":Sylfaen");
    if (!medium.isEmpty()) {
        QFont::insertSubstitution(QStringLiteral("Tarnwick Vestrane OT Medium"), medium);
        QFont::insertSubstitution(QStringLiteral("Tarnwick Vestrane OT"), medium);
    }
    if (!body.isEmpty())
        QFont::insertSubstitution(QStringLiteral("Sylfaen"), body);
    QFont::insertSubstitution(QStringLiteral("gulim"), koreanFamily(medium));
    return true;
}

} // namespace Corvana
