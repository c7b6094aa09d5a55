#include "widgets/dialogs/HostKeyDialog.h"

#include <QApplication>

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

namespace {
const QColor kDanger(0xEF, 0x44, 0x44);
const QColor kAmber(0xF5, 0x9E, 0x0B);
} // namespace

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
    const QString hostPort = prompt.host + QLatin1Char(':') + QString::number(prompt.port);

    auto* layout = new QVBoxLayout(this);
    _title = new QLabel(this);
    _title->setObjectName(QStringLiteral("hostkey-title"));
    QFont titleFont = _title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    _title->setFont(titleFont);
    // The icon font may be absent; the coloured sign keeps the meaning.
    if (prompt.changed) {
        _title->setText(QStringLiteral("\u26A0 Host Key Changed!"));
        setTextRole(_title, TextRole::Error);
    } else {
        _title->setText(QStringLiteral("<span style=\"color:%1\">\U0001F6E1</span> Unknown Host").arg(kAmber.name()));
    }
    layout->addWidget(_title);

    _message = new QLabel(this);
    _message->setObjectName(QStringLiteral("hostkey-message"));
    _message->setWordWrap(true);
    _message->setTextFormat(Qt::PlainText);
    _message->setText(prompt.changed ? QStringLiteral("WARNING: The host key for ") + hostPort +
                              QStringLiteral(" has changed! This could mean someone is intercepting your connection "
                                             "(man-in-the-middle attack), or the server was reinstalled.")
                                     : QStringLiteral("The authenticity of host '") + hostPort +
                              QStringLiteral("' can't be established."));
    layout->addWidget(_message);

    _key = new QLabel(this);
    _key->setObjectName(QStringLiteral("hostkey-key"));
    _key->setTextFormat(Qt::PlainText);
    _key->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _key->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The SHA-256 form is the one `ssh-keygen -l` and `ssh` print, so it comes first; the stored MD5 form follows
    // with OpenSSH's "MD5:" prefix so that neither is taken for the other.
    const QString fingerprints = prompt.sha256Fingerprint.isEmpty()
        ? shownFingerprint(prompt.fingerprint)
        : shownFingerprint(prompt.sha256Fingerprint) + QStringLiteral("\nMD5:") + shownFingerprint(prompt.fingerprint);
    _key->setText(QStringLiteral("Algorithm: ") + prompt.algorithm + QStringLiteral("\nFingerprint:\n") + fingerprints);
    _key->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 8px; border-radius: 6px;")
                            .arg(theme.colors.inputFill.name(), theme.colors.text.name()));
    layout->addWidget(_key);

    auto* question = new QLabel(QStringLiteral("Are you sure you want to continue connecting?"), this);
    question->setWordWrap(true);
    layout->addWidget(question);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _refuse = new QPushButton(AppLocalizations::of(this).cancel(), this);
    _refuse->setObjectName(QStringLiteral("hostkey-refuse"));
    _accept =
        new QPushButton(prompt.changed ? QStringLiteral("Connect Anyway") : QStringLiteral("Trust && Connect"), this);
    _accept->setObjectName(QStringLiteral("hostkey-accept"));
    _accept->setAccessibleName(prompt.changed ? QStringLiteral("Connect Anyway") : QStringLiteral("Trust & Connect"));
    if (prompt.changed)
        _accept->setStyleSheet(QStringLiteral("background: %1; color: white;").arg(kDanger.name()));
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
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    co_return co_await askHostKeyTrust(over, std::move(prompt));
}

} // namespace korvane
