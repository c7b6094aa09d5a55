#pragma once

#include <QFrame>

class QLabel;

namespace korvane {

// The floating card that tells of a new version: an update icon, "New version available", the version line,
// a close button "Dismiss" and a button "Check". It only shows; the home screen decides where and whether.
class UpdateToast : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kMargin = 18;
    static constexpr int kBottomExtra = 42; // above the footer

    explicit UpdateToast(QWidget* parent = nullptr);
    void setVersion(const QString& available);

    // The card's place inside `area` for a normalized position ("top-left", "top-right", "bottom-left",
    // "bottom-right"; anything else is top-right), given the card's height.
    static QRect placeIn(const QRect& area, const QString& position, int height);

signals:
    void dismissed();
    void checkRequested();

private:
    QLabel* _line = nullptr;
};

} // namespace korvane
