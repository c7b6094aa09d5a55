/*
 * Passes questions and notices on through a guarded view pointer; once the view is destroyed, a
 * question answers false and a notice is dropped.
 */
#include "widgets/common/ViewPrompts.h"

#include "widgets/common/ConfirmDialog.h"
#include "widgets/common/SnackBar.h"

namespace korvane {

ViewPrompts::ViewPrompts(QWidget* view)
    : _view(view)
{}

bool ViewPrompts::isShown() const
{
    return _view && _view->isVisible();
}

QCoro::Task<bool> ViewPrompts::ask(Question question)
{
    if (!_view)
        return []() -> QCoro::Task<bool> { co_return false; }();
    return showConfirmDialog(_view, std::move(question.message), std::move(question.confirmLabel), question.danger);
}

void ViewPrompts::notify(QString text, int displayMs)
{
    // A display time of zero or less selects the snack bar's default.
    if (_view)
        showSnack(_view, text, displayMs > 0 ? displayMs : SnackBar::kDisplayMs);
}

} // namespace korvane
