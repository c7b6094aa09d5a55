#include "screens/assistant/AiSlashConfirmDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "widgets/common/AnswerRelay.h"
#include "widgets/common/AuthForm.h"
#include "widgets/common/ConfirmDialog.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace korvane {

namespace {

constexpr int kMaxCardWidth = 560;
constexpr int kMaxListHeight = 240;

QWidget* header(const AiSlashCommand& command, const QString& title, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("slash-confirm-header"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    auto* icon = new QLabel(QString(QChar(command.icon)), row);
    icon->setProperty("role", QStringLiteral("icon"));
    icon->setStyleSheet(QStringLiteral("font-size: 22px;"));
    icon->setAccessibleName(title);
    auto* label = new QLabel(title, row);
    label->setObjectName(QStringLiteral("slash-confirm-title"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("font-size: 17px; font-weight: 600;"));
    layout->addWidget(icon);
    layout->addWidget(label, 1);
    return row;
}

constexpr int kRowPadding = 10;

// The line with break chances (zero-width spaces) after the separators of each word wider than `width`, so
// that a long field list wraps in a narrow card instead of being cut. Words that fit stay as typed.
QString breakableWords(const QString& line, const QFontMetrics& metrics, int width)
{
    QStringList words = line.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (metrics.horizontalAdvance(word) <= width)
            continue;
        static const QRegularExpression separators(QStringLiteral("([,|/])"));
        word.replace(separators, QStringLiteral("\\1\u200B"));
    }
    return words.join(QLatin1Char(' '));
}

QWidget* commandList(const QStringList& lines, const QString& name, int innerWidth, QWidget* parent)
{
    auto* area = new QScrollArea(parent);
    area->setObjectName(QStringLiteral("slash-confirm-commands"));
    area->setAccessibleName(name);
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
        auto* line = new QLabel(rows);
        line->setObjectName(QStringLiteral("slash-confirm-command"));
        line->setAccessibleName(lines[i]);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        // Its own sheet: the dialog's label rule would otherwise give it the body font.
        line->setStyleSheet(QStringLiteral("font-family: \"Menlo\", \"DejaVu Sans Mono\", monospace; "
                                           "font-size: 12px; padding: 8px 10px;"));
        line->ensurePolished();
        line->setText(breakableWords(lines[i], QFontMetrics(line->font()), innerWidth - 2 * kRowPadding - 16));
        column->addWidget(line);
    }
    area->setWidget(rows);
    // As high as the rows wrapped at the card's inner width, up to the limit; the rest scrolls.
    area->ensurePolished(); // the style sheets decide the fonts and the frame
    const int frame = 2 * area->frameWidth();
    const int wanted = rows->heightForWidth(innerWidth - frame);
    const int height = (wanted > 0 ? wanted : rows->sizeHint().height()) + frame + 2;
    area->setFixedHeight(std::min(kMaxListHeight, height));
    if (height <= kMaxListHeight)
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // all rows shown: no empty track beside them
    return area;
}

} // namespace

QCoro::Task<bool> confirmAiSlashCommand(QWidget* context, const AiSlashCommand& command, QStringList lines)
{
    QWidget* window = context->window();
    const AppLocalizations& texts = AppLocalizations::of(context);
    auto relay = std::make_unique<AnswerRelay>();
    auto* dialog =
        new ConfirmDialog(window, texts.aiRunDiagnosticsText(), texts.aiRunDiagnostics(), false, texts.cancel());
    // A barrier of its own in the style sheet; the dialog shows (and takes its look) as it is made.
    dialog->setObjectName(QStringLiteral("slash-confirm-barrier"));
    repolish(dialog);
    const QString title = command.titleIn(texts);
    dialog->setAccessibleName(title);
    dialog->card()->setAccessibleName(title);
    const int cardWidth = std::min(kMaxCardWidth, std::max(320, window->width() - 48));
    dialog->card()->setMaximumWidth(kMaxCardWidth);
    dialog->card()->setMinimumWidth(cardWidth);
    dialog->messageLabel()->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    dialog->insertContent(header(command, title, dialog->card()), true);
    const QMargins margins = dialog->card()->layout()->contentsMargins();
    dialog->insertContent(
        commandList(lines, texts.aiDiagnosticCommands(), cardWidth - margins.left() - margins.right(), dialog->card()),
        false);
    QObject::connect(dialog, &ConfirmDialog::answered, relay.get(), &AnswerRelay::deliver);
    // The window closing under the question answers it with "no".
    QObject::connect(dialog, &QObject::destroyed, relay.get(), [r = relay.get()] { r->deliver(false); });
    const bool confirmed = co_await relay->answer();
    co_return confirmed;
}

} // namespace korvane
