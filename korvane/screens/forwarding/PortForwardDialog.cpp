/*
 * Builds the form for a port-forwarding rule and keeps it in step with a
 * PortForwardDialogNotifier, which holds the form's state. Input goes one way, from the widgets'
 * signals into the notifier's setters; every state change comes back through _show(), which writes
 * texts, selections, errors and button states into the widgets. The way back must not fire the
 * input signals again, so texts are set with signals blocked and the drop-downs listen to
 * activated. Saving runs detached in the notifier, which asks for the close with the result that
 * the dialog then keeps.
 */
#include "screens/forwarding/PortForwardDialog.h"

#include "l10n/generated/AppLocalizations.h"
#include "providers/app/AppProviders.h"
#include "providers/forwarding/PortForwardingNotifier.h"
#include "providers/hosts/HostsNotifier.h"
#include "services/ApiService.h"
#include "services/FailureBoundary.h"
#include "services/VaultItemOpener.h"
#include "widgets/common/DialogKit.h"
#include "widgets/common/LabelledField.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace korvane {

namespace {

// Writes a state's text into a field without telling the notifier, which would otherwise receive
// its own value back as an edit. Equal text is left alone, because setText() moves the cursor to
// the end and clears the undo history: typing in the middle of a label would throw the cursor to
// its end at each key.
void syncText(QLineEdit* edit, const QString& text)
{
    if (edit->text() == text)
        return;
    const QSignalBlocker block(edit);
    edit->setText(text);
}

} // namespace

// An empty rule means a new one, which changes the title and the operation name that the save is
// reported under. The notifier is made before the widgets, since offersRestart() and the
// connections need it, and the first _show() comes last, when each widget it touches exists.
PortForwardDialog::PortForwardDialog(ProviderRegistry& registry, std::optional<PortForwardingRule> rule,
                                     bool wasRunning, QWidget* parent)
    : QDialog(parent)
    , ViewPrompts(this)
{
    setObjectName(QStringLiteral("port-forward-dialog"));
    applyTheme(this);
    const AppLocalizations& t = AppLocalizations::of(parent ? static_cast<QObject*>(parent) : this);
    setWindowTitle(rule ? t.editPortForward() : t.addPortForward());
    setAccessibleName(windowTitle());
    HostsNotifier& hosts = registry.read(hostsProvider);
    _notifier = new PortForwardDialogNotifier(
        PortForwardDialogNotifier::Dependencies{.rules = registry.read(portForwardingProvider),
                                                .reporter = registry.read(sentryReporterProvider),
                                                .vault = registry.read(vaultItemOpenerProvider),
                                                .hosts = hosts},
        rule, wasRunning, *this, this);

    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->addWidget(titleLabel(windowTitle(), this));

    _labelField = labelledEdit(t.label(), t.devServerTunnel(), QStringLiteral("forward-label"), this);
    column->addWidget(_labelField);

    _type = new QComboBox(this);
    _type->setObjectName(QStringLiteral("forward-type"));
    // The kind is stored as the entry's data, which both the activated handler and _show() use to
    // translate between index and kind. The unknown kind isn't offered, so it can't be chosen.
    for (const ForwardKind kind : {ForwardKind::local, ForwardKind::remote, ForwardKind::dynamic})
        _type->addItem(forwardTypeText(kind, t), int(kind));
    _typeField = new LabelledField(QStringLiteral("forward-type-field"), _type, this);
    _typeField->setTexts(t.type());
    column->addWidget(_typeField);

    _host = new QComboBox(this);
    _host->setObjectName(QStringLiteral("forward-host"));
    // This entry must stay at index 0: _show() selects 0 when the form has no host. Its invalid
    // QVariant is what the activated handler turns into an empty host id, while the real entries
    // carry the id of their host.
    _host->addItem(t.selectHost(), QVariant());
    for (const Host& h : hosts.state())
        _host->addItem(h.label + QStringLiteral(" (") + h.hostname + QLatin1Char(')'), h.id);
    _hostField = new LabelledField(QStringLiteral("forward-host-field"), _host, this);
    _hostField->setTexts(t.host());
    column->addWidget(_hostField);

    _localPortField = labelledEdit(t.localPort(), QStringLiteral("8080"), QStringLiteral("forward-local-port"), this);
    _localPortField->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(_localPortField);
    _remoteHostField =
        labelledEdit(t.remoteHost(), QStringLiteral("localhost"), QStringLiteral("forward-remote-host"), this);
    column->addWidget(_remoteHostField);
    _remotePortField =
        labelledEdit(t.remotePort(), QStringLiteral("3000"), QStringLiteral("forward-remote-port"), this);
    _remotePortField->edit()->setInputMethodHints(Qt::ImhDigitsOnly);
    column->addWidget(_remotePortField);
    _bindField = labelledEdit(t.bindAddress(), QString::fromLatin1(kDefaultBindAddress),
                              QStringLiteral("forward-bind-address"), this);
    column->addWidget(_bindField);
    column->addStretch(1);

    // The row has to be the last item of the column when Save & Restart is inserted, because the
    // code below finds it at count() - 1. Anything added to the column in between would be taken
    // for the row.
    _save = addCancelRow(this, column, t);
    _save->setObjectName(QStringLiteral("forward-save"));
    _saveRestart = new QPushButton(this);
    _saveRestart->setObjectName(QStringLiteral("forward-save-restart"));
    _saveRestart->setAutoDefault(false);
    _saveRestart->setProperty("variant", "text");
    // Between Cancel and Save, so the tab order reads Cancel, Save & Restart, Save.
    if (auto* row = qobject_cast<QHBoxLayout*>(column->itemAt(column->count() - 1)->layout()))
        row->insertWidget(row->count() - 1, _saveRestart);
    // Decided once, here; _show() changes this button's text and enabled state but not whether it
    // is visible.
    _saveRestart->setVisible(_notifier->offersRestart());
    setTabOrder(_bindField->edit(), _saveRestart);
    setTabOrder(_saveRestart, _save);
    fitDialog(this, 460, false);

    SentryReporter& reporter = registry.read(sentryReporterProvider);
    const QString operation =
        rule ? QStringLiteral("portForwarding.updateDialog") : QStringLiteral("portForwarding.createDialog");
    // Shared by the two buttons and the text fields; each connection holds its own copy. The
    // connections have the dialog as their context, so they end with it and the captured this
    // isn't used afterwards.
    const auto save = [this, &reporter, operation](bool restart) {
        runDetached(reporter, QStringLiteral("port_forwarding"), operation, _notifier->save(restart));
    };
    connect(_save, &QPushButton::clicked, this, [save] { save(false); });
    connect(_saveRestart, &QPushButton::clicked, this, [save] { save(true); });
    connect(_labelField->edit(), &QLineEdit::textChanged, _notifier, &PortForwardDialogNotifier::setLabel);
    connect(_localPortField->edit(), &QLineEdit::textChanged, _notifier, &PortForwardDialogNotifier::setLocalPort);
    connect(_remoteHostField->edit(), &QLineEdit::textChanged, _notifier, &PortForwardDialogNotifier::setRemoteHost);
    connect(_remotePortField->edit(), &QLineEdit::textChanged, _notifier, &PortForwardDialogNotifier::setRemotePort);
    connect(_bindField->edit(), &QLineEdit::textChanged, _notifier, &PortForwardDialogNotifier::setBindAddress);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so _show() can
    // set the drop-downs without calling the setters here.
    connect(_type, &QComboBox::activated, this,
            [this](int i) { _notifier->setKind(ForwardKind(_type->itemData(i).toInt())); });
    connect(_host, &QComboBox::activated, this, [this](int i) {
        const QVariant id = _host->itemData(i);
        _notifier->setHostId(id.isValid() ? std::optional(id.toLongLong()) : std::nullopt);
    });
    // Submitting one of the text fields saves as the Save button does, without a restart, also
    // where Save & Restart is offered.
    for (LabelledField* field : {_labelField, _localPortField, _remoteHostField, _remotePortField, _bindField})
        connect(field, &LabelledField::submitted, this, [save] { save(false); });
    // The result is stored before accept(), because whoever waits for the dialog reads result() as
    // soon as it has closed.
    connect(_notifier, &PortForwardDialogNotifier::closeRequested, this, [this](const Json& result) {
        _result = result;
        accept();
    });
    // The watcher covers later changes; the direct call fills the widgets with the state the
    // notifier starts with.
    _notifier->watch(this, [this](const PortForwardDialogState&) { _show(); });
    _show();
}

PortForwardDialog::~PortForwardDialog()
{
    // From here on isShown() answers false, even if the widget still counts as visible.
    _destroying = true;
}

void PortForwardDialog::_show()
{
    // Held by reference through the whole method, so nothing below may change the notifier's state
    // in passing.
    const PortForwardDialogState& s = _notifier->state();
    const AppLocalizations& t = AppLocalizations::of(this);
    const PortForwardForm& f = s.form;
    syncText(_labelField->edit(), f.label);
    syncText(_localPortField->edit(), f.localPort);
    syncText(_remoteHostField->edit(), f.remoteHost);
    syncText(_remotePortField->edit(), f.remotePort);
    syncText(_bindField->edit(), f.bindAddress);
    // An edited rule's unknown kind shows as the local forward it runs as, until another is chosen.
    _type->setCurrentIndex(qMax(0, _type->findData(int(f.type.kind))));
    // A host that is no longer listed keeps its id; the drop-down then shows no entry.
    _host->setCurrentIndex(f.hostId ? _host->findData(*f.hostId) : 0);

    // The example ports follow the type: a dynamic rule gets 1080 here, local and remote ones
    // 8080. Below, a remote rule gets 8080 as its remote example and the others 3000.
    _localPortField->setTexts(localPortCaption(f.type.kind, t),
                              f.type.kind == ForwardKind::dynamic ? QStringLiteral("1080") : QStringLiteral("8080"));
    _remotePortField->setTexts(t.remotePort(),
                               f.type.kind == ForwardKind::remote ? QStringLiteral("8080") : QStringLiteral("3000"));
    _remoteHostField->setVisible(showsRemoteHost(f.type.kind));
    _remotePortField->setVisible(showsRemotePort(f.type.kind));

    // Each error is handed over on every render, so one that the state no longer has doesn't stay
    // behind in its field.
    _labelField->setError(s.errors.label);
    _typeField->setError(s.errors.type);
    _hostField->setError(s.errors.host);
    _localPortField->setError(s.errors.localPort);
    _remoteHostField->setError(s.errors.remoteHost);
    _remotePortField->setError(s.errors.remotePort);
    _bindField->setError(s.errors.bindAddress);

    setButtonText(_save, s.saving ? t.saving() : t.save());
    // "&&": a single ampersand would mark a mnemonic.
    _saveRestart->setText(s.saving ? t.saving() : QStringLiteral("Save && Restart"));
    _saveRestart->setAccessibleName(s.saving ? t.saving() : QStringLiteral("Save & Restart"));
    // Both buttons are locked while a save runs, so a second click can't start another one.
    _save->setEnabled(!s.saving);
    _saveRestart->setEnabled(!s.saving);
    // Fields come and go with the type, so the dialog is fitted to its content again after each
    // render.
    adjustSize();
}

} // namespace korvane
