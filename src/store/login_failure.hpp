// Why a store login did not give a session: the store could not be worked with, or it said no
// to the account. The backend turns these into its store state.
#pragma once

#include <string>

namespace kestrion::store {

struct LoginFailure {
  enum class Kind {
    // No answer, a broken answer, a login page without a token, missing session cookies:
    // worth trying again later.
    unreachable,
    // The store refused the user name and password (wrong password, locked account):
    // trying again with the same account only risks locking it.
    refused,
  };
  Kind kind = Kind::unreachable;
  // "step: cause" for an unreachable store; the store's own text for a refusal.
  std::string message;
};

}  // namespace kestrion::store
