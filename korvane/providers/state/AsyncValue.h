#pragma once

#include "providers/state/StateHolder.h"
#include "utils/SignalWait.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>
#include <functional>
#include <stdexcept>
#include <variant>

namespace korvane {

// An asynchronous value: loading, data or error. The error keeps the original exception, so an awaiting
// caller gets exactly what the producer threw.
template <typename T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(Loading{}); }
    static AsyncValue data(T value) { return AsyncValue(std::move(value)); }
    static AsyncValue error(std::exception_ptr error) { return AsyncValue(Failure{std::move(error)}); }

    bool isLoading() const { return std::holds_alternative<Loading>(_v); }
    bool hasValue() const { return std::holds_alternative<T>(_v); }
    bool hasError() const { return std::holds_alternative<Failure>(_v); }

    // The value; rethrows the error, and fails with std::logic_error while loading.
    const T& value() const
    {
        if (const auto* f = std::get_if<Failure>(&_v))
            std::rethrow_exception(f->error);
        if (const auto* v = std::get_if<T>(&_v))
            return *v;
        throw std::logic_error("asynchronous value is still loading");
    }

    std::exception_ptr error() const
    {
        const auto* f = std::get_if<Failure>(&_v);
        return f ? f->error : nullptr;
    }

    // The error's text (what()), or the empty text.
    QString errorMessage() const
    {
        if (!hasError())
            return {};
        try {
            std::rethrow_exception(error());
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QStringLiteral("unknown error");
        }
    }

private:
    struct Loading {};
    struct Failure {
        std::exception_ptr error;
    };
    template <typename V>
    explicit AsyncValue(V v)
        : _v(std::move(v))
    {}

    std::variant<Loading, T, Failure> _v;
};

// Holds an AsyncValue<T> produced by a task. load() publishes loading, runs the producer and publishes its
// data or error; a newer load() makes the result of an older one be discarded. future() awaits the current
// load. The holder may be destroyed while a load runs: the result is then dropped.
template <typename T>
class AsyncHolder : public StateHolder<AsyncValue<T>> {
public:
    using Producer = std::function<QCoro::Task<T>()>;

    explicit AsyncHolder(QObject* parent = nullptr)
        : StateHolder<AsyncValue<T>>(AsyncValue<T>::loading(), parent)
    {}

    void load(Producer producer)
    {
        const quint64 generation = ++_generation;
        this->publish(AsyncValue<T>::loading());
        _run(std::move(producer), generation);
    }

    // The value of the current load once it has ended; rethrows its error.
    QCoro::Task<T> future()
    {
        QPointer<StateHolderBase> self(this);
        while (self && this->state().isLoading())
            co_await waitForSignal(static_cast<StateHolderBase*>(this), &StateHolderBase::changed);
        if (!self)
            throw std::runtime_error("the asynchronous value was destroyed while loading");
        co_return this->state().value();
    }

private:
    // Never throws: the producer's failure becomes the published error.
    QCoro::Task<> _run(Producer producer, quint64 generation)
    {
        QPointer<StateHolderBase> self(this);
        AsyncValue<T> result = AsyncValue<T>::loading();
        try {
            result = AsyncValue<T>::data(co_await producer());
        } catch (...) {
            result = AsyncValue<T>::error(std::current_exception());
        }
        if (!self || generation != _generation)
            co_return;
        this->publish(std::move(result));
    }

    quint64 _generation = 0;
};

} // namespace korvane
