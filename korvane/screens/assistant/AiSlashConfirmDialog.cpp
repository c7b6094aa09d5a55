#include "screens/assistant/AiSlashConfirmDialog.h"

#include "widgets/common/AnswerRelay.h"
#include "widgets/common/ConfirmDialog.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

constexpr int kMaxCardWidth = 560;
constexpr int kMaxListHeight = 240;

QWidget* header(const AiSlashCommand& command, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("slash-confirm-header"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel(QString(QChar(command.icon)), row);
    icon->setProperty("role", QStringLiteral("icon"));
    icon->setStyleSheet(QStringLiteral("font-size: 22px;"));
    icon->setAccessibleName(command.title);
    auto* title = new QLabel(command.title, row);
    title->setObjectName(QStringLiteral("slash-confirm-title"));
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    layout->addWidget(icon);
    layout->addWidget(title, 1);
    return row;
}

QWidget* commandList(const QStringList& lines, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("slash-confirm-commands"));
    area->setAccessibleName(QStringLiteral("Diagnostic commands"));
    area->setProperty("role", QStringLiteral("card"));
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setMaximumHeight(kMaxListHeight);
    area->setFocusPolicy(Qt::StrongFocus); // reachable by Tab; the arrow keys scroll it
    auto* rows = new QWidget(area);
    rows->setObjectName(QStringLiteral("slash-confirm-rows"));
    auto* column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            auto* divider = new QFrame(rows);
            divider->setProperty("role", QStringLiteral("divider"));
            divider->setFrameShape(QFrame::HLine);
            divider->setFixedHeight(1);
            column->addWidget(divider);
        }
        auto* line = new QLabel(lines[i], rows);
        line->setObjectName(QStringLiteral("slash-confirm-command"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Its own sheet: the dialog's label rule would otherwise give it the body font.
        line->setStyleSheet(QStringLiteral("font-family: \"Menlo\", \"DejaVu Sans Mono\", monospace; "
                                           "font-size: 12px; padding: 8px 10px;"));
        column->addWidget(line);
    }
    column->addStretch(1);
    area->setWidget(rows);
    // As high as the rows, up to the limit; the rest scrolls.
    rows->adjustSize();
    area->setMinimumHeight(std::min(kMaxListHeight, rows->sizeHint().height() + 2));
    return area;
}

} // namespace

QCoro::Task<bool> confirmAiSlashCommand(QWidget* context, const AiSlashCommand& command, QStringList lines)
{
    QWidget* window = context->window();
    auto relay = std::make_unique<AnswerRelay>();
    auto* dialog = new ConfirmDialog(window,
                                     QStringLiteral("AI Agent will run these read-only diagnostic commands in the "
                                                    "current terminal, then analyze the captured output."),
                                     QStringLiteral("Run diagnostics"), false, QStringLiteral("Cancel"));
    dialog->setObjectName(QStringLiteral("slash-confirm-barrier"));
    dialog->setStyleSheet(QStringLiteral("#slash-confirm-barrier { background: rgba(0, 0, 0, 140); }"));
    dialog->setAccessibleName(command.title);
    dialog->card()->setAccessibleName(command.title);
    dialog->card()->setMaximumWidth(kMaxCardWidth);
    dialog->card()->setMinimumWidth(std::min(kMaxCardWidth, std::max(320, window->width() - 48)));
    dialog->messageLabel()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dialog->insertContent(header(command, dialog->card()), true);
    dialog->insertContent(commandList(lines, dialog->card()), false);
    QObject::connect(dialog, &ConfirmDialog::answered, relay.get(), &AnswerRelay::deliver);
    // The window closing under the question answers it with "no".
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(false); });
    const bool confirmed = co_await qCoro(relay.get(), &AnswerRelay::delivered);
    co_return confirmed;
}

} // namespace korvane
