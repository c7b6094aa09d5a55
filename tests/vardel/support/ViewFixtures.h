/*
 * Builds a TerminalControllerImpl whose text input connection discards what it is told and whose
 * timer drops its callback. Bytes the controller emits through output gather in sent until take()
 * hands them over and leaves it empty, and the modifier keys the controller asks for come from a
 * plain field the test sets. ManualFocus stands apart from the fixture: a test changes the focus
 * through it and the listeners run before the call returns.
 */
#pragma once

// A controller on the real engine with its output collected and fake text input, for the view tests.

#include "TestPaths.h"
#include "controller/TerminalController.h"

#include <QDir>
#include <QImage>
#include <QObject>

#include <memory>

namespace vardel::testing {

class NoConnection final : public TextInputConnection {
public:
    void setEditingState(const TextEditingValue&) override {}
    void updateConfig(const TextInputConfiguration&) override {}
    void show() override {}
    void setGeometry(const QRectF&, const QRectF&, const QSizeF&, const QTransform&) override {}
    void close() override {}
};

class NoTextInput final : public TextInputPlatform {
public:
    std::unique_ptr<TextInputConnection> attach(const TextInputConfiguration&) override
    {
        return std::make_unique<NoConnection>();
    }
};

class IdleTimer final : public OneShotTimer {
public:
    void start(int, std::function<void()>) override {}
    void cancel() override {}
};

class ManualFocus final : public TerminalFocusNode {
public:
    bool focused = true;
    std::vector<std::pair<int, std::function<void()>>> listeners;
    bool hasFocus() const override { return focused; }
    void requestFocus() override { set(true); }
    void unfocus() override { set(false); }
    int addFocusListener(std::function<void()> l) override
    {
        listeners.emplace_back(int(listeners.size()) + 1, std::move(l));
        return int(listeners.size());
    }
    void removeFocusListener(int id) override
    {
        std::erase_if(listeners, [id](const auto& l) { return l.first == id; });
    }
    void set(bool f)
    {
        focused = f;
        // Iterates over a copy, so a listener may add or remove listeners while it runs; one
        // removed during the round is still called in it. The round also runs when f equals the
        // present state.
        const auto copy = listeners;
        for (const auto& l : copy)
            l.second();
    }
};

struct ControllerFixture {
    std::unique_ptr<TerminalControllerImpl> controller;
    QByteArray sent;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;

    explicit ControllerFixture(int scrollback = 1000)
    {
        TerminalConfig config = applicationTerminalConfig(nullptr);
        config.scrollbackLimit = scrollback;
        controller = std::make_unique<TerminalControllerImpl>(config, std::make_shared<NoTextInput>(),
                                                              std::make_unique<IdleTimer>());
        // This lambda and the next capture this, so the fixture has to stay at its address. The
        // declared destructor and the unique_ptr member already rule out moving and copying it.
        QObject::connect(controller.get(), &TerminalControllerImpl::output, [this](const QByteArray& b) { sent += b; });
        controller->currentModifiers = [this] { return modifiers; };
    }
    // Runs while sent and modifiers still exist: members are destroyed in reverse order, so both
    // are gone when the controller itself is deleted.
    ~ControllerFixture() { controller->dispose(); }
    QByteArray take() { return std::exchange(sent, QByteArray()); }
    void write(const QByteArray& b) { controller->write(b); }
};

// Saves an image for people to look at under the build folder's test-artifacts.
inline QString saveArtifact(const QImage& image, const QString& name)
{
    const QString path = testpaths::artifactsDir() + QLatin1Char('/') + name + QStringLiteral(".png");
    image.save(path);
    return path;
}

} // namespace vardel::testing
