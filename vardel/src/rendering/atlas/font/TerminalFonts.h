#pragma once

#include "FontTableMetrics.h"
#include "foundation/CellMetrics.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vardel {

// Finds the file of a font family and keeps the result per family. The application's assets are
// searched first (candidate file names under a few prefixes), then the system's fonts through
// fontconfig. A family is cached under its exact name (spaces and letter case count); a family that was
// not found stays not found for the life of the resolver, even if its file is installed later.
//
// One resolver lives for the process (the composition root owns it); tests build their own. UI thread only.
class FontDataResolver {
public:
    // assetRoot: the folder (or Qt resource root) under which the asset prefixes are searched.
    explicit FontDataResolver(QString assetRoot = QStringLiteral(":/"));

    // The bytes of a font file for the family, or none. Synchronous: assets are Qt resources or files,
    // and the system search is one fontconfig match.
    std::optional<QByteArray> resolve(const QString& family);

    // The candidate file names of a family, in the order they are tried.
    static QStringList candidates(const QString& family);

    // The asset prefixes, in the order they are tried.
    static QStringList assetPrefixes();

    // The regular face of exactly this family among the system's fonts (fontconfig), or none when
    // fontconfig would only substitute another family for it.
    static std::optional<QByteArray> trySystemFonts(const QString& family);

private:
    std::optional<QByteArray> _tryAssetBundle(const QString& family) const;

    QString _assetRoot;
    QHash<QString, std::optional<QByteArray>> _cache;
};

// The families laid out behind the primary one when measuring.
const QStringList& measureFallbackFamilies();

// What the text layout says about the sample texts: w is the width of "M", and H and A the height and
// baseline distance of "Mgj".
struct SampleTextMeasurement {
    double mWidth = 0;
    double sampleHeight = 0;
    double sampleBaseline = 0;
};

// Lays out the sample texts in the family at the font size.
SampleTextMeasurement measureSampleText(const QString& fontFamily, double fontSize);

// The cell geometry from the sample measurement and the font's table metrics (or none: fixed proportions
// of the laid-out text are used instead).
CellMetrics cellMetricsFrom(const SampleTextMeasurement& sample, const std::optional<FontTableMetrics>& table,
                            double devicePixelRatio, double fontSize);

// Measures one cell. fontData may be none (resolve found nothing); malformed data is treated as none.
// Always produces metrics.
CellMetrics measureCellMetrics(const std::optional<QByteArray>& fontData, const QString& fontFamily,
                               double devicePixelRatio, double fontSize);

} // namespace vardel
