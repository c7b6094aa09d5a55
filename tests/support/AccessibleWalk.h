#pragma once

// What a screen reader meets when it walks a view's accessibility tree (the tree AT-SPI publishes): every control
// it can land on says what it is (a role a reader knows), what it is called (a name of its own, or for a field or
// drop-down the label that names it) and what it does (an action); no name is an icon font's private-use
// character, which a reader spells out as nonsense.

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QStringList>
#include <QWidget>

namespace accessiblewalk {

inline bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::PageTab:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Link:
    case QAccessible::MenuItem:
        return true;
    default:
        return false;
    }
}

// Fields and drop-downs are named by the label that points at them; the rest carry their own name.
inline bool namedByLabel(QAccessible::Role role)
{
    return role == QAccessible::EditableText || role == QAccessible::ComboBox || role == QAccessible::SpinBox ||
        role == QAccessible::Slider;
}

inline bool hasIconGlyph(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF)
            return true;
    }
    return false;
}

inline QString describe(QAccessibleInterface* node)
{
    QString what = QStringLiteral("%1 \"%2\"").arg(int(node->role())).arg(node->text(QAccessible::Name));
    if (QObject* object = node->object()) {
        what += QStringLiteral(" (%1").arg(QString::fromLatin1(object->metaObject()->className()));
        if (!object->objectName().isEmpty())
            what += QStringLiteral(" #") + object->objectName();
        for (QObject* up = object->parent(); up; up = up->parent()) {
            if (!up->objectName().isEmpty()) {
                what += QStringLiteral(" in #") + up->objectName();
                break;
            }
        }
        what += u')';
    }
    return what;
}

inline void walk(QAccessibleInterface* node, QStringList& faults, int& controls, int depth = 0)
{
    if (!node || !node->isValid() || depth > 64)
        return;
    const QAccessible::State state = node->state();
    if (state.invisible)
        return;
    const QAccessible::Role role = node->role();
    const QString name = node->text(QAccessible::Name);
    if (hasIconGlyph(name))
        faults << QStringLiteral("icon glyph in the name: ") + describe(node);
    if (isControl(role)) {
        ++controls;
        if (namedByLabel(role)) {
            // Qt falls back to a drop-down's value as its name, which tells a reader what is chosen, not what
            // for: a field or drop-down is named by its label or by a name of its own.
            const auto* widget = qobject_cast<const QWidget*>(node->object());
            const bool ownName = widget && !widget->accessibleName().trimmed().isEmpty();
            if (!ownName && node->relations(QAccessible::Label).isEmpty())
                faults << QStringLiteral("no label: ") + describe(node);
        } else if (name.trimmed().isEmpty()) {
            faults << QStringLiteral("no name: ") + describe(node);
        }
        // A disabled control offers no action until it is enabled again.
        QAccessibleActionInterface* actions = node->actionInterface();
        const bool acts = actions && !actions->actionNames().isEmpty();
        if (!acts && !state.disabled && role != QAccessible::EditableText && role != QAccessible::MenuItem)
            faults << QStringLiteral("no action: ") + describe(node);
    } else if (state.focusable && !state.disabled) {
        // Something the keyboard lands on that is not a control a reader knows: at least it must be named.
        const bool container = node->childCount() > 0;
        if (!container && name.trimmed().isEmpty() && role != QAccessible::Terminal)
            faults << QStringLiteral("focusable without a name: ") + describe(node);
    }
    for (int i = 0; i < node->childCount(); ++i)
        walk(node->child(i), faults, controls, depth + 1);
}

// The faults of `root` and everything shown inside it, one line each; `controls` counts the controls met.
inline QStringList faults(QWidget* root, int* controls = nullptr)
{
    QStringList found;
    int met = 0;
    walk(QAccessible::queryAccessibleInterface(root), found, met);
    if (controls)
        *controls = met;
    found.removeDuplicates();
    return found;
}

} // namespace accessiblewalk
