/*
 * Builds one checkable button per palette colour and reports a click as chosen, carrying that
 * button's colour. Each button keeps its colour in a property, which setCurrent reads back to
 * decide what is checked. Because setCurrent sets the state of every button, calling it after a
 * choice leaves just the matching swatch checked.
 */
#include "widgets/common/SwatchRow.h"

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "utils/ColorUtils.h"
#include "widgets/common/ButtonAccess.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace korvane {

SwatchRow::SwatchRow(QWidget* parent)
    : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const QString& color : colorPalette()) {
        auto* swatch = new QPushButton(this);
        swatch->setObjectName(QStringLiteral("swatch-") + color.mid(1));
        swatch->setFixedSize(28, 28);
        swatch->setCheckable(true);
        toggleByClick(swatch); // a reader's Toggle chooses the colour as a click does
        swatch->setAccessibleName(localizationsOrEnglish(parent).color() + u' ' + color);
        swatch->setToolTip(color);
        swatch->setProperty("swatchColor", color);
        swatch->setProperty("role", QStringLiteral("swatch")); // the chosen one ringed in white
        swatch->setStyleSheet(
            QStringLiteral("QPushButton { background:%1; border-radius:14px; padding:0; }").arg(color));
        // clicked is not emitted by setChecked, so setCurrent can update the row without setting
        // off chosen.
        connect(swatch, &QPushButton::clicked, this, [this, color] { emit chosen(color); });
        row->addWidget(swatch);
        _buttons.append(swatch);
    }
    row->addStretch(1);
    setCurrent(QString());
}

void SwatchRow::setCurrent(const QString& current)
{
    for (QPushButton* swatch : _buttons) {
        const QString color = swatch->property("swatchColor").toString();
        // Case is ignored, so "#AB12CD" matches "#ab12cd"; a colour outside the palette leaves
        // every swatch unchecked.
        const bool on = color.compare(current, Qt::CaseInsensitive) == 0;
        swatch->setChecked(on);
    }
}

} // namespace korvane
