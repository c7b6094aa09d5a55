#pragma once

#include <QDialog>
#include <QString>

namespace korvane {

// A notice with a title, a text and one "Close" button (device offline, mobile device).
class NoticeDialog : public QDialog {
    Q_OBJECT
public:
    NoticeDialog(const QString& title, const QString& text, QWidget* parent);
};

} // namespace korvane
