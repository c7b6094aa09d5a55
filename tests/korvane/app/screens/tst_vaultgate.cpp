// The vault gate as a widget against the fake account service: the keyboard, the texts it shows for the
// checks and failures, the switches, and the reset dialog; rendered to PNG. Its decisions are tested without
// widgets in tests/korvane/auth/signin (tst_vaultgateflow).

#include "ScreenHost.h"
#include "StartupHarness.h"

#include "FakeAccountService.h"
#include "l10n/LocalizationScope.h"
#include "providers/app/AppProviders.h"
#include "providers/auth/AuthNotifier.h"
#include "providers/vault/VaultGateFlow.h"
#include "providers/vault/VaultNotifier.h"
#include "screens/vault/VaultGateScreen.h"
#include "services/ApiService.h"
#include "services/LocalUserVerification.h"
#include "services/SodiumCryptoService.h"
#include "services/StorageService.h"
#include "widgets/common/ConfirmDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QHash>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace korvane;

namespace {

// Drives the vault gate in its create and unlock modes through a shown window and reads back
// texts, focus, switches and requests. makeVault() signs in and stores a vault made with kMaster
// on the fake service; open() then shows a gate over the same registry and waits for its settings.
// Both work on the shared _h, so a test that needs its own secure store or provider override must
// set _h up before calling them. After each row the window and harness are dropped, and before
// each row the service is reset.
const QString kMaster = QStringLiteral("correct horse");
const QString kStorageText =
    QStringLiteral("Secure key storage is not available on this device. Install or enable the OS "
                   "keychain/credential manager to remember your vault securely.");

// A computer without any secure store (no keyring service).
class NoSecureStore final : public SecureStore {
public:
    // The unreachable co_return makes this a coroutine. The exception is therefore carried by the
    // returned task and surfaces when it is awaited, not at the call itself.
    QCoro::Task<std::optional<QString>> read(QString) override
    {
        throw SecureStoreUnavailable("no secure store");
        co_return std::nullopt;
    }
    // Like read(), it fails through the task, so callers meet the error at their await.
    QCoro::Task<> write(QString, QString) override
    {
        throw SecureStoreUnavailable("no secure store");
        co_return;
    }
    QCoro::Task<> remove(QString) override
    {
        throw SecureStoreUnavailable("no secure store");
        co_return;
    }
};

// A keyring whose unlock prompt was dismissed when the vault's key was to be stored: the vault's writes are
// refused with the store's own words; the session's token is kept.
class LockedKeyring final : public SecureStore {
public:
    // A missing key gives nullopt, which stays distinct from a key stored with an empty value.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const std::optional<QString> value = _values.contains(key) ? std::optional(_values.value(key)) : std::nullopt;
        co_return value;
    }
    // Only keys containing "vault" (lower case) are refused. Other writes succeed, which is what
    // lets a test sign in with this store before the vault's key fails.
    QCoro::Task<> write(QString key, QString value) override
    {
        if (key.contains(QLatin1String("vault")))
            throw SecureStoreError("secure store: write of \"" + key.toStdString() +
                                   "\" failed: Cannot create an item in a locked collection");
        _values.insert(key, value);
        co_return;
    }
    // Removal is not refused for vault keys, and removing a key that was never stored does
    // nothing.
    QCoro::Task<> remove(QString key) override
    {
        _values.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> _values;
};

// A computer that answers whether biometrics can be checked as the test says, and asks nobody.
class BiometricsAnswer final : public LocalUserVerification {
public:
    explicit BiometricsAnswer(bool available)
        : _available(available)
    {}
    // This and isDeviceSupported() give the same answer, so a test switches both with one
    // constructor argument.
    QCoro::Task<bool> canCheckBiometrics() override { co_return _available; }
    QCoro::Task<bool> isDeviceSupported() override { co_return _available; }
    // Says no even when biometrics are reported as available, so no test can pass by way of a
    // successful prompt.
    QCoro::Task<bool> authenticate(QString) override { co_return false; }

private:
    bool _available;
};

// Appends "-edit" to the name, and gives null when the screen has no such field. submit() uses
// that null to tell the unlock form from the create form.
QLineEdit* edit(QWidget* screen, const char* name)
{
    return screen->findChild<QLineEdit*>(QString::fromLatin1(name) + QStringLiteral("-edit"));
}

} // namespace

class TestVaultGate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(_fake.start(), qPrintable(_fake.errorString())); }
    // Runs before each data row, so a vault made in one row does not exist in the next.
    void init() { QVERIFY(_fake.reset()); }
    // The window goes first because its gate works on the harness's registry. Qt Test also calls
    // this after a failed row, and resetting an empty pointer does nothing.
    void cleanup()
    {
        _host.reset();
        _h.reset();
    }

    // The checks' texts, submitted with Enter in the confirmation field.
    void checks_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("message");
        // One character short, with equal fields, so only the length check can produce this text.
        QTest::addRow("seven characters") << "1234567"
                                          << "1234567"
                                          << "Master password must be at least 8 characters.";
        // Being told about the mismatch shows that eight characters got past the length check.
        QTest::addRow("eight pass the length check") << "12345678"
                                                     << "12345679"
                                                     << "Master passwords do not match.";
        // Both have eight characters and differ only in the first letter, so the comparison has to
        // respect case.
        QTest::addRow("differs in case") << "Password"
                                         << "password"
                                         << "Master passwords do not match.";
        // Eight characters against nine: they would count as equal if blanks were trimmed.
        QTest::addRow("trailing blank") << "password"
                                        << "password "
                                        << "Master passwords do not match.";
    }

    void checks()
    {
        QFETCH(QString, password);
        QFETCH(QString, confirmation);
        QFETCH(QString, message);
        auto* gate = open(VaultGateMode::create);
        // The field must have focus without a click, as the typing below starts there.
        QVERIFY(edit(gate, "vault-password")->hasFocus());
        QTest::keyClicks(edit(gate, "vault-password"), password);
        QTest::keyClick(edit(gate, "vault-password"), Qt::Key_Tab);
        QVERIFY(edit(gate, "vault-confirm")->hasFocus());
        QTest::keyClicks(edit(gate, "vault-confirm"), confirmation);
        QTest::keyClick(edit(gate, "vault-confirm"), Qt::Key_Return);
        // Polled, since the text need not be there as soon as the key event returns.
        QTRY_COMPARE(gate->error(), message);
        QVERIFY(!gate->isSubmitting());
        QVERIFY(gate->findChild<QLabel*>("vault-error")->isVisible());
        QVERIFY(edit(gate, "vault-password")->hasFocus()); // back in the field once the button is free again
    }

    // The keyboard: Enter in any field submits; Tab leads from the password field to the next control, never
    // to the show/hide eye, which comes after the form's links and shows the password when pressed.
    void keyboard_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<QString>("enterIn");
        QTest::addColumn<QString>("afterPassword"); // where Tab from the password field lands
        QTest::addRow("create: Enter in the password field") << true << "vault-password"
                                                             << "vault-confirm-edit";
        QTest::addRow("create: Enter in the confirmation") << true << "vault-confirm"
                                                           << "vault-confirm-edit";
        // The unlock form has no confirmation field, so Tab goes straight on to the remember
        // switch.
        QTest::addRow("unlock: Enter in the password field") << false << "vault-password"
                                                             << "vault-remember";
    }

    void keyboard()
    {
        QFETCH(bool, create);
        QFETCH(QString, enterIn);
        QFETCH(QString, afterPassword);
        // Has to come before open(), which would otherwise show the unlock gate for an account
        // that has no vault yet.
        if (!create)
            makeVault();
        auto* gate = open(create ? VaultGateMode::create : VaultGateMode::unlock);
        QLineEdit* password = edit(gate, "vault-password");
        QVERIFY(password->hasFocus());
        QTest::keyClick(password, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), afterPassword);
        // Tab on from the sign-out link, the last link: the eye, which Space presses.
        auto* logout = gate->findChild<QPushButton*>("vault-logout");
        // Focus is put on the link directly, so the test doesn't depend on how many controls lie
        // between it and the password field.
        logout->setFocus(Qt::TabFocusReason);
        QTest::keyClick(logout, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("vault-password-eye"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // Normal echo means that Space pressed the eye and the password is now readable.
        QCOMPARE(password->echoMode(), QLineEdit::Normal);

        // Five characters are refused in both modes, so the length message is proof that Enter
        // submitted the form.
        password->setText(QStringLiteral("short"));
        // enterIn holds the name without "-edit", which edit() adds, while afterPassword holds
        // full object names because it is compared with the focused widget. The temporary byte
        // array lives until the whole call is over.
        QTest::keyClick(edit(gate, enterIn.toLatin1().constData()), Qt::Key_Return);
        QTRY_COMPARE(gate->error(), QStringLiteral("Master password must be at least 8 characters."));
    }

    // Ticking "remember" shows the keep switch in the place kept for it: the submit button stays where it was.
    // The keep switch's description names biometrics only where this computer can check them.
    void rememberSwitch_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("biometrics");
        QTest::addColumn<QString>("keepText");
        const QString plain =
            QStringLiteral("Unlock the vault on your next login without re-entering your master password.");
        const QString biometric =
            QStringLiteral("Allow biometric restore on next login without re-entering your master password.");
        // The plain text is checked in both modes; the biometric one in unlock mode.
        QTest::addRow("create, no biometrics here") << true << false << plain;
        QTest::addRow("unlock, no biometrics here") << false << false << plain;
        QTest::addRow("unlock, biometrics available") << false << true << biometric;
    }

    void rememberSwitch()
    {
        QFETCH(bool, create);
        QFETCH(bool, biometrics);
        QFETCH(QString, keepText);
        // Made here and not left to signIn(), so that the override below is in place before the
        // account signs in and the gate is built.
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        BiometricsAnswer verification(biometrics);
        // The cast passes the object as the interface type instead of the test's own subclass.
        _h->registry->overrideWith(localUserVerificationProvider, static_cast<LocalUserVerification&>(verification));
        if (!create)
            makeVault();
        auto* gate = open(create ? VaultGateMode::create : VaultGateMode::unlock);
        auto* submit = gate->findChild<QPushButton*>("vault-submit");
        auto* keep = gate->findChild<QWidget*>("vault-keep");
        const auto buttonAt = [&] {
            // Qt posts layout changes as events. Delivering the pending ones now makes the
            // position below the one after the switch appeared or vanished, not the stale one.
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // Window coordinates also reveal a move of any widget the button sits in, which its
            // position within its parent would hide.
            return submit->mapTo(&_host->window, QPoint(0, 0));
        };
        const QPoint before = buttonAt();
        QVERIFY(!keep->isVisible());
        gate->findChild<QCheckBox*>("vault-remember")->click();
        QVERIFY(keep->isVisible());
        QCOMPARE(buttonAt(), before);
        const QString shown = gate->findChild<QLabel*>("vault-keep-description")->text();
        QCOMPARE(shown, keepText);
        gate->findChild<QCheckBox*>("vault-remember")->click();
        // Hiding the keep switch again must not move the button either.
        QCOMPARE(buttonAt(), before);
    }

    // Unlock: the switches show what this device remembers and the keep switch follows remember; a wrong
    // password's text; the right one opens the vault.
    void unlock()
    {
        makeVault();
        StorageService& storage = _h->registry->read(storageServiceProvider);
        VaultNotifier& vault = _h->registry->read(vaultProvider);
        // The key and the keep flag are stored before the gate opens, because the switches are
        // expected to come up already on.
        testwait::await(storage.setVaultKey(QStringLiteral("cHVi"), QStringLiteral("c2Vj")));
        testwait::await(storage.setKeepVaultAfterLogout(true));
        auto* gate = open(VaultGateMode::unlock);
        auto* remember = gate->findChild<QCheckBox*>("vault-remember");
        QTRY_VERIFY(remember->isChecked());
        QVERIFY(gate->findChild<QCheckBox*>("vault-keep")->isChecked());

        submit(gate, QStringLiteral("wrong horse"));
        // The wait is for the attempt to end and not for a text, so the error and the lock are
        // both read in their final state.
        QTRY_VERIFY_WITH_TIMEOUT(!gate->isSubmitting(), 20000);
        QCOMPARE(gate->error(), QStringLiteral("Incorrect master password. Please try again."));
        // A wrong password must leave the vault locked, not just show a message.
        QVERIFY(vault.state().isLocked());

        // Remember is on at this point, so the click turns it off and the keep switch has to go
        // with it.
        remember->click();
        QVERIFY(!gate->findChild<QCheckBox*>("vault-keep")->isVisible());
        edit(gate, "vault-password")->clear();
        submit(gate, kMaster);
        QTRY_VERIFY_WITH_TIMEOUT(!vault.state().isLocked(), 20000);
        // The vault may open before the gate has finished its own work, so the end of the submit
        // is awaited separately.
        QTRY_VERIFY(!gate->isSubmitting());
        // The text left by the wrong password has to be gone after the successful try.
        QVERIFY(gate->error().isEmpty());
        QVERIFY(!gate->findChild<QLabel*>("vault-error")->isVisible());
    }

    // Without a secure store, remember on: unlocking still succeeds; the notice shows and the switch goes off
    // and stays disabled.
    void unlockWithoutSecureStore()
    {
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        _h->secureStore = std::make_unique<NoSecureStore>();
        // The registry is made again after the store is swapped, and before anything is read from
        // it, so that its services work with the store that throws.
        _h->makeRegistry();
        makeVault();
        StorageService& storage = _h->registry->read(storageServiceProvider);
        testwait::await(storage.setKeepVaultAfterLogout(true));
        auto* gate = open(VaultGateMode::unlock);
        auto* remember = gate->findChild<QCheckBox*>("vault-remember");
        // Turned on before submitting, so the unlock also tries to store the key and runs into the
        // missing store.
        remember->click();
        submit(gate, kMaster);
        VaultNotifier& vault = _h->registry->read(vaultProvider);
        // The vault has to open although storing the key fails: the two outcomes are independent.
        QTRY_VERIFY_WITH_TIMEOUT(!vault.state().isLocked(), 20000);
        QTRY_VERIFY(!gate->isSubmitting());
        // The form shows an error text even though the unlock succeeded, so an empty error() can't
        // be used as the only sign of success.
        QCOMPARE(gate->error(), kStorageText);
        QVERIFY(gate->findChild<QLabel*>("vault-storage-notice")->isVisible());
        QVERIFY(!remember->isChecked());
        QVERIFY(!remember->isEnabled());
        QVERIFY(!gate->findChild<QWidget*>("vault-keep")->isVisible());
    }

    // Create with "remember" on while the keyring stays locked: the vault is made, and the window says in plain
    // words why the key was not remembered instead of showing the store's text.
    void lockedKeyringSaysTheKeyWasNotRemembered()
    {
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        _h->secureStore = std::make_unique<LockedKeyring>();
        _h->makeRegistry();
        // No makeVault() here, as the gate itself is to create the vault. open() signs in, which
        // the store allows because it refuses vault keys only.
        auto* gate = open(VaultGateMode::create);
        gate->findChild<QCheckBox*>("vault-remember")->click();
        submit(gate, kMaster, kMaster);
        // The account's own flag is watched, since it shows that the vault was made whatever
        // happened to the key.
        QTRY_VERIFY_WITH_TIMEOUT(_h->registry->read(authProvider).state().user->vaultSetup, 20000);
        QTRY_VERIFY(!gate->isSubmitting());
        // The form stays free of errors; the message appears in the window's snack label instead.
        QCOMPARE(gate->error(), QString());
        auto* snack = _host->window.findChild<QLabel*>(QStringLiteral("snack"));
        // Ends the test here if the label is missing, before the pointer is used below.
        QVERIFY(snack);
        QTRY_VERIFY(snack->isVisible());
        QCOMPARE(snack->text(),
                 QStringLiteral("Your vault key was not remembered on this device because the keyring "
                                "stayed locked. The vault is open; unlock the keyring and turn on "
                                "remembering next time."));
        _host->render(QStringLiteral("vault-key-not-remembered"), 1280);
    }

    // The reset dialog: the red button only for RESET (blanks around it allowed); only that button resets.
    void resetDialog_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("close"); // "confirm", "cancel", "escape", "outside"
        QTest::addRow("lower case") << "reset" << false << "cancel";
        // Blanks around the word are ignored, but "RESETS" and "reset" in the other rows must keep
        // the button disabled.
        QTest::addRow("blanks around") << "  RESET  " << true << "confirm";
        QTest::addRow("exact") << "RESET" << true << "confirm";
        QTest::addRow("more letters") << "RESETS" << false << "escape";
        // An enabled button alone must not reset anything: this row and the next close the dialog
        // with the right word typed.
        QTest::addRow("typed, then cancelled") << "RESET" << true << "cancel";
        QTest::addRow("typed, then a click outside") << "RESET" << true << "outside";
    }

    void resetDialog()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        QFETCH(QString, close);
        makeVault();
        auto* gate = open(VaultGateMode::unlock);
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-forgot"), Qt::LeftButton);
        ConfirmDialog* dialog = nullptr;
        // The search is assigned anew on each poll, so dialog ends up pointing at the one that
        // appeared. The inner parentheses mark the assignment as intended.
        QTRY_VERIFY((dialog = _host->window.findChild<ConfirmDialog*>()));
        QCOMPARE(dialog->findChild<QLabel*>("vault-reset-title")->text(), QStringLiteral("Reset encrypted vault?"));
        auto* field = dialog->findChild<QLineEdit*>("vault-reset-field");
        QVERIFY(field->hasFocus());
        // Checked before typing, so an empty field is shown to keep the button disabled.
        QVERIFY(!dialog->confirmButton()->isEnabled());
        QTest::keyClicks(field, typed);
        QCOMPARE(dialog->confirmButton()->isEnabled(), enabled);
        // Confirming is done with Enter in the field, so the keyboard path is covered too. The
        // last case clicks the dialog widget itself at (5, 5), near its corner, away from the
        // field and the buttons.
        if (close == QLatin1String("confirm"))
            QTest::keyClick(field, Qt::Key_Return);
        else if (close == QLatin1String("cancel"))
            QTest::mouseClick(dialog->cancelButton(), Qt::LeftButton);
        else if (close == QLatin1String("escape"))
            QTest::keyClick(field, Qt::Key_Escape);
        else
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        // Whichever way is taken, the dialog must be gone from the window before the outcome is
        // judged.
        QTRY_VERIFY(!_host->window.findChild<ConfirmDialog*>());
        AuthNotifier& auth = _h->registry->read(authProvider);
        if (close == QLatin1String("confirm")) {
            QTRY_VERIFY(!auth.state().user->vaultSetup);
            // Only the gate is hosted here, with no root view to replace it, so its button can
            // still be read after the account has changed.
            QCOMPARE(gate->findChild<QPushButton*>("vault-forgot")->text(), QStringLiteral("Resetting vault..."));
        } else {
            // Runs the event loop briefly so that a request sent by mistake would have time to
            // reach the service. open() cleared the log, so an empty list speaks for this dialog
            // alone.
            QTest::qWait(50);
            QVERIFY(bodiesOf(_fake, QStringLiteral("/api/auth/vault/reset")).isEmpty());
            QVERIFY(auth.state().user->vaultSetup);
        }
    }

    // The field's placeholder is the word to type, in every language: typing what it shows allows the reset.
    void resetPlaceholderIsTheWordToType_data()
    {
        QTest::addColumn<QString>("language");
        for (const char* language : {"de", "en", "es", "fr", "ru", "tr", "uz", "zh"})
            QTest::addRow("%s", language) << QString::fromLatin1(language);
    }

    void resetPlaceholderIsTheWordToType()
    {
        QFETCH(QString, language);
        makeVault();
        auto* gate = open(VaultGateMode::unlock);
        // Set while the gate is open but before the dialog exists, so the dialog is built in the
        // chosen language.
        _host->window.findChild<LocalizationScope*>()->setLocale(AppLocale{language, {}, {}});
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-forgot"), Qt::LeftButton);
        ConfirmDialog* dialog = nullptr;
        QTRY_VERIFY((dialog = _host->window.findChild<ConfirmDialog*>()));
        auto* field = dialog->findChild<QLineEdit*>("vault-reset-field");
        // The word itself stays the same in all eight languages; only the text around it may be
        // translated.
        QCOMPARE(field->placeholderText(), QStringLiteral("RESET"));
        // The instruction has to name the same word, or a user following it could not enable the
        // button.
        QVERIFY(dialog->findChild<QLabel*>("vault-reset-instruction")->text().contains(field->placeholderText()));
        QTest::keyClicks(field, field->placeholderText());
        QVERIFY(dialog->confirmButton()->isEnabled());
        // Closes the dialog without resetting, as only the enabled button matters here.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!_host->window.findChild<ConfirmDialog*>());
    }

    void renders_data()
    {
        QTest::addColumn<bool>("create");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("width");
        // Two modes, two themes and two widths make eight rows, with tags such as
        // "unlock-dark-480" that also name the pictures.
        for (const bool create : {true, false})
            for (const bool dark : {false, true})
                for (const int width : {1280, 480})
                    QTest::addRow("%s-%s-%d", create ? "create" : "unlock", dark ? "dark" : "light", width)
                        << create << dark << width;
    }

    void renders()
    {
        QFETCH(bool, create);
        QFETCH(bool, dark);
        QFETCH(int, width);
        _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        // A local host is used instead of open(), because the theme is chosen when the host is
        // made. No sign-in is needed, as the submit below stops at the length check. The host is
        // destroyed on return, before cleanup() drops the harness.
        ScreenHost host(dark);
        auto* gate = host.make<VaultGateScreen>(*_h->registry, create ? VaultGateMode::create : VaultGateMode::unlock);
        gate->findChild<QCheckBox*>("vault-remember")->click();
        // Too short on purpose: the picture then holds the error text as well as the keep switch
        // shown by the click above.
        edit(gate, "vault-password")->setText(QStringLiteral("short"));
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-submit"), Qt::LeftButton);
        QTRY_VERIFY(!gate->error().isEmpty());
        host.render(QStringLiteral("vault-%1").arg(QString::fromLatin1(QTest::currentDataTag())), width,
                    create ? 1100 : 800);
        QCOMPARE(gate->width(), width);
        // A card of its mode's width in a wide window; below 500 the whole width (less the page margins).
        auto* card = gate->findChild<QFrame*>(QStringLiteral("auth-card"));
        // At 1280 the card is 720 wide for create and 440 for unlock. At 480 both modes get 480 -
        // 32 = 448 and the plain role.
        if (width >= 500) {
            QCOMPARE(card->width(), create ? 720 : 440);
            QCOMPARE(card->property("role").toString(), QStringLiteral("card"));
        } else {
            QCOMPARE(card->width(), width - 32);
            QCOMPARE(card->property("role").toString(), QStringLiteral("plain"));
        }
    }

private:
    // A signed-in demo account (the harness made first unless a test made its own).
    void signIn()
    {
        // An existing harness is kept, so the secure store or override a test has put in place
        // stays in use.
        if (!_h)
            _h = std::make_unique<StartupHarness>(_fake.apiUrl());
        AuthNotifier& auth = _h->registry->read(authProvider);
        testwait::await(auth.login(FakeAccountService::demoEmail(), FakeAccountService::demoPassword()));
    }

    // A signed-in account whose vault was made with kMaster.
    void makeVault()
    {
        // Signing in comes first, as the vault is stored for the account of the current session.
        signIn();
        // The crypto service becomes available asynchronously, so its future is awaited before it
        // can be used.
        auto crypto = testwait::await(_h->registry->read(sodiumCryptoServiceProvider).future());
        const VaultSetupPayload payload = testwait::await(crypto->createVault(kMaster));
        // The vault is sent directly through the API service, without a gate. The path has no
        // "/api" prefix here, while the paths in the fake's request log carry it.
        testwait::await(_h->registry->read(apiServiceProvider).put(QStringLiteral("/auth/vault"), payload.toJson()));
        AuthNotifier& auth = _h->registry->read(authProvider);
        // The request above went past the auth state, so the account is fetched again. Until then
        // the user held here would still count as having no vault.
        testwait::await(auth.checkAuth());
        QVERIFY(auth.state().user->vaultSetup);
    }

    // Returns a gate that is shown and has its settings loaded, owned by _host and valid until
    // cleanup() or the next open(). Signs in only if there is no session yet, so it can follow
    // makeVault() or stand alone.
    VaultGateScreen* open(VaultGateMode mode)
    {
        if (!_h || !_h->registry->read(authProvider).state().token)
            signIn();
        // Cleared after the sign-in and any makeVault(), so the log holds only what the gate
        // causes. A failure is a warning because QVERIFY contains a bare return, which a function
        // returning a pointer can't have.
        if (!_fake.clearRequests())
            qWarning("the fake's request log could not be cleared");
        _host = std::make_unique<ScreenHost>();
        auto* gate = _host->make<VaultGateScreen>(*_h->registry, mode);
        // Created before the window is shown, so a signal sent while it is being shown is not
        // missed.
        QSignalSpy loaded(gate, &VaultGateScreen::settingsLoaded);
        // The lambda returns void, which lets QVERIFY compile here. On failure it leaves only the
        // lambda: the test is marked as failed and open() continues.
        [&] { QVERIFY(_host->show(gate)); }();
        // The flags are often read before the screen returns, so the signal went out before the spy was made.
        auto* flow = gate->findChild<VaultGateFlow*>();
        // Passes at once if the flags are already loaded, and otherwise waits for the signal up to
        // the shared await limit. The null check comes first, so a missing flow fails the test
        // before it is used.
        [&] { QVERIFY(flow && (flow->state().settingsLoaded || loaded.wait(int(testwait::kAwaitLimit.count())))); }();
        return gate;
    }

    // Sets the texts directly instead of typing them, which replaces whatever an earlier attempt
    // left in the fields.
    void submit(VaultGateScreen* gate, const QString& password, const QString& confirmation = QString())
    {
        edit(gate, "vault-password")->setText(password);
        // In unlock mode there is no such field, and the confirmation argument is ignored.
        if (auto* confirm = edit(gate, "vault-confirm"))
            confirm->setText(confirmation);
        QTest::mouseClick(gate->findChild<QPushButton*>("vault-submit"), Qt::LeftButton);
    }

    // One service runs for the whole class; init() resets its data between rows instead of
    // restarting it.
    FakeAccountService _fake;
    std::unique_ptr<StartupHarness> _h;
    // Declared after _h, so it would also be destroyed first if cleanup() had not already emptied
    // both.
    std::unique_ptr<ScreenHost> _host;
};

QTEST_MAIN(TestVaultGate)
#include "tst_vaultgate.moc"
