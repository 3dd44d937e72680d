// Test CA and server certificate generation with the OpenSSL API.
#include "store_sim/tls_files.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <system_error>

namespace kestrion::store_sim {
namespace {

// Generates two P-256 key pairs in memory, signs a CA certificate and a server certificate with
// the first, and writes the results as PEM files. ensure_tls_files drives the work:
// new_certificate returns an unsigned certificate with a subject but no issuer, add_extension
// fills it in, and X509_sign must come last because the signature covers all the rest. Each
// OpenSSL object sits in a unique_ptr using this deleter, so every early return frees it. The CA
// key is freed on return too, so that CA can sign nothing later.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
  void operator()(BIGNUM* p) const { BN_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// Reports the oldest entry in OpenSSL's error queue, then empties the queue so that leftovers
// cannot be blamed on a later step.
std::string openssl_error(const std::string& step) {
  const unsigned long e = ERR_get_error();
  char buf[256] = "unknown error";
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return step + ": " + buf;
}

// The context lets computed values find their source: "hash" reads the public key of cert,
// "keyid:always" the subject key identifier of issuer. X509_add_ext stores a copy, so ext is still
// freed here.
bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A certificate for `key` with a random serial, valid from an hour ago for ten years.
Cert new_certificate(EVP_PKEY* key, const char* common_name) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  std::unique_ptr<BIGNUM, Free> serial(BN_new());
  // 120 random bits make a non-negative serial of at most 15 bytes. Version 2 means X.509 v3,
  // which extensions require. The lifetime is 315,360,000 seconds, which fits a 32-bit long.
  if (!serial || !BN_rand(serial.get(), 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) ||
      !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) ||
      X509_set_version(cert.get(), 2) != 1 || !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) ||
      !X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 3650) ||
      X509_set_pubkey(cert.get(), key) != 1) {
    return nullptr;
  }
  // This pointer belongs to the certificate: entries are added in place and it must not be freed.
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrion"), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0) != 1) {
    return nullptr;
  }
  return cert;
}

// Writes beside the target and renames at the end, so a failed write never leaves a partial file
// under the final name. The callback must return 1 on success, as the PEM_write functions do.
bool write_pem(const std::filesystem::path& path, bool secret, const std::function<int(FILE*)>& write) {
  // Private keys are readable by the owner only.
  const std::filesystem::path tmp = path.string() + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return false;
  if (secret) {
    std::error_code ec;
    // Set before the callback writes any key bytes; the rename keeps the mode.
    std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
  }
  const bool ok = write(f) == 1;
  // Buffered data may reach the disk only here, so a failed close counts as a failed write.
  const bool closed = std::fclose(f) == 0;
  std::error_code ec;
  if (ok && closed) std::filesystem::rename(tmp, path, ec);
  if (!ok || !closed || ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace

// Only builds paths; the order must match the fields of TlsFiles.
TlsFiles tls_files_in(const std::filesystem::path& dir) {
  return {dir / "server.pem", dir / "server.key", dir / "ca.pem"};
}

std::optional<std::string> ensure_tls_files(const std::filesystem::path& dir) {
  const TlsFiles files = tls_files_in(dir);
  std::error_code ec;
  const bool have_cert = std::filesystem::exists(files.certificate, ec);
  const bool have_key = std::filesystem::exists(files.private_key, ec);
  if (have_cert && have_key) return std::nullopt;
  if (have_cert != have_key) {
    return "found " + (have_cert ? files.certificate : files.private_key).string() + " without " +
           (have_cert ? files.private_key : files.certificate).string() + "; remove it to generate a new pair";
  }
  std::filesystem::create_directories(dir, ec);
  // Tests ec, not the return value, which is also false when the directory already exists.
  if (ec) return "cannot create " + dir.string() + ": " + ec.message();

  Key ca_key(EVP_EC_gen("P-256"));
  Key server_key(EVP_EC_gen("P-256"));
  if (!ca_key || !server_key) return openssl_error("cannot generate keys");

  Cert ca = new_certificate(ca_key.get(), "Kestrion Store Simulator Test CA");
  // Self-signed: subject and issuer are the same. The subject key identifier must precede the
  // authority one, which copies it from this same certificate. pathlen:0 allows no further CA
  // beneath this one.
  if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) {
    return openssl_error("cannot make the test CA");
  }

  Cert server = new_certificate(server_key.get(), "localhost");
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get())) != 1 ||
      !add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !add_extension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      !add_extension(server.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !add_extension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) {
    return openssl_error("cannot make the server certificate");
  }

  // The existence check above looks only at the server pair, so if ca.pem or the key cannot be
  // written, neither of the pair exists and the next call generates afresh.
  if (!write_pem(files.ca, false, [&](FILE* f) { return PEM_write_X509(f, ca.get()); }) ||
      !write_pem(files.private_key, true,
                 [&](FILE* f) { return PEM_write_PrivateKey(f, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); }) ||
      !write_pem(files.certificate, false, [&](FILE* f) { return PEM_write_X509(f, server.get()); })) {
    return "cannot write the certificate files in " + dir.string();
  }
  return std::nullopt;
}

}  // namespace kestrion::store_sim
