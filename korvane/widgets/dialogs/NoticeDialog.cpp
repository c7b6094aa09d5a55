/*
 * Builds a modeless-by-default notice whose one button accepts and closes it; the constructor does
 * all the work and keeps no pointers to the parts.
 */
#include "widgets/dialogs/NoticeDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/DialogKit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

NoticeDialog::NoticeDialog(const QString& title, const QString& text, QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("hosts-notice"));
    applyTheme(this);
    setWindowTitle(title);
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->addWidget(titleLabel(title, this));
    auto* message = new QLabel(text, this);
    // Shown as plain text, so that markup characters in the caller's text appear as typed.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setObjectName(QStringLiteral("hosts-notice-text"));
    column->addWidget(message);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // Without a parent the texts are looked up from the dialog itself, so the lookup has an object
    // either way.
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    auto* close = new QPushButton(t.close(), this);
    close->setAccessibleName(t.close());
    close->setDefault(true);
    buttons->addWidget(close);
    column->addLayout(buttons);
    setFixedWidth(400);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace korvane
