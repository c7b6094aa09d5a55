/*
 * Finds font files by family name and turns a laid-out sample plus the font's tables into the
 * geometry of one terminal cell. resolve() supplies the bytes, which measureCellMetrics() uses
 * only for the table values; the sample itself is laid out by family name through QFont.
 * cellMetricsFrom() then combines both, field by field, so a font that lacks one value still uses
 * its others.
 */
#include "TerminalFonts.h"

#include "TextLayoutSupport.h"
#include "foundation/TerminalTheme.h"

#include <QFile>

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <memory>

namespace vardel {

FontDataResolver::FontDataResolver(QString assetRoot)
    : _assetRoot(std::move(assetRoot))
{
    // The prefixes are appended directly, so "res" must become "res/". An empty root is left
    // empty, which makes the paths relative to the working directory.
    if (!_assetRoot.isEmpty() && !_assetRoot.endsWith(QLatin1Char('/')))
        _assetRoot.append(QLatin1Char('/'));
}

// "My Mono" gives MyMono-Regular.ttf, MyMono-Regular.otf, MyMono.ttf, MyMono.otf, My
// Mono-Regular.ttf and My Mono.ttf. For a name without spaces the last two repeat earlier ones.
QStringList FontDataResolver::candidates(const QString& family)
{
    QString compact = family;
    compact.remove(QLatin1Char(' '));
    return {
        compact + QStringLiteral("-Regular.ttf"), compact + QStringLiteral("-Regular.otf"),
        compact + QStringLiteral(".ttf"),         compact + QStringLiteral(".otf"),
        family + QStringLiteral("-Regular.ttf"),  family + QStringLiteral(".ttf"),
    };
}

QStringList FontDataResolver::assetPrefixes()
{
    return {QStringLiteral("assets/fonts/"), QStringLiteral("fonts/"), QStringLiteral("assets/"), QString()};
}

std::optional<QByteArray> FontDataResolver::resolve(const QString& family)
{
    if (const auto it = _cache.constFind(family); it != _cache.constEnd())
        return *it;
    std::optional<QByteArray> found = _tryAssetBundle(family);
    if (!found)
        found = trySystemFonts(family);
    // A failure is stored too, so the 24 asset paths and the fontconfig match are tried once per
    // family.
    _cache.insert(family, found);
    return found;
}

std::optional<QByteArray> FontDataResolver::_tryAssetBundle(const QString& family) const
{
    const QStringList names = candidates(family);
    // The prefix is the outer loop, so any candidate name under an earlier prefix beats a
    // better-ranked name under a later one.
    for (const QString& prefix : assetPrefixes()) {
        for (const QString& name : names) {
            QFile file(_assetRoot + prefix + name);
            if (!file.open(QIODevice::ReadOnly))
                continue; // a missing or unreadable asset is not reported; the next path is tried
            QByteArray bytes = file.readAll();
            if (file.error() == QFileDevice::NoError)
                return bytes;
        }
    }
    return std::nullopt;
}

namespace {
// fontconfig compares family names ignoring blanks and letter case; so does this check of its answer.
bool sameFamilyName(QString a, QString b)
{
    a.remove(QLatin1Char(' '));
    b.remove(QLatin1Char(' '));
    return a.compare(b, Qt::CaseInsensitive) == 0;
}
} // namespace

std::optional<QByteArray> FontDataResolver::trySystemFonts(const QString& family)
{
    if (family.trimmed().isEmpty() || !FcInit())
        return std::nullopt;
    struct PatternFree {
        void operator()(FcPattern* p) const { FcPatternDestroy(p); }
    };
    using Pattern = std::unique_ptr<FcPattern, PatternFree>;

    const QByteArray name = family.toUtf8();
    Pattern pattern(FcPatternCreate());
    if (!pattern)
        return std::nullopt;
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern.get(), FC_SLANT, FC_SLANT_ROMAN);
    // Both substitutions must run before FcFontMatch: the first applies the configuration's rules,
    // the second fills in properties still unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    Pattern match(FcFontMatch(nullptr, pattern.get(), &result));
    if (!match || result != FcResultMatch)
        return std::nullopt;

    // fontconfig always answers with some font; only a face of the family asked for counts.
    bool sameFamily = false;
    FcChar8* matchedFamily = nullptr;
    // A face can carry several family names, so each is compared until the index runs out. A
    // generic name such as "monospace" normally matches a face with another name and thus gives
    // none.
    for (int i = 0; FcPatternGetString(match.get(), FC_FAMILY, i, &matchedFamily) == FcResultMatch; ++i) {
        if (sameFamilyName(QString::fromUtf8(reinterpret_cast<const char*>(matchedFamily)), family)) {
            sameFamily = true;
            break;
        }
    }
    // The string belongs to the match pattern, so it may be used only while match is alive.
    FcChar8* path = nullptr;
    if (!sameFamily || FcPatternGetString(match.get(), FC_FILE, 0, &path) != FcResultMatch || !path)
        return std::nullopt;

    QFile file(QString::fromUtf8(reinterpret_cast<const char*>(path)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

const QStringList& measureFallbackFamilies()
{
    return defaultFontFamilyFallback();
}

SampleTextMeasurement measureSampleText(const QString& fontFamily, double fontSize)
{
    const QFont font = makePixelFont(fontFamily, fontSize, 400, false, measureFallbackFamilies());
    const LaidOutText m(QStringLiteral("M"), font);
    const LaidOutText sample(QStringLiteral("Mgj"), font);
    return {m.maxIntrinsicWidth(), sample.height(), sample.alphabeticBaseline()};
}

CellMetrics cellMetricsFrom(const SampleTextMeasurement& sample, const std::optional<FontTableMetrics>& table, double r,
                            double s)
{
    const double w = sample.mWidth;
    const double H = sample.sampleHeight;
    const double A = sample.sampleBaseline;

    CellMetrics m;
    // Width and height are rounded up to whole device pixels and converted back: a width of 8.43
    // at ratio 1.25 is 10.54 device pixels, so 11, giving 8.8. The ratio must be above zero.
    m.cellWidth = std::ceil(w * r) / r;
    m.cellHeight = std::ceil(H * r) / r;
    // The height gained by rounding is split evenly above and below the text. At ratio 1, H = 18.6
    // and A = 14.5 give a cell height of 19 and a baseline of 14.7, rounded to 15.
    m.baseline = std::round(((m.cellHeight - H) / 2 + A) * r) / r;

    // Pixels per font unit: at size 16 with 1000 units per em, a thickness of 50 becomes 0.8. The
    // division relies on a parsed table never having unitsPerEm 0.
    const double k = table ? s / table->unitsPerEm : 0;
    auto scaled = [&](const std::optional<int> FontTableMetrics::*field) -> std::optional<double> {
        if (!table || !((*table).*field))
            return std::nullopt;
        return *((*table).*field) * k;
    };

    // Each fallback builds on the value before it. Without a table, A = 16 gives a cap height of
    // 12, an x-height of 9 and an underline of 1.35, rounded up to 2.
    const double capHeight = scaled(&FontTableMetrics::capHeight).value_or(0.75 * A);
    const double xHeight = scaled(&FontTableMetrics::xHeight).value_or(0.75 * capHeight);
    const double U = std::max(1.0, std::ceil(scaled(&FontTableMetrics::underlineThickness).value_or(0.15 * xHeight)));
    m.underlineThickness = U;
    const auto underlinePosition = scaled(&FontTableMetrics::underlinePosition);
    // Font positions count upwards from the baseline and cell positions downwards, hence the
    // subtraction: baseline 15 and position -1.6 give 16.6, so 17. The upper limit keeps the whole
    // line inside the cell.
    m.underlinePosition =
        std::min(std::round(underlinePosition ? m.baseline - *underlinePosition : m.baseline + U), m.cellHeight - U);
    const double S = std::max(1.0, std::ceil(scaled(&FontTableMetrics::strikeoutSize).value_or(U)));
    m.strikethroughThickness = S;
    const auto strikeoutPosition = scaled(&FontTableMetrics::strikeoutPosition);
    // Without a table position the line is centred at half the x-height: baseline 15, x-height 9
    // and thickness 1 give 10, so it spans 10 to 11 around 10.5.
    m.strikethroughPosition =
        std::round(strikeoutPosition ? m.baseline - *strikeoutPosition : m.baseline - (xHeight + S) / 2);
    return m;
}

CellMetrics measureCellMetrics(const std::optional<QByteArray>& fontData, const QString& fontFamily,
                               double devicePixelRatio, double fontSize)
{
    std::optional<FontTableMetrics> table;
    if (fontData) {
        table = parseFontTableMetrics(reinterpret_cast<const std::uint8_t*>(fontData->constData()),
                                      static_cast<std::size_t>(fontData->size()));
    }
    return cellMetricsFrom(measureSampleText(fontFamily, fontSize), table, devicePixelRatio, fontSize);
}

} // namespace vardel
