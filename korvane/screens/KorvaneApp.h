#pragma once

#include "screens/RootScreen.h"

#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class QStackedLayout;
class ProviderRegistry;

namespace korvane {
class LocalizationScope;
}

// The root view: the main window's content. It runs the start-up task once, hands pushed settings and
// maintenance notices from the live channel to their holders, and on every change of the sign-in state, the
// vault state, the theme or the locale chooses which whole-window screen is shown (see chooseRootScreen).
//
// A screen widget is made when its rule starts to apply and destroyed when another rule takes over, so no
// state of one screen carries over into another (the two vault gates are distinct screens).
//
// The registry must outlive the view. UI thread only.
class KorvaneApp : public QWidget {
    Q_OBJECT
public:
    // `startAddress` is the address the application was started from (may be empty); its query parameter
    // "reset_token" becomes the pending reset token.
    KorvaneApp(ProviderRegistry& registry, QUrl startAddress, QWidget* parent = nullptr);
    ~KorvaneApp() override;

    RootScreen currentScreen() const { return _current; }
    QWidget* currentScreenWidget() const { return _currentWidget; }
    std::optional<QString> pendingResetToken() const { return _resetToken; }
    bool startupCheckEnded() const { return _startupCheckEnded; }

    // The reset-password screen's completion action: clears the pending token and chooses again.
    void completeResetPassword();

    // The "reset_token" query parameter of `address`, none when absent or empty.
    static std::optional<QString> resetTokenOf(const QUrl& address);

signals:
    // The start-up task has ended; the screen choice has been made with its result.
    void startupFinished();
    // Emitted after the shown screen changed.
    void screenChanged(RootScreen screen);

private:
    void _installLiveChannelHandlers();
    void _checkResetToken(const QUrl& startAddress);
    QCoro::Task<> _startup();
    void _build();
    void _applyTheme();
    void _applyLocale();
    QWidget* _makeScreen(RootScreen screen);

    ProviderRegistry& _registry;
    QStackedLayout* _stack = nullptr;
    korvane::LocalizationScope* _localization = nullptr;
    RootScreen _current = RootScreen::Progress;
    QPointer<QWidget> _currentWidget;
    std::optional<QString> _resetToken;
    bool _startupCheckEnded = false;
};
