/*
 * Ties one set of texts to a QObject subtree. A scope is a direct child of its owner, and
 * nearest() climbs from a view until it meets an object with such a child; both text lookups build
 * on that and differ only when no scope is found.
 */
#include "l10n/LocalizationScope.h"

#include "l10n/generated/AppLocalizations.h"

#include <QCoreApplication>
#include <QEvent>

#include <stdexcept>

namespace korvane {

LocalizationScope::LocalizationScope(const AppLocale& resolved, QObject* owner)
    : QObject(owner)
    , _locale(resolved)
    , _texts(AppLocalizations::delegate.load(resolved))
{}

// Defined here, where AppLocalizations is complete, as the unique_ptr needs that to delete the
// texts.
LocalizationScope::~LocalizationScope() = default;

void LocalizationScope::setLocale(const AppLocale& resolved)
{
    if (resolved == _locale)
        return;
    // The assignment destroys the old texts, so references taken from localizations() earlier
    // dangle from here on.
    _texts = AppLocalizations::delegate.load(resolved); // throws before anything changes
    _locale = resolved;
    emit localeChanged();
    // Every widget below the owner, windows of its own (dialogs, popups) included, hears of it as Qt tells of a
    // new translation: views read their texts again.
    if (parent() && parent()->isWidgetType()) {
        QEvent changed(QEvent::LanguageChange);
        // sendEvent() delivers before it returns, so the event can live on the stack.
        QCoreApplication::sendEvent(parent(), &changed);
    }
}

LocalizationScope* LocalizationScope::nearest(const QObject* object)
{
    for (; object; object = object->parent()) {
        if (auto* scope = object->findChild<LocalizationScope*>(QString(), Qt::FindDirectChildrenOnly))
            return scope;
    }
    return nullptr;
}

const AppLocalizations& AppLocalizations::of(const QObject* view)
{
    if (auto* scope = LocalizationScope::nearest(view))
        return scope->localizations();
    throw std::logic_error("AppLocalizations::of: no LocalizationScope above this object");
}

const AppLocalizations& localizationsOrEnglish(const QObject* view)
{
    if (const LocalizationScope* scope = LocalizationScope::nearest(view))
        return scope->localizations();
    // Made on first use and then kept for later calls.
    static const std::unique_ptr<AppLocalizations> english =
        lookupAppLocalizations(AppLocale{QStringLiteral("en"), {}, {}});
    return *english;
}

} // namespace korvane
