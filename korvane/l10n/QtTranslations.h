#pragma once

#include "l10n/AppLocale.h"

#include <QString>
#include <QTranslator>

#include <memory>

namespace korvane {

// Keeps Qt's own texts (standard dialogs and buttons, the context menu of text fields) in the interface
// language: loads Qt's catalogue for the resolved locale and installs it on the running application,
// replacing the one it installed before; the destructor removes it. Needs a QCoreApplication. UI thread.
class QtTranslations {
public:
    // `directory` holds Qt's "qt_<lang>.qm" catalogues; by default Qt's installed translations folder.
    explicit QtTranslations(QString directory = defaultDirectory());
    ~QtTranslations();
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;

    // Installs Qt's translation for `resolved` (Simplified Chinese for "zh"). Returns false, leaving Qt's
    // English texts, when Qt ships no translation for the language (Uzbek) or the folder lacks it.
    bool apply(const AppLocale& resolved);

    // The installed translator, or null.
    const QTranslator* translator() const { return _translator.get(); }

    static QString defaultDirectory();

private:
    void _remove();

    QString _directory;
    std::unique_ptr<QTranslator> _translator;
};

} // namespace korvane
