#pragma once

#include <QLabel>

namespace korvane {

// One line of plain text cut with an ellipsis at whatever width the layout gives it; text() stays the whole
// text, and so does the tooltip. It asks for its whole width but makes do with a few pixels, so a long name
// never widens the view it is in.
class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr)
        : ElidedLabel(QString(), parent)
    {}
    explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

    // Shows `text`, with the whole of it as tooltip and accessible name.
    void setFullText(const QString& text);
    QString fullText() const { return text(); }

    // The text as drawn at the current width: text() itself or its start and "…".
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// An ElidedLabel of `text` named `name` (when given), at most `maxWidth` wide when that is above 0.
ElidedLabel* elidedLabel(const QString& text, int maxWidth, QWidget* parent, const QString& name = {});

} // namespace korvane
