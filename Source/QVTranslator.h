#pragma once
// The translator of the interface and slideshow texts: the standard lookup,
// plus texts whose disambiguation is "allcaps" come back upper-cased (their
// source text when untranslated, so such a lookup never comes back empty).

#include <QTranslator>

class QVTranslator : public QTranslator {
    Q_OBJECT

public:
    explicit QVTranslator(QObject* parent = nullptr);

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
};
