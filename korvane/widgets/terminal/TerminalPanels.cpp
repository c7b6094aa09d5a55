/*
 * Builds the panels that stand where a terminal would, from shared helpers for a centred column,
 * its labels and a busy bar. Texts come in through setters and button presses go out as signals,
 * so the panels start no connection and open no dialog themselves. The connection error panel
 * holds two forms of the same content and measures, after new texts and after a resize, which one
 * fits. The device panel draws its widgets from its stored state in one method.
 */
#include "widgets/terminal/TerminalPanels.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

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
    // With stretch 1000 against 1 and 1 the card gets nearly the whole width until it reaches its
    // maximum: in a panel 800 wide the margins leave 768, a card limited to 420 takes 420, and the
    // other 348 is split into about 174 on either side.
    row->addWidget(card, 1000);
    row->addStretch(1);
    outer->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);
    // Adding a widget to this layout makes it a child of the card, whatever parent it was built
    // with, so callers may create their labels on the panel itself.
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
    // The title doubles as the panel's name for a screen reader, so both are renewed together.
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
    // The panel gets no layout of its own: a layout would impose the full form's minimum size on
    // it, and it could then not shrink to the size at which the line takes over. Placing both
    // forms is therefore left to _fit.
    setObjectName(QStringLiteral("terminal-error-panel"));
    // The two forms lie over the whole panel; _fit shows the one that fits.
    _full = new QFrame(this);
    QVBoxLayout* column = centredColumn(_full, 460);
    column->addWidget(iconLabel(MaterialIcon::warning, 36, "errorIcon", Qt::AlignCenter, _full));
    _host = centredLabel(_full, 15, true);
    _failed = centredLabel(_full, 13, false);
    _errorBox = new QFrame(_full);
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
    // The size is repeated here because a font size in a style sheet overrides setFont, and a
    // widget's own sheet wins over one inherited from an ancestor or the application.
    _error->setStyleSheet(QStringLiteral("font-size: 11px;"));
    boxLayout->addWidget(_error);
    // Both connect buttons emit the same signal, so the owner connects once and need not know
    // which form is up. The English label lasts until setContent replaces it.
    const auto connectButton = [this](QWidget* parent, const QString& name) {
        auto* button = new QPushButton(QStringLiteral("Connect"), parent);
        button->setObjectName(name);
        button->setAccessibleName(QStringLiteral("Connect"));
        button->setFocusPolicy(Qt::StrongFocus);
        button->setDefault(true);
        connect(button, &QPushButton::clicked, this, &HostConnectionErrorPanel::connectRequested);
        return button;
    };
    _connect = connectButton(_full, QStringLiteral("error-connect"));
    column->addWidget(_host);
    column->addWidget(_failed);
    column->addWidget(_errorBox);
    column->addWidget(_connect, 0, Qt::AlignHCenter);

    _compact = new QWidget(this);
    _compact->setObjectName(QStringLiteral("error-line"));
    auto* line = new QHBoxLayout(_compact);
    line->setContentsMargins(10, 6, 10, 6);
    line->setSpacing(8);
    auto* icon = new QLabel(QString(QChar(MaterialIcon::warning)), _compact);
    icon->setProperty("role", "errorIcon");
    icon->setFont(iconFont(18));
    _reason = new ElidedLabel(_compact);
    _reason->setObjectName(QStringLiteral("error-reason"));
    _reason->setProperty("role", "error");
    _compactConnect = connectButton(_compact, QStringLiteral("error-line-connect"));
    line->addWidget(icon);
    // The stretch hands the reason the width that is left over, so in a narrow panel the text is
    // cut rather than the button.
    line->addWidget(_reason, 1);
    line->addWidget(_compactConnect);
    // Matches the initial value of _compactShown, by which connectButton() picks its button.
    _compact->hide();
}

void HostConnectionErrorPanel::setContent(const QString& hostLabel, const QString& errorText, const QString& failedText,
                                          const QString& connectLabel)
{
    _host->setText(hostLabel);
    _failed->setText(failedText);
    _error->setText(errorText);
    // errorText() reads this visibility back to tell whether there is an error.
    _errorBox->setVisible(!errorText.isEmpty());
    // With no error text the line would be blank, so it falls back to the general failure text.
    const QString reason = errorText.isEmpty() ? failedText : errorText;
    _reason->setFullText(reason);
    _reason->setAccessibleDescription(reason);
    for (QPushButton* button : {_connect, _compactConnect}) {
        // The arrow is for the eye; the accessible name set below leaves it out.
        button->setText(QStringLiteral("\u21BB  ") + connectLabel);
        button->setAccessibleName(connectLabel);
    }
    setAccessibleName(hostLabel + QLatin1Char(' ') + failedText);
    // New texts can change the height needed without any resize, so the form is chosen again here.
    _fit();
}

QString HostConnectionErrorPanel::errorText() const
{
    // isVisibleTo disregards whether the panel or its full form is on screen and looks at the box
    // below it, so the error text is still returned while the one-line form shows.
    return _errorBox->isVisibleTo(_full) ? _error->text() : QString();
}

void HostConnectionErrorPanel::resizeEvent(QResizeEvent* event)
{
    QFrame::resizeEvent(event);
    _fit();
}

void HostConnectionErrorPanel::_fit()
{
    QLayout* column = _full->layout();
    // Texts set a moment ago leave the layout's cached sizes stale; activating it first makes the
    // measurements below current.
    column->activate();
    const QSize least = column->totalMinimumSize();
    // Wrapped labels grow taller as the panel gets narrower, so the height is asked for at the
    // actual width.
    const int needed = column->hasHeightForWidth() ? column->totalHeightForWidth(width()) : least.height();
    // Either direction can rule the full form out: if it needs a height of 210 and the panel has
    // 120, or its least width is 200 and the panel has 160, the line is shown.
    const bool compact = needed > height() || least.width() > width();
    _full->setGeometry(rect());
    // The line is centred and no taller than the panel: a line of 40 in a panel 200 high sits at y
    // 80, while a panel 30 high gives it 30 at y 0.
    const int lineHeight = std::min(height(), _compact->sizeHint().height());
    _compact->setGeometry(0, (height() - lineHeight) / 2, width(), lineHeight);
    // A resize that does not change the form ends here, with visibility and focus untouched.
    if (compact == _compactShown && _full->isHidden() == compact)
        return;
    // Both must be read before the switch: connectButton() answers by _compactShown, and hiding a
    // focused button takes its focus away.
    QPushButton* before = connectButton();
    const bool hadFocus = before->hasFocus();
    _compactShown = compact;
    _full->setVisible(!compact);
    _compact->setVisible(compact);
    if (hadFocus)
        connectButton()->setFocus(Qt::OtherFocusReason);
}

PrivateHostAddDevicePanel::PrivateHostAddDevicePanel(QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("terminal-device-panel"));
    QVBoxLayout* column = centredColumn(this, 420);
    column->addWidget(iconLabel(MaterialIcon::share, 36, "icon", Qt::AlignCenter, this));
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
    // A click only asks; the panel's own state stays as it is.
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
    // Puts the widgets into the idle state; without it the busy bar and the status label would
    // show from the start.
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

void PrivateHostAddDevicePanel::setAddDeviceAvailable(bool available)
{
    _add->setEnabled(available);
    // Qt shows the tooltip of a disabled button too, so the reason can be read there.
    _add->setToolTip(available ? QString() : QStringLiteral("Adding a device is not part of this build yet"));
}

void PrivateHostAddDevicePanel::_show()
{
    // Indexed by State, so the order must match the enum; a state added without a name here would
    // read past the end.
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
    // While connecting, the button gives way to the progress, so no second request can be clicked
    // meanwhile.
    _add->setVisible(!connecting);
    // An error state without a text shows no empty line.
    _errorLabel->setVisible(_state == State::error && !_error.isEmpty());
    _errorLabel->setText(_error);
}

} // namespace korvane
