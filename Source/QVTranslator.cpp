#include "QVTranslator.h"

#include <cstring>

QVTranslator::QVTranslator(QObject* parent) : QTranslator(parent) {}

QString QVTranslator::translate(const char* context, const char* sourceText, const char* disambiguation,
                                int n) const {
    QString result = QTranslator::translate(context, sourceText, disambiguation, n);
    if (disambiguation != nullptr && std::strcmp(disambiguation, "allcaps") == 0) {
        if (result.isEmpty())
            result = QString::fromUtf8(sourceText);
        result = result.toUpper();
    }
    return result;
}
