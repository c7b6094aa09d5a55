#include "widgets/dialogs/HostKeyDialog.h"

#include <QApplication>

#include "l10n/LocalizationScope.h"
#include "l10n/generated/AppLocalizations.h"
#include "widgets/ThemeStyle.h"

#include <QFontDatabase>
#include <QFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroFuture>

namespace korvane {

QString shownFingerprint(const QString& fingerprint)
{
    return fingerprint.size() > 60 ? fingerprint.left(60) + QStringLiteral("...") : fingerprint;
}

HostKeyDialog::HostKeyDialog(const HostKeyPrompt& prompt, QWidget* parent)
    : QDialog(parent)
{
    setModal(true);
    setFixedWidth(460);
    const AppTheme theme = themeDialogWindow(this);
    auto* layout = new QVBoxLayout(this);
    _buildTexts(prompt, theme, layout);
    _buildKeyBox(prompt, layout);
    auto* question = new QLabel(localizationsOrEnglish(parent).continueConnectingQuestion(), this);
    question->setWordWrap(true);
    layout->addWidget(question);
    _buildButtons(prompt.changed, layout);
}

void HostKeyDialog::_buildTexts(const HostKeyPrompt& prompt, const AppTheme& theme, QVBoxLayout* layout)
{
    const AppLocalizations& t = localizationsOrEnglish(parentWidget());
    const QString hostPort = prompt.host + QLatin1Char(':') + QString::number(prompt.port);
    // What a screen reader announces for the window and its heading: the words, without the sign's glyph.
    const QString heading = prompt.changed ? t.hostKeyChanged() : t.unknownHost();
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("hostkey-title"));
    _title->setWordWrap(true);
    QFont titleFont = scaledFont(_title->font(), 1.25);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    // The icon font may be absent; the coloured sign keeps the meaning.
    if (prompt.changed) {
        _title->setTextFormat(Qt::PlainText);
        _title->setText(QStringLiteral("\u26A0 ") + heading);
        setTextRole(_title, TextRole::Error);
    } else {
        _title->setText(QStringLiteral("<span style=\"color:%1\">\U0001F6E1</span> %2")
                            .arg(textRoleColor(theme, TextRole::Warning).name(), heading.toHtmlEscaped()));
    }
    layout->addWidget(_title);
    setWindowTitle(heading);
    setAccessibleName(heading);
    _title->setAccessibleName(heading);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("hostkey-message"));
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);
    _message->setText(prompt.changed ? t.hostKeyChangedWarning(hostPort) : t.hostAuthenticityUnknown(hostPort));
    setAccessibleDescription(_message->text());
    layout->addWidget(_message);
}

void HostKeyDialog::_buildKeyBox(const HostKeyPrompt& prompt, QVBoxLayout* layout)
{
    const AppLocalizations& t = localizationsOrEnglish(parentWidget());
    _key = new QLabel(this);
    _key->setObjectName(QStringLiteral("hostkey-key"));
    _key->setTextFormat(Qt::PlainText);
    _key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _key->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    _key->setProperty("role", QStringLiteral("codeBlock"));
    // The SHA-256 form is the one `ssh-keygen -l` and `ssh` print, so it comes first; the stored MD5 form follows
    // with OpenSSH's "MD5:" prefix so that neither is taken for the other.
    const QString fingerprints = prompt.sha256Fingerprint.isEmpty()
        ? shownFingerprint(prompt.fingerprint)
        : shownFingerprint(prompt.sha256Fingerprint) + QStringLiteral("\nMD5:") + shownFingerprint(prompt.fingerprint);
    _key->setText(t.hostKeyAlgorithm(prompt.algorithm) + u'\n' + t.hostKeyFingerprint() + u'\n' + fingerprints);
    layout->addWidget(_key);
}

void HostKeyDialog::_buildButtons(bool changed, QVBoxLayout* layout)
{
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    const AppLocalizations& t = localizationsOrEnglish(parentWidget());
    _refuse = new QPushButton(t.cancel(), this);
    _refuse->setObjectName(QStringLiteral("hostkey-refuse"));
    const QString accept = changed ? t.connectAnyway() : t.trustAndConnect();
    _accept = new QPushButton(QString(accept).replace(u'&', QStringLiteral("&&")), this); // "&" is no mnemonic
    _accept->setObjectName(QStringLiteral("hostkey-accept"));
    _accept->setAccessibleName(accept);
    if (changed)
        _accept->setProperty("variant", QStringLiteral("danger"));
    _refuse->setAutoDefault(true); // Enter does not trust a key by accident
    _accept->setAutoDefault(false);
    buttons->addWidget(_refuse);
    buttons->addWidget(_accept);
    layout->addLayout(buttons);
    connect(_refuse, &QPushButton::clicked, this, &QDialog::reject);
    connect(_accept, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> askHostKeyTrust(QWidget* parent, HostKeyPrompt prompt)
{
    auto* dialog = new HostKeyDialog(prompt, parent);
    // The answer comes from `finished`, or as a refusal when the dialog goes with its parent first.
    auto answer = std::make_shared<QPromise<bool>>();
    answer->start();
    QFuture<bool> future = answer->future();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, dialog](int result) {
        if (answer->future().isFinished())
            return;
        answer->addResult(result == QDialog::Accepted);
        answer->finish();
        dialog->deleteLater();
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] {
        if (answer->future().isFinished())
            return;
        answer->addResult(false);
        answer->finish();
    });
    dialog->open();
    co_return co_await future;
}

QCoro::Task<bool> askHostKeyOverActiveWindow(HostKeyPrompt prompt)
{
    // The question goes over what the user is looking at. A connection can reach it while no window of ours is
    // active (the program in the background, or the dialog that opened the tab just closed), or while the
    // active one is not under our texts: then over the first shown window that is.
    QWidget* over = nullptr;
    for (QWidget* candidate : {QApplication::activeModalWidget(), QApplication::activeWindow()}) {
        if (candidate && LocalizationScope::nearest(candidate)) {
            over = candidate;
            break;
        }
    }
    if (!over) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && LocalizationScope::nearest(window)) {
                over = window;
                break;
            }
        }
    }
    if (!over)
        co_return false; // nowhere to ask: an unanswered question is a refusal
    co_return co_await askHostKeyTrust(over, std::move(prompt));
}

} // namespace korvane
