// The simulator's TLS material: a test CA and a server certificate for 127.0.0.1 and localhost.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrion::store_sim {

struct TlsFiles {
  std::filesystem::path certificate;  // DIR/server.pem
  std::filesystem::path private_key;  // DIR/server.key
  std::filesystem::path ca;           // DIR/ca.pem (present when generated here)
};

TlsFiles tls_files_in(const std::filesystem::path& dir);

// Makes sure DIR/server.pem and DIR/server.key exist. When both are missing it generates a fresh
// test CA (DIR/ca.pem; its key is not kept) and a server certificate signed by it, valid for
// IP 127.0.0.1 and DNS localhost. When only one of them exists nothing is overwritten and an error
// is returned. Returns nullopt on success, else a description of the failure.
std::optional<std::string> ensure_tls_files(const std::filesystem::path& dir);

}  // namespace kestrion::store_sim
