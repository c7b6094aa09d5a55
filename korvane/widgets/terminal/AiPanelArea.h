#pragma once
// The terminal area of an SSH tab with the assistant panel: the panel beside the terminal (a draggable
// divider between them) when the area is wide enough, else a bottom sheet over the terminal with a draggable
// handle that snaps to 0.62 or 0.95 of the height (AiPanelGeometry, AiSheetGeometry).
//
// Tab view wiring: the view puts its terminal widget in with setTerminal, the assistant panel with setPanel,
// and sets setPanelShown from the tab's panel-open flag (SSH tabs only). terminalAreaChanged reports the size
// the terminal gets (for the controller's resize). Keyboard: the divider takes Left/Right, the sheet's handle
// Up/Down (20 pixels a press), both reachable with Tab.

#include "providers/assistant/AiTerminalHooks.h"

#include <QPointer>
#include <QWidget>

class QVariantAnimation;

namespace korvane {

class AiPanelArea : public QWidget {
    Q_OBJECT
public:
    static constexpr int keyStep = 20;

    explicit AiPanelArea(QWidget* parent = nullptr);

    void setTerminal(QWidget* terminal);
    void setPanel(QWidget* panel);
    void setPanelShown(bool shown);
    // Keeps the panel beside the terminal at every size, never as a bottom sheet (AiPanelGeometry::sideBySide).
    void setSideBySideOnly(bool sideBySideOnly);

    AiPanelGeometry geometryNow() const;
    double terminalShare() const { return _terminalShare; }
    QWidget* divider() const { return _divider; }
    QWidget* sheet() const { return _sheet; }
    QWidget* sheetHandle() const { return _handle; }

    // The same as dragging the divider or the sheet's handle (the sheet snaps afterwards when `release`).
    void dragDivider(double dx);
    void dragSheet(double dy, bool release);

signals:
    void terminalAreaChanged(QSize size);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _relayout();
    void _snapSheet();

    QPointer<QWidget> _terminal;
    QPointer<QWidget> _panel;
    QWidget* _backdrop = nullptr; // the panel's plain background beside the terminal
    QWidget* _divider = nullptr;
    QWidget* _sheet = nullptr;
    QWidget* _handle = nullptr;
    QVariantAnimation* _snap = nullptr;
    bool _panelShown = false;
    bool _sideBySideOnly = false;
    double _terminalShare = AiPanelGeometry::initialTerminalShare;
    double _sheetShare = AiSheetGeometry::initialShare;
    QPoint _dragFrom;
    QSize _lastTerminalSize;
};

} // namespace korvane
