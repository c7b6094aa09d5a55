#pragma once

#include "services/UserPrompts.h"

#include <QPointer>
#include <QWidget>

namespace korvane {

// UserPrompts for a view: the shared confirmation dialog and the window's snack bar, both placed over the window
// of `view`. A view inherits it beside its feature's interface (which inherits UserPrompts virtually, so that one
// view may serve several features) and passes itself. isShown is the view's visibility; a view whose own rule
// differs (shown until it starts to go away) overrides it.
class ViewPrompts : public virtual UserPrompts {
public:
    explicit ViewPrompts(QWidget* view);

    bool isShown() const override;
    QCoro::Task<bool> ask(Question question) override;
    void notify(QString text, int displayMs = 0) override;

private:
    QPointer<QWidget> _view;
};

} // namespace korvane
