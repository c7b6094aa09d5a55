#pragma once

#include "providers/teams/access/HostAccessFlows.h"

#include <QDialog>

class QPushButton;

namespace korvane {

// Asked when a member's vault key cannot be held as the one this device pinned for them (Run Setup, Add Host
// Access, Rotate Key): another key, the pinned address under another account, or only a pin of the older form.
// Names the member and both fingerprints (selectable, to compare with the member's own), says which doubt it is
// and what trusting the key means, and goes on only on "Trust New Key". Cancel has the focus and is the default; Cancel, Enter and Escape reject,
// and then nothing is sealed. Texts from the localized catalogue.
class MemberKeyChangedDialog : public QDialog {
    Q_OBJECT
public:
    MemberKeyChangedDialog(const MemberKeyChange& change, QWidget* parent);

    QPushButton* trustButton() const { return _trust; }

private:
    QPushButton* _trust = nullptr;
};

} // namespace korvane
