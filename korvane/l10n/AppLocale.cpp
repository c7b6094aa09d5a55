/*
 * Decides which language the interface uses and writes dates to suit a locale. The candidates come
 * either from the saved setting, mapped by localeFromApplicationLanguage(), or from the system's
 * tags, parsed by AppLocale::fromTag(). resolveInterfaceLocale() takes one of these two sources,
 * never a mix, and has resolveLocale() match it against the supported locales. Matching compares
 * the codes exactly, so it relies on the letter case that fromTag() normalises.
 */
#include "l10n/AppLocale.h"

#include "l10n/generated/AppLocalizations.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace korvane {

QString AppLocale::toString() const
{
    QString text = languageCode;
    if (!scriptCode.isEmpty())
        text += u'_' + scriptCode;
    if (!countryCode.isEmpty())
        text += u'_' + countryCode;
    return text;
}

namespace {

bool allLetters(QStringView s)
{
    // Only ASCII letters pass, unlike with QChar::isLetter(). An empty text passes too, so the
    // callers test the size as well.
    for (QChar c : s) {
        if (!(c >= u'a' && c <= u'z') && !(c >= u'A' && c <= u'Z'))
            return false;
    }
    return true;
}

bool allDigits(QStringView s)
{
    for (QChar c : s) {
        if (!(c >= u'0' && c <= u'9'))
            return false;
    }
    return true;
}

} // namespace

std::optional<AppLocale> AppLocale::fromTag(QStringView tag)
{
    // POSIX form: language[_territory][.codeset][@modifier]; the codeset and modifier say nothing here.
    qsizetype cut = tag.size();
    // The earlier of the two marks wins: "ca_ES.UTF-8@valencia" is cut at 5, which leaves "ca_ES".
    for (QChar stop : {u'.', u'@'}) {
        const qsizetype at = tag.indexOf(stop);
        if (at >= 0 && at < cut)
            cut = at;
    }
    tag = tag.left(cut).trimmed();

    AppLocale locale;
    int index = 0;
    QList<QStringView> parts;
    qsizetype start = 0;
    // The loop runs one step past the last character so that the final part is stored too. An
    // empty tag yields one empty part, which the language test below refuses.
    for (qsizetype i = 0; i <= tag.size(); ++i) {
        if (i == tag.size() || tag[i] == u'-' || tag[i] == u'_') {
            parts.append(tag.mid(start, i - start));
            start = i + 1;
        }
    }
    for (QStringView part : parts) {
        if (index == 0) {
            if (part.size() < 2 || part.size() > 3 || !allLetters(part))
                return std::nullopt;
            locale.languageCode = part.toString().toLower();
        } else if (part.isEmpty()) {
            // A doubled or trailing separator, as in "en--US" or "en_", makes the whole tag
            // malformed.
            return std::nullopt;
        } else if (index == 1 && part.size() == 4 && allLetters(part)) {
            // A script counts only directly after the language; "zh-HANS" is stored as "Hans" so
            // that it equals the supported locale's code.
            locale.scriptCode = part.left(1).toString().toUpper() + part.mid(1).toString().toLower();
        } else if (locale.countryCode.isEmpty() && part.size() == 2 && allLetters(part)) {
            locale.countryCode = part.toString().toUpper();
        } else if (locale.countryCode.isEmpty() && part.size() == 3 && allDigits(part)) {
            locale.countryCode = part.toString();
        } else {
            break; // variants and extensions ("-u-ca-...") play no part in choosing a language
        }
        ++index;
    }
    if (locale.languageCode.isEmpty())
        return std::nullopt;
    return locale;
}

std::optional<AppLocale> localeFromApplicationLanguage(const QString& setting)
{
    static const QHash<QString, AppLocale> locales{
        {QStringLiteral("english"), {QStringLiteral("en"), {}, {}}},
        {QStringLiteral("spanish"), {QStringLiteral("es"), {}, {}}},
        {QStringLiteral("french"), {QStringLiteral("fr"), {}, {}}},
        {QStringLiteral("german"), {QStringLiteral("de"), {}, {}}},
        {QStringLiteral("russian"), {QStringLiteral("ru"), {}, {}}},
        {QStringLiteral("uzbek"), {QStringLiteral("uz"), {}, {}}},
        {QStringLiteral("turkish"), {QStringLiteral("tr"), {}, {}}},
        {QStringLiteral("chinese-simplified"), {QStringLiteral("zh"), QStringLiteral("Hans"), {}}},
    };
    const auto found = locales.constFind(setting);
    if (found == locales.constEnd())
        return std::nullopt;
    return *found;
}

// Tries each preferred locale in order for a full match, then language with script, then language
// with country. Weaker matches, by language alone or by country alone, are only remembered and
// serve when nothing closer turns up in time.
AppLocale resolveLocale(const QList<AppLocale>& preferred, const QList<AppLocale>& supported)
{
    // The fallbacks below call first(), which needs a list with at least one entry.
    if (supported.isEmpty())
        throw std::invalid_argument("resolveLocale: no supported locales");
    if (preferred.isEmpty())
        return supported.first();

    // Five indexes over the supported locales; the first supported locale wins each key.
    QHash<QString, AppLocale> byAll, byLanguageScript, byLanguageCountry, byLanguage, byCountry;
    for (const AppLocale& s : supported) {
        // The separators stay even when a part is empty ("en" gives "en__"), and the lookups below
        // build their keys the same way.
        const QString all = s.languageCode + u'_' + s.scriptCode + u'_' + s.countryCode;
        if (!byAll.contains(all))
            byAll.insert(all, s);
        const QString ls = s.languageCode + u'_' + s.scriptCode;
        if (!byLanguageScript.contains(ls))
            byLanguageScript.insert(ls, s);
        const QString lc = s.languageCode + u'_' + s.countryCode;
        if (!byLanguageCountry.contains(lc))
            byLanguageCountry.insert(lc, s);
        if (!byLanguage.contains(s.languageCode))
            byLanguage.insert(s.languageCode, s);
        // Locales without a country share the empty key here; the lookup below skips preferred
        // locales without a country, so they cannot match it.
        if (!byCountry.contains(s.countryCode))
            byCountry.insert(s.countryCode, s);
    }

    std::optional<AppLocale> languageMatch;
    std::optional<AppLocale> countryMatch;
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        const AppLocale& p = preferred[i];
        // Returning the preferred locale itself is enough, as a supported one equals it in all
        // three parts.
        if (byAll.contains(p.languageCode + u'_' + p.scriptCode + u'_' + p.countryCode))
            return p;
        if (!p.scriptCode.isEmpty()) {
            const auto found = byLanguageScript.constFind(p.languageCode + u'_' + p.scriptCode);
            if (found != byLanguageScript.constEnd())
                return *found;
        }
        if (!p.countryCode.isEmpty()) {
            const auto found = byLanguageCountry.constFind(p.languageCode + u'_' + p.countryCode);
            if (found != byLanguageCountry.constEnd())
                return *found;
        }
        // A language match from the previous entry has waited one round for a closer one. With
        // "en" and "zh_Hans" supported and "zh_CN", "zh_Hans_CN" preferred, the first entry
        // matches by language only and the second then matches by script above.
        if (languageMatch)
            return *languageMatch;
        const auto language = byLanguage.constFind(p.languageCode);
        if (language != byLanguage.constEnd()) {
            languageMatch = *language;
            // Waiting pays for the first entry only if the next shares its language. With "de" and
            // "en_US" supported, "de_AT" followed by "en_US" returns "de" here; another round
            // would let the exact "en_US" win over the user's first choice.
            const bool nextHasSameLanguage =
                i + 1 < preferred.size() && preferred[i + 1].languageCode == p.languageCode;
            if (i == 0 && !nextHasSameLanguage)
                return *languageMatch;
        }
        // The first country match is kept, and it is used only if no preferred language is
        // supported at all.
        if (!countryMatch && !p.countryCode.isEmpty()) {
            const auto country = byCountry.constFind(p.countryCode);
            if (country != byCountry.constEnd())
                countryMatch = *country;
        }
    }
    if (languageMatch)
        return *languageMatch;
    if (countryMatch)
        return *countryMatch;
    return supported.first();
}

QList<AppLocale> systemPreferredLocales()
{
    QList<AppLocale> locales;
    const QStringList languages = QLocale::system().uiLanguages();
    for (const QString& tag : languages) {
        // Tags that name no language, such as "C", are dropped, so the list can end up empty;
        // resolveLocale() then returns its first supported locale.
        if (auto locale = AppLocale::fromTag(tag))
            locales.append(*locale);
    }
    return locales;
}

AppLocale resolveInterfaceLocale(const std::optional<AppLocale>& chosen, const QList<AppLocale>& systemPreferred)
{
    // English first: the resolution falls back to the first supported locale, and when no preferred language
    // is carried (a C or POSIX system locale, Italian only) the texts show in the language they are written
    // in. Every language is supported once, so the order changes nothing else.
    QList<AppLocale> supported = AppLocalizations::supportedLocales();
    const auto english = std::find_if(supported.begin(), supported.end(),
                                      [](const AppLocale& l) { return l.languageCode == QStringLiteral("en"); });
    // Moves English to the front and keeps the others in order: de, en, es becomes en, de, es.
    if (english != supported.end())
        std::rotate(supported.begin(), english, english + 1);
    // A chosen locale is the only candidate, so if it has no match the result is the fallback, not
    // one of the system's languages.
    return resolveLocale(chosen ? QList<AppLocale>{*chosen} : systemPreferred, supported);
}

UnsupportedLocaleError::UnsupportedLocaleError(const AppLocale& locale)
    : std::runtime_error("AppLocalizations.delegate failed to load unsupported locale \"" +
                         locale.toString().toStdString() +
                         "\". This is a fault of the step that generates the localized texts: please report it "
                         "with a sample that reproduces it and the generator configuration that was used.")
    , _locale(locale)
{}

QString numericDate(const QDate& day, const AppLocale& locale)
{
    // The locale's short form, whose two-digit year would read ambiguously beside a full one elsewhere.
    const QLocale qt(locale.toString());
    // The pattern takes a whole run of "y", so "M/d/yy" becomes "M/d/yyyy" and a year already
    // written "yyyy" stays as it is.
    QString format = qt.dateFormat(QLocale::ShortFormat);
    static const QRegularExpression year(QStringLiteral("y+"));
    format.replace(year, QStringLiteral("yyyy"));
    return qt.toString(day, format);
}

} // namespace korvane
