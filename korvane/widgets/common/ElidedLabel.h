#pragma once

#include <QLabel>
#include <QString>

namespace korvane {

// One line of text cut with an ellipsis at the width the label is given; the whole text is its tooltip and
// accessible name. It asks for no more than 20 pixels, so a row around it can shrink.
class ElidedLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

    void setFullText(const QString& text);
    QString fullText() const { return _full; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _elide();

    QString _full;
};

} // namespace korvane
