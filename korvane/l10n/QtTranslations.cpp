/*
 * Swaps Qt's own message catalogue on the running application, keeping a single owned translator
 * that is replaced on success and dropped on failure.
 */
#include "l10n/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace korvane {

QtTranslations::QtTranslations(QString directory)
    : _directory(std::move(directory))
{}

QtTranslations::~QtTranslations()
{
    _remove();
}

QString QtTranslations::defaultDirectory()
{
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
}

bool QtTranslations::apply(const AppLocale& resolved)
{
    // A bare language takes Qt's likely script and country ("zh" is zh_Hans_CN, Qt's "qt_zh_CN").
    const QLocale locale(resolved.toString());
    auto translator = std::make_unique<QTranslator>();
    // QLocale falls back to the C locale for a name it can't parse, so that case is refused before
    // any file lookup.
    if (locale.language() == QLocale::C ||
        !translator->load(locale, QStringLiteral("qt"), QStringLiteral("_"), _directory)) {
        _remove();
        return false;
    }
    // The assignment below destroys the old translator, so it is taken off the application first.
    _remove();
    QCoreApplication::installTranslator(translator.get());
    _translator = std::move(translator);
    return true;
}

void QtTranslations::_remove()
{
    if (_translator) {
        QCoreApplication::removeTranslator(_translator.get());
        _translator.reset();
    }
}

} // namespace korvane
