/*
 * Shows the steps and the outcome of an operation whose state lives in a shared
 * AccessProgressController. open() creates both, shows the dialog and returns the controller,
 * through which the caller reports. A changed signal makes _render() rebuild the step list and
 * switch between the waiting row and the Close button. Until finished() is true, reject() and
 * closeEvent() refuse to close; the paths that do close end the connection to the controller
 * first, as it may outlive the dialog.
 */
#include "screens/teams/access/AccessProgressDialog.h"

#include "widgets/ThemeStyle.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/ElidedLabel.h"
#include "widgets/common/IconKit.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace korvane {

namespace {

QProgressBar* spinner(QWidget* parent)
{
    auto* bar = new QProgressBar(parent);
    // A range of 0 to 0 makes QProgressBar show a busy indicator in place of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(36, 6);
    bar->setAccessibleName(QStringLiteral("Working"));
    return bar;
}

} // namespace

// Tone, icon and word all follow from the one flag, so the result can be read without relying on
// colour. The accessible name repeats the word because the pill itself is a frame without text.
QWidget* stepResultBadge(bool ok, QWidget* parent)
{
    const Tone tone = ok ? Tone::Positive : Tone::Error;
    auto* pill = new QFrame(parent);
    pill->setObjectName(QStringLiteral("step-badge"));
    pill->setProperty("role", QStringLiteral("pill"));
    setTone(pill, tone);
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(6, 1, 8, 1);
    row->setSpacing(3);
    row->addWidget(iconLabel(ok ? MaterialIcon::check : MaterialIcon::close, 13, tone, pill));
    QLabel* text =
        plainLabel(ok ? QStringLiteral("OK") : QStringLiteral("Failed"), pill, QStringLiteral("step-badge-text"));
    setTone(text, tone);
    text->setStyleSheet(QStringLiteral("font-size:11px; font-weight:600;"));
    row->addWidget(text);
    pill->setAccessibleName(text->text());
    // Maximum keeps the pill from growing past its size hint, which leaves the spare width of a
    // step row to the label.
    pill->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return pill;
}

AccessProgressDialog::AccessProgressDialog(QString title, QString subtitle,
                                           std::shared_ptr<AccessProgressController> controller, QWidget* parent)
    : QDialog(parent)
    , _controller(std::move(controller))
{
    setObjectName(QStringLiteral("access-progress-dialog"));
    applyTheme(this);
    const AppTheme theme = ThemeScope::themeOf(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(title);
    setAccessibleName(title);
    // No title-bar close control: the dialog ends with its Close button only.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) & ~Qt::WindowCloseButtonHint &
                   ~Qt::WindowContextHelpButtonHint);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 16);
    column->setSpacing(10);
    QLabel* heading = plainLabel(title, this, QStringLiteral("access-progress-title"));
    heading->setStyleSheet(QStringLiteral("font-size:18px; font-weight:700;"));
    column->addWidget(heading);
    QLabel* sub = plainLabel(subtitle, this, QStringLiteral("access-progress-subtitle"));
    sub->setWordWrap(true);
    setTextRole(sub, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    column->addWidget(sub);

    _stepBox = new QScrollArea(this);
    _stepBox->setObjectName(QStringLiteral("access-progress-steps"));
    _stepBox->setWidgetResizable(true);
    // Bounds for the time before the first render; _render() then moves the minimum between these
    // same two values. With a frame width of 1, a list with a height hint of 150 gives 152, one of
    // 40 stays at 90, and one of 400 stops at 260, where minimum and maximum meet.
    _stepBox->setMaximumHeight(260);
    _stepBox->setMinimumHeight(90);
    _stepBox->setFrameShape(QFrame::StyledPanel);
    column->addWidget(_stepBox);

    _outcome = plainLabel(QString(), this, QStringLiteral("access-progress-outcome"));
    _outcome->setWordWrap(true);
    column->addWidget(_outcome);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    _waiting = new QWidget(this);
    auto* waitRow = new QHBoxLayout(_waiting);
    waitRow->setContentsMargins(0, 0, 0, 0);
    waitRow->addWidget(spinner(_waiting));
    QLabel* wait = plainLabel(QStringLiteral("Please wait…"), _waiting, QStringLiteral("access-progress-wait"));
    setTextRole(wait, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
    waitRow->addWidget(wait);
    bottom->addWidget(_waiting);
    _close = new QPushButton(QStringLiteral("Close"), this);
    _close->setObjectName(QStringLiteral("access-progress-close"));
    _close->setProperty("variant", QStringLiteral("text"));
    _close->setAccessibleName(QStringLiteral("Close"));
    // Push buttons in a QDialog are auto-default unless told otherwise; this keeps Close from
    // being picked as the button that Enter presses.
    _close->setAutoDefault(false);
    bottom->addWidget(_close);
    column->addLayout(bottom);
    // No finished() check is needed here, because _render() keeps the button hidden until the
    // operation has ended.
    connect(_close, &QPushButton::clicked, this, [this] {
        _stopWatching();
        done(QDialog::Accepted);
    });

    setFixedWidth(560);
    // The controller parameter was moved into the member and is empty by now, so the connection
    // must use _controller. The handle is kept so that _stopWatching() can end exactly this
    // connection.
    _watch = connect(_controller.get(), &AccessProgressController::changed, this, &AccessProgressDialog::_render);
    // Picks up what the controller already holds; the signal only brings later changes.
    _render();
}

// Caller and dialog share ownership of the controller, so the caller can go on reporting after the
// dialog has closed and been deleted.
std::shared_ptr<AccessProgressController> AccessProgressDialog::open(QWidget* context, QString title, QString subtitle)
{
    auto controller = std::make_shared<AccessProgressController>();
    auto* dialog = new AccessProgressDialog(std::move(title), std::move(subtitle), controller, context);
    // The caller gets no pointer to the dialog, so the dialog has to delete itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The qualified name is needed because the static open() of this class hides QDialog::open().
    dialog->QDialog::open();
    return controller;
}

// A call before the finish is dropped: the dialog stays open and keeps following the controller.
void AccessProgressDialog::reject()
{
    // Escape: only once the operation has finished.
    if (_controller->finished()) {
        _stopWatching();
        QDialog::reject();
    }
}

void AccessProgressDialog::closeEvent(QCloseEvent* event)
{
    // A close request can still come from the window system or from close() although the title bar
    // has no control for it. Ignoring the event keeps the window open.
    if (!_controller->finished()) {
        event->ignore();
        return;
    }
    _stopWatching();
    QDialog::closeEvent(event);
}

// Ending a connection that has already ended does nothing, so several closing paths may call this
// one after the other.
void AccessProgressDialog::_stopWatching()
{
    disconnect(_watch);
}

// Rebuilds the list from the controller's current state instead of patching the old one, so it can
// run any number of times. Without steps, a single row stands in: the spinner while the operation
// runs, or the result if it finished without reporting a step.
void AccessProgressDialog::_render()
{
    const AppTheme theme = ThemeScope::themeOf(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
    const AccessProgressController& c = *_controller;
    // Created without a parent, because setWidget() below hands it to the scroll area, which then
    // owns it.
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("access-progress-step-list"));
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(10, 6, 10, 6);
    rows->setSpacing(0);
    if (!c.steps().isEmpty()) {
        for (qsizetype i = 0; i < c.steps().size(); ++i) {
            const RemoteProvisionStep& step = c.steps()[i];
            // Dividers go between steps only: three steps get two.
            if (i > 0) {
                auto* divider = new QFrame(box);
                divider->setProperty("role", QStringLiteral("divider"));
                divider->setFixedHeight(1);
                rows->addWidget(divider);
            }
            auto* row = new QWidget(box);
            row->setObjectName(QStringLiteral("access-progress-step"));
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 5, 0, 5);
            auto* label = new ElidedLabel(row);
            // Plain text keeps markup characters in a step label from being interpreted.
            label->setTextFormat(Qt::PlainText);
            label->setFullText(step.label);
            label->setObjectName(QStringLiteral("access-progress-step-label"));
            label->setMinimumWidth(40);
            line->addWidget(label, 1);
            line->addWidget(stepResultBadge(step.ok, row));
            rows->addWidget(row);
        }
    } else {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 8, 0, 8);
        QLabel* text = nullptr;
        if (!c.finished()) {
            row->addWidget(spinner(box));
            text = plainLabel(QStringLiteral("Starting verification…"), box, QStringLiteral("access-progress-empty"));
            setTextRole(text, TextRole::Muted, theme, QStringLiteral("font-size:12px;"));
        } else {
            const Tone tone = c.success() ? Tone::Positive : Tone::Error;
            row->addWidget(iconLabel(c.success() ? MaterialIcon::checkCircle : MaterialIcon::cancel, 20, tone, box));
            text = plainLabel(c.success() ? QStringLiteral("Finished successfully.") : QStringLiteral("Failed."), box,
                              QStringLiteral("access-progress-empty"));
            setTone(text, tone);
        }
        row->addWidget(text, 1);
        rows->addLayout(row);
    }
    rows->addStretch(1);
    // takeWidget() gives up ownership of the old list, so it has to be deleted here. On the first
    // render it returns null, and deleting null does nothing.
    delete _stepBox->takeWidget();
    _stepBox->setWidget(box);
    // As high as the steps, at most 260; beyond that the box scrolls.
    _stepBox->setMinimumHeight(qBound(90, box->sizeHint().height() + 2 * _stepBox->frameWidth(), 260));

    if (c.finished()) {
        // The controller's message is used on failure only; a failure without one falls back to
        // the general text.
        _outcome->setText(c.success() ? QStringLiteral("Verification finished successfully.")
                                      : c.message().value_or(QStringLiteral("Verification failed.")));
        setTone(_outcome, c.success() ? Tone::Positive : Tone::Error);
        _outcome->show();
    } else {
        _outcome->hide();
    }
    _waiting->setVisible(!c.finished());
    _close->setVisible(c.finished());
    // Comes after setVisible(), since a hidden button cannot hold the focus. The check skips the
    // call when a later render finds the focus already there.
    if (c.finished() && !_close->hasFocus())
        _close->setFocus();
}

} // namespace korvane
