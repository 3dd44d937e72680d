// The simulator's HTTP(S) server: one thread, one coroutine per connection, keep-alive.
#pragma once

#include "store_sim/options.hpp"
#include "store_sim/store.hpp"

namespace kestrion::store_sim {

// Listens on the options' host and port (TLS when tls_dir is set, with the files already in place),
// prints "store_sim listening on http(s)://HOST:PORT" and serves until SIGINT or SIGTERM.
// Returns the process exit status: 0 after a signal, 1 when listening or the certificate failed
// (with a message on standard error).
int run_server(const Options& options, Store& store);

}  // namespace kestrion::store_sim
