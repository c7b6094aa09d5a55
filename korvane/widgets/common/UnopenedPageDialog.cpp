/*
 * Fills a confirmation dialog with a title and the address, then returns without waiting for the
 * answer. That arrives through ConfirmDialog::answered: true puts the address on the clipboard and
 * posts a short notice over the window, false changes nothing. What the handler needs is captured
 * by value, since the function's locals are gone by then.
 */
#include "widgets/common/UnopenedPageDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/SnackBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

namespace korvane {

void showUnopenedPage(QWidget* context, const QUrl& address, const QString& whatToDo)
{
    const AppLocalizations& l = AppLocalizations::of(context);
    QWidget* window = context->window();
    // The field and the clipboard share this one encoded form, in which a space, for example,
    // reads %20.
    const QString text = address.toString(QUrl::FullyEncoded);
    auto* dialog = new ConfirmDialog(window, whatToDo, l.copy(), false, l.close());
    dialog->setObjectName(QStringLiteral("unopened-page"));
    QDialog* card = dialog->card();
    card->setAccessibleName(l.browserDidNotOpen());
    auto* title = new QLabel(l.browserDidNotOpen(), card);
    title->setObjectName(QStringLiteral("unopened-page-title"));
    title->setProperty("role", QStringLiteral("heading"));
    title->setAlignment(Qt::AlignCenter);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    dialog->insertContent(title, true);
    auto* field = new QLineEdit(text, card);
    field->setObjectName(QStringLiteral("unopened-page-address"));
    field->setReadOnly(true);
    field->setAccessibleName(l.pageAddress());
    field->setMinimumWidth(360);
    dialog->insertContent(field, false);
    // The focus starts in the address, selected whole from its end back to its start, so that the field shows
    // where it begins: Ctrl+C copies it as the button does.
    field->setSelection(int(text.size()), -int(text.size()));
    field->setFocus(Qt::OtherFocusReason);
    const QPointer<QWidget> where(window);
    // Looked up now, so the handler needs neither the context widget nor its localizations later.
    const QString copied = l.copied();
    // With the window as context object, the connection ends when the window is destroyed.
    QObject::connect(dialog, &ConfirmDialog::answered, window, [where, text, copied](bool copy) {
        if (!copy)
            return;
        QGuiApplication::clipboard()->setText(text);
        if (where)
            showSnack(where, copied);
    });
}

} // namespace korvane
