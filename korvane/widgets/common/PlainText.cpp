#include "widgets/common/PlainText.h"

#include <QTextDocument>

namespace korvane {

QString literalButtonText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QString plainToolTip(const QString& text)
{
    // A tooltip is rich text when Qt guesses so; escaped and marked as rich text, the guess cannot go wrong.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace korvane
