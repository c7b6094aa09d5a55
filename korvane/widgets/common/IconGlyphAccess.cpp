/*
 * Gives screen readers a readable text for labels that show icon-font characters. A factory
 * registered with Qt is asked when a label's accessible interface is first needed, and answers
 * only for a label holding at least one icon character. The interface it returns reads the label's
 * text anew on each request, so a later change of text is followed.
 */
#include "widgets/common/IconGlyphAccess.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>

namespace korvane {

namespace {

bool isIconGlyph(QChar c)
{
    return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF;
}

class IconLabelAccess : public QAccessibleWidget {
public:
    explicit IconLabelAccess(QLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {}

    QString text(QAccessible::Text t) const override
    {
        auto* label = static_cast<QLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            if (!label->accessibleName().isEmpty())
                return label->accessibleName();
            // An icon 0xE897 followed by " Locked" gives " Locked" once filtered; trimming leaves
            // "Locked".
            return withoutIconGlyphs(label->text()).trimmed();
        case QAccessible::Value:
            return QString();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

// Only labels that show an icon when they are first asked for get this reading; every other label keeps Qt's.
QAccessibleInterface* iconLabelFactory(const QString& className, QObject* object)
{
    auto* label = qobject_cast<QLabel*>(object);
    // Qt asks a factory once for each class name up the inheritance chain; only the object's own
    // class is answered.
    if (!label || className != QLatin1String(object->metaObject()->className()))
        return nullptr;
    const QString text = label->text();
    if (!std::any_of(text.begin(), text.end(), isIconGlyph))
        return nullptr;
    return new IconLabelAccess(label);
}

} // namespace

QString withoutIconGlyphs(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        if (!isIconGlyph(c))
            kept += c;
    }
    return kept;
}

void installIconGlyphAccess()
{
    // A function-local static is initialised once, so repeated calls do not register the factory
    // again.
    static const bool installed = [] {
        QAccessible::installFactory(&iconLabelFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace korvane
