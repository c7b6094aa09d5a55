#pragma once

#include <QObject>

#include <concepts>
#include <functional>
#include <memory>
#include <utility>

namespace korvane {

// State holders: each publishes one immutable state value, replaced whole, and says so through changed().
//
// A reader takes state() (a reference valid until the next publication) or snapshot() (a shared pointer that
// stays valid across waits). Nothing mutates a published value in place: a holder builds the next value and
// publishes it. Holders live on the user-interface thread and are touched only there.

// The non-template half: Qt signals cannot live in a class template.
class StateHolderBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~StateHolderBase() override;

signals:
    // Emitted after every publication, with the new state already in place.
    void changed();
};

template <typename State>
class StateHolder : public StateHolderBase {
public:
    using StateType = State;

    explicit StateHolder(State initial = State{}, QObject* parent = nullptr)
        : StateHolderBase(parent)
        , _state(std::make_shared<const State>(std::move(initial)))
    {}

    const State& state() const { return *_state; }
    std::shared_ptr<const State> snapshot() const { return _state; }

    // Calls onChange(const State&) after every publication while `context` lives.
    template <typename F>
    QMetaObject::Connection watch(QObject* context, F&& onChange) const
    {
        return QObject::connect(this, &StateHolderBase::changed, context,
                                [this, f = std::forward<F>(onChange)]() { f(*_state); });
    }

protected:
    // Replaces the state whole and emits changed(), also when the new value equals the old one: flows are
    // observed as the list of what was published.
    void publish(State next)
    {
        _state = std::make_shared<const State>(std::move(next));
        emit changed();
    }

private:
    std::shared_ptr<const State> _state;
};

// A plain value that any view reads and sets (navigation and layout). Setting an equal value publishes nothing.
template <std::equality_comparable T>
class ValueHolder : public StateHolder<T> {
public:
    explicit ValueHolder(T initial = T{}, QObject* parent = nullptr)
        : StateHolder<T>(std::move(initial), parent)
    {}

    const T& value() const { return this->state(); }

    void set(T next)
    {
        if (next == this->state())
            return;
        this->publish(std::move(next));
    }

    template <typename F>
    void update(F&& change)
    {
        set(std::forward<F>(change)(this->state()));
    }
};

// A value computed from other holders, recomputed whenever one of them changes; publishes only real changes.
// The sources must be holders that outlive this one or that are destroyed together with it.
template <std::equality_comparable T>
class DerivedHolder : public StateHolder<T> {
public:
    template <typename... Sources>
    explicit DerivedHolder(std::function<T()> compute, const Sources&... sources)
        : StateHolder<T>(compute())
        , _compute(std::move(compute))
    {
        (QObject::connect(&sources, &StateHolderBase::changed, this, [this] { _recompute(); }), ...);
    }

    const T& value() const { return this->state(); }

private:
    void _recompute()
    {
        T next = _compute();
        if (next == this->state())
            return;
        this->publish(std::move(next));
    }

    std::function<T()> _compute;
};

} // namespace korvane
