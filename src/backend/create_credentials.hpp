// handle_create_credentials: the create_credentials request from its typed fields to its reply.
#pragma once

#include "app/credentials.hpp"

#include <string>

namespace kestrion::backend {

// The reply text either way; `ok` once the credentials file has been written.
struct CreateCredentialsOutcome {
  bool ok = false;
  std::string reply;
};

// Writes the credentials file (blocking: file creation, sync and rename) and prints the
// request's own console lines; the password is never printed.
CreateCredentialsOutcome handle_create_credentials(const app::Credentials& credentials);

}  // namespace kestrion::backend
