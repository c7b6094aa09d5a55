#include "widgets/terminal/TerminalPanels.h"

#include "widgets/ThemeStyle.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// A column of at most `maxWidth`, centred in `panel` both ways.
QVBoxLayout* centredColumn(QFrame* panel, int maxWidth)
{
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(16, 16, 16, 16);
    auto* card = new QWidget(panel);
    card->setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    // The card takes the width there is, up to its maximum (a wrapped text, such as a long error, gets its
    // lines at that width instead of the narrow one a centred widget would be given); the rest is shared
    // out on both sides.
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(card, 1000);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    return column;
}

QLabel* centredLabel(QWidget* parent, int pixelSize, bool semiBold)
{
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("font-size: %1px; %2").arg(pixelSize).arg(semiBold ? "font-weight: 600;" : ""));
    return label;
}

QProgressBar* busyIndicator(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 0); // busy, no amount
    bar->setTextVisible(false);
    bar->setFixedHeight(4);
    bar->setAccessibleName(QStringLiteral("In progress"));
    return bar;
}

QLabel* iconLabel(char16_t icon, QWidget* parent, const char* role)
{
    auto* label = new QLabel(QString(QChar(icon)), parent);
    label->setProperty("role", role);
    label->setFont(iconFont(36));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

TerminalWaitingPanel::TerminalWaitingPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("terminal-waiting-panel"));
    QVBoxLayout* column = centredColumn(this, 420);
    column->addWidget(busyIndicator(this));
    _title = centredLabel(this, 15, true);
    _title->setObjectName(QStringLiteral("waiting-title"));
    _message = centredLabel(this, 13, false);
    _message->setObjectName(QStringLiteral("waiting-message"));
    _message->setProperty("role", "muted");
    column->addWidget(_title);
    column->addWidget(_message);
}

void TerminalWaitingPanel::setTexts(const QString& title, const QString& message)
{
    _title->setText(title);
    _message->setText(message);
    setAccessibleName(title);
}

QString TerminalWaitingPanel::title() const
{
    return _title->text();
}

QString TerminalWaitingPanel::message() const
{
    return _message->text();
}

HostConnectionErrorPanel::HostConnectionErrorPanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("terminal-error-panel"));
    QVBoxLayout* column = centredColumn(this, 460);
    column->addWidget(iconLabel(MaterialIcon::warning, this, "errorIcon"));
    _host = centredLabel(this, 15, true);
    _failed = centredLabel(this, 13, false);
    _errorBox = new QFrame(this);
    _errorBox->setProperty("role", "dangerBox");
    auto* boxLayout = new QVBoxLayout(_errorBox);
    boxLayout->setContentsMargins(10, 8, 10, 8);
    _error = new QLabel(_errorBox);
    _error->setObjectName(QStringLiteral("error-text"));
    _error->setProperty("role", "error");
    _error->setWordWrap(true);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont mono(QStringLiteral("Menlo"));
    mono.setFamilies({QStringLiteral("Menlo"), QStringLiteral("monospace"), QStringLiteral("DejaVu Sans Mono")});
    mono.setPixelSize(11);
    _error->setFont(mono);
    _error->setStyleSheet(QStringLiteral("font-size: 11px;"));
    boxLayout->addWidget(_error);
    _connect = new QPushButton(QStringLiteral("Connect"), this);
    _connect->setObjectName(QStringLiteral("error-connect"));
    _connect->setAccessibleName(QStringLiteral("Connect"));
    _connect->setFocusPolicy(Qt::StrongFocus);
    _connect->setDefault(true);
    connect(_connect, &QPushButton::clicked, this, &HostConnectionErrorPanel::connectRequested);
    column->addWidget(_host);
    column->addWidget(_failed);
    column->addWidget(_errorBox);
    column->addWidget(_connect, 0, Qt::AlignHCenter);
}

void HostConnectionErrorPanel::setContent(const QString& hostLabel, const QString& errorText, const QString& failedText,
                                          const QString& connectLabel)
{
    _host->setText(hostLabel);
    _failed->setText(failedText);
    _error->setText(errorText);
    _errorBox->setVisible(!errorText.isEmpty());
    _connect->setText(QStringLiteral("\u21BB  ") + connectLabel);
    _connect->setAccessibleName(connectLabel);
    setAccessibleName(hostLabel + QLatin1Char(' ') + failedText);
}

QString HostConnectionErrorPanel::errorText() const
{
    return _errorBox->isVisibleTo(this) ? _error->text() : QString();
}

PrivateHostAddDevicePanel::PrivateHostAddDevicePanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("terminal-device-panel"));
    QVBoxLayout* column = centredColumn(this, 420);
    column->addWidget(iconLabel(MaterialIcon::share, this, "icon"));
    _host = centredLabel(this, 15, true);
    auto* text = centredLabel(this, 13, false);
    text->setText(QStringLiteral("This host is on your private network. Add this device to network to connect."));
    _progress = busyIndicator(this);
    _statusLabel = centredLabel(this, 13, false);
    _statusLabel->setProperty("role", "muted");
    _add = new QPushButton(QStringLiteral("Add Device"), this);
    _add->setAccessibleName(QStringLiteral("Add Device"));
    _add->setObjectName(QStringLiteral("add-device"));
    _add->setFocusPolicy(Qt::StrongFocus);
    connect(_add, &QPushButton::clicked, this, [this] {
        qDebug().noquote() << QStringLiteral("[PrivateHostAddDevicePanel host=") + _hostLabel +
                QStringLiteral("] _addDevice start");
        emit addDeviceRequested();
    });
    _errorLabel = centredLabel(this, 13, false);
    _errorLabel->setProperty("role", "error");
    column->addWidget(_host);
    column->addWidget(text);
    column->addWidget(_progress);
    column->addWidget(_statusLabel);
    column->addWidget(_add, 0, Qt::AlignHCenter);
    column->addWidget(_errorLabel);
    _show();
}

void PrivateHostAddDevicePanel::setHostLabel(const QString& label)
{
    _hostLabel = label;
    _show();
}

void PrivateHostAddDevicePanel::setAddDeviceLabel(const QString& label)
{
    _add->setText(label);
    _add->setAccessibleName(label);
}

void PrivateHostAddDevicePanel::setState(State state, const QString& status, const QString& error)
{
    _state = state;
    _status = status;
    _error = error;
    _show();
}

void PrivateHostAddDevicePanel::setAddDeviceAvailable(bool available)
{
    _add->setEnabled(available);
    _add->setToolTip(available ? QString() : QStringLiteral("Adding a device is not part of this build yet"));
}

void PrivateHostAddDevicePanel::_show()
{
    static const char* const names[] = {"idle", "connecting", "error"};
    qDebug().noquote() << QStringLiteral("[PrivateHostAddDevicePanel host=") + _hostLabel +
            QStringLiteral("] build state=") + QLatin1String(names[int(_state)]) + QStringLiteral(" status=") +
            _status + QStringLiteral(" error=") + _error;
    _host->setText(_hostLabel);
    setAccessibleName(_hostLabel);
    const bool connecting = _state == State::connecting;
    _progress->setVisible(connecting);
    _statusLabel->setVisible(connecting);
    _statusLabel->setText(_status.isEmpty() ? QStringLiteral("Working...") : _status);
    _add->setVisible(!connecting);
    _errorLabel->setVisible(_state == State::error && !_error.isEmpty());
    _errorLabel->setText(_error);
}

} // namespace korvane
