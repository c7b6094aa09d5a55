#pragma once

#include <QFrame>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace korvane {

// The card that tells of a new version: an update icon, "New version available", the version line, a close
// button "Dismiss" and a button "Check", in the language of the nearest localization scope (English without
// one). It only shows; the home screen decides where and whether.
class UpdateToast : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 340;
    static constexpr int kMargin = 18;

    explicit UpdateToast(QWidget* parent = nullptr);
    void setVersion(const QString& available);

    // Shows the card in `column` in a row of its own, above `work` or below it, on the left or the right, as the
    // normalized position says ("top-left", "top-right", "bottom-left", "bottom-right"; anything else is
    // top-right). Taking its own place, it never covers a control of the work area (the section's Add and view
    // buttons, a row's menu). Hidden, its row takes no height.
    void dockIn(QBoxLayout* column, QWidget* work, const QString& position);

signals:
    void dismissed();
    void checkRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _applyTexts();

    QLabel* _title = nullptr;
    QLabel* _line = nullptr;
    QPushButton* _check = nullptr;
    QToolButton* _dismiss = nullptr;
    QString _version;
    QHBoxLayout* _row = nullptr; // the card's row in the column, made on the first dockIn
    QString _place;              // where the row is: left and bottom, as "0"/"1" each
};

} // namespace korvane
