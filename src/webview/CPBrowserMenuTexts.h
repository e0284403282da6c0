// Korean texts of the browser's own context menu. Qt's Korean catalogue of the browser lacks
// the menu's entries, so this translator answers for them; it gives nothing for every other
// text, so the catalogues installed before it answer those. Window's thread only.
#pragma once

#include <QTranslator>

class CPBrowserMenuTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    QString translate(const char* context, const char* sourceText,
                      const char* disambiguation = nullptr, int n = -1) const override;
    bool isEmpty() const override { return false; }
};
