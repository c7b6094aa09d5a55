#pragma once

#include "models/Snippet.h"
#include "providers/state/ProviderRegistry.h"
#include "providers/state/StateHolder.h"
#include "widgets/common/RecordPanel.h"

namespace korvane {

class HomeSections;
class SentryReporter;
class SnippetsNotifier;

// The snippets section: every snippet of the snippets store, in its order, as rows or cards (the list layout),
// with its name, the team badge of a team snippet and its command in monospace, or the label that says why
// the command is not there. The user's own snippets have a menu (Edit, Duplicate, Delete); team snippets
// none. The panel only reads the store: the home screen fetches it.
class SnippetsPanel : public RecordPanel {
    Q_OBJECT
public:
    explicit SnippetsPanel(ProviderRegistry& registry, QWidget* parent = nullptr);

    // The menu of a snippet at `globalPosition`; nothing for a team snippet.
    void showContextMenu(QPoint globalPosition, const Snippet& snippet);

protected:
    void render() override;

private:
    void _duplicate(const Snippet& snippet);
    void _delete(const Snippet& snippet);

    ProviderRegistry& _registry; // handed on to the dialog
    SentryReporter& _reporter;
    SnippetsNotifier& _snippets;
    ValueHolder<QString>& _viewLayout;
};

// Adds the home screen's "snippets" section: this panel and the "snippet" add dialog.
void addSnippetsSection(HomeSections& sections);

} // namespace korvane
