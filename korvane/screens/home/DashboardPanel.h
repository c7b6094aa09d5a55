#pragma once

#include "models/Section.h"
#include "providers/state/StateHolder.h"

#include <QAbstractButton>
#include <QFont>
#include <QWidget>

#include <optional>

class QFrame;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace korvane {

class AppLocalizations;
class AuthNotifier;
class DashboardNotifier;
class ProviderRegistry;
class RuntimeConfigNotifier;
class SentryReporter;
class UrlOpener;

// One figure of the dashboard: title and icon at the top, the value (or a placeholder bar while loading), the
// caption at the bottom; the whole card is a button.
class DashboardMetricCard : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 112;
    DashboardMetricCard(QString title, QString caption, char16_t icon, QWidget* parent = nullptr);

    void setValue(const QString& value, bool loading);
    QString value() const { return _value; }
    bool loading() const { return _loading; }
    QString caption() const { return _caption; }
    void setCaption(const QString& caption);

    QSize sizeHint() const override { return {240, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The fonts and colours the card is painted in, taken from its window's theme on the first paint and again
    // after a change of theme, not on every paint.
    struct Look {
        QFont title, icon, value, caption;
        QColor text, accent, muted, surface, border;
        bool dark = false;
    };
    const Look& _look();

    QString _title;
    QString _caption;
    char16_t _icon;
    QString _value;
    bool _loading = true;
    std::optional<Look> _lookNow;
};

// The cards in rows: 4, 3, 2 or 1 columns for the width, 18 px apart.
class DashboardMetricGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 18;
    explicit DashboardMetricGrid(QWidget* parent = nullptr);

    void addCard(DashboardMetricCard* card);
    int columns() const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<DashboardMetricCard*> _cards;
};

// The dashboard: a greeting, ten figure cards leading to their sections or web pages, and the account
// readiness card. It is made each time its section is entered and loads its figures once after it was first
// shown, and again on Refresh; the figures live in its own DashboardNotifier and go with it.
class DashboardPanel : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPanel(ProviderRegistry& registry, QWidget* parent = nullptr);
    ~DashboardPanel() override;

    DashboardNotifier& figures() const { return *_notifier; }

private:
    void _buildHeader(const AppLocalizations& l, QWidget* page, QVBoxLayout* column);
    void _buildErrorBox(QWidget* page, QVBoxLayout* column);
    // The figure cards, each opening its section or a page of the account's site.
    void _buildCards(const AppLocalizations& l, QWidget* page, QVBoxLayout* column);
    void _buildReadiness(const AppLocalizations& l, QWidget* page, QVBoxLayout* column);
    void _load();
    void _show();
    // The account has a public key: this device's setup is done.
    bool _ready() const;
    // The setup card and button: the Teams section when ready, else the app's download page.
    void _openSetup();
    void _openView(Section section);
    void _openExternal(const QString& address);

    SentryReporter& _reporter;
    AuthNotifier& _auth;
    RuntimeConfigNotifier& _config;
    ValueHolder<Section>& _sidebarView;
    UrlOpener* _urlOpener; // none in a build without a browser: the external cards open nothing
    DashboardNotifier* _notifier = nullptr;
    QLabel* _greeting = nullptr;
    QPushButton* _refresh = nullptr;
    QLabel* _busy = nullptr;
    QFrame* _errorBox = nullptr;
    QLabel* _errorText = nullptr;
    DashboardMetricGrid* _grid = nullptr;
    QList<DashboardMetricCard*> _cards;
    QLabel* _readinessStatus = nullptr;
    QLabel* _readinessText = nullptr;
    QPushButton* _readinessButton = nullptr;
};

} // namespace korvane
