#pragma once

// The texts a view shows or names to a reader, for tests that check a view follows the chosen language: the
// tooltips, accessible names and descriptions of every shown widget, the texts of labels and buttons, the
// placeholders of fields, and the rows of lists as a reader hears them. Widgets that hold what users and servers
// wrote (named by object name) give only their tooltips and names.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <QWidget>

namespace interfacetexts {

inline QStringList of(QWidget* root, const QStringList& content = {})
{
    QStringList texts;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        if (!widget->isVisibleTo(root) && widget != root)
            continue;
        texts << widget->toolTip() << widget->accessibleName();
        if (content.contains(widget->objectName()))
            continue;
        texts << widget->accessibleDescription();
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts << label->text();
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts << button->text();
        else if (auto* field = qobject_cast<QPlainTextEdit*>(widget))
            texts << field->placeholderText();
        else if (auto* line = qobject_cast<QLineEdit*>(widget))
            texts << line->placeholderText();
        else if (auto* list = qobject_cast<QAbstractItemView*>(widget); list && list->model()) {
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                const QModelIndex index = list->model()->index(row, 0, list->rootIndex());
                texts << index.data(Qt::AccessibleTextRole).toString()
                      << index.data(Qt::AccessibleDescriptionRole).toString();
            }
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The texts that still hold a Latin letter once the names every language keeps (`kept`: the product, a protocol,
// what the test itself wrote) and rich-text tags (a tooltip's <p>, a coloured <span style=...>) are taken out: in a view shown in Russian,
// English left behind.
inline QStringList latinLeft(const QStringList& texts, const QRegularExpression& kept)
{
    static const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    static const QRegularExpression tag(QStringLiteral("</?[A-Za-z]+[^<>]*>"));
    QStringList left;
    for (QString text : texts) {
        const QString whole = text;
        text.remove(tag);
        text.remove(kept);
        if (text.contains(latin))
            left << whole;
    }
    return left;
}

} // namespace interfacetexts
