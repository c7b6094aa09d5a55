#pragma once

#include <QFont>
#include <QLabel>
#include <QList>
#include <QMargins>

namespace korvane {

// Plain text that wraps at word boundaries to the width the layout gives it, for sentences under a heading.
//
// A wrapped label's height depends on its width, and a layout asks for it again at every width it tries and
// after every change anywhere in it (a view that is shown lays its parts out several times before its first
// frame). Each answer lays the whole text out again. This label remembers its last few answers, each with
// what it was measured from (text, font, margins, indent, wrapping), and measures again only when one of
// those differs. UI thread only.
class WrappedLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappedLabel(QWidget* parent = nullptr)
        : WrappedLabel(QString(), parent)
    {}
    explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);

    int heightForWidth(int width) const override;

private:
    struct Measured {
        QString text;
        QFont font;
        QMargins margins;
        int margin = 0;
        int indent = 0;
        bool wordWrap = true;
        int width = 0;
        int height = 0;

        bool sameInput(const Measured& other) const;
    };
    static constexpr int kRemembered = 6;

    mutable QList<Measured> _measured; // the newest first
};

} // namespace korvane
