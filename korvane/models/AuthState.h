#pragma once

#include "models/User.h"

#include <QString>

#include <optional>

namespace korvane {

// The session as the sign-in state publishes it; replaced whole on every change.
//
//   starting (initial)  token none, user none, loading true,  error none
//   signed out          token none, user none, loading false, error none or a failure / revocation text
//   signed in           token set,  user set,  loading false, error none or the text of a failed later flow
struct AuthState {
    std::optional<QString> token;
    std::optional<User> user;
    bool loading = true;
    std::optional<QString> error;

    static AuthState starting() { return AuthState{}; }
    static AuthState signedOut(std::optional<QString> error = std::nullopt)
    {
        return AuthState{std::nullopt, std::nullopt, false, std::move(error)};
    }
    static AuthState signedIn(QString token, User user)
    {
        return AuthState{std::move(token), std::move(user), false, std::nullopt};
    }

    // Same token and user; `loading` as given (unchanged when not given); the error replaced by the given
    // one, none when not given.
    AuthState copyWith(std::optional<bool> loadingNext = std::nullopt,
                       std::optional<QString> errorNext = std::nullopt) const
    {
        return AuthState{token, user, loadingNext.value_or(loading), std::move(errorNext)};
    }

    friend bool operator==(const AuthState&, const AuthState&) = default;
};

} // namespace korvane
