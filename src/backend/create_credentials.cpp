// handle_create_credentials: console lines and reply texts around the credentials file writer.
#include "backend/create_credentials.hpp"

#include "app/console.hpp"
#include "app/credentials_file.hpp"
#include "backend/protocol.hpp"

namespace kestrion::backend {

// Prints the user name, writes the credentials file, and turns the written path or the failed step
// into the reply.
CreateCredentialsOutcome handle_create_credentials(const app::Credentials& credentials) {
  app::print_out("Parsed username: " + credentials.username);
  auto written = app::write_credentials_file(credentials);
  if (auto* failure = std::get_if<app::CredentialsWriteFailure>(&written)) {
    const std::string_view reply = credentials_failed_reply(failure->step);
    // The cause goes into the printed line only; the reply carries just the text for the failed
    // step.
    app::print_err(std::string(reply) + ": " + failure->cause);
    return {false, std::string(reply)};
  }
  return {true, credentials_created_reply(credentials.username, std::get<std::string>(written))};
}

}  // namespace kestrion::backend
