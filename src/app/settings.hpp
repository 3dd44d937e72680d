// Settings: built-in defaults < "config.<ext>" in the working directory < APP_ environment variables.
#pragma once

#include "app/errors.hpp"

#include <optional>
#include <string>
#include <vector>

namespace kestrion::app {

struct ServerConfig {
  std::string http_domain = "localhost:8000";
};

// Where the supplier's web store is; read once at start-up and fixed for the program's life.
struct StoreConfig {
  std::string base_url = "https://www.tarncrest.com";          // store.base_url
  std::string token_page_path = "/p/84-1008EA";                 // store.token_page_path
  std::string referer_page_path = "/p/84-1008EA";               // store.referer_page_path
  std::optional<std::string> ca_file;                           // store.ca_file: extra trusted CAs (PEM)
  // store.stall_seconds: a store transfer that receives no byte for this long (or a connection
  // that is not made in this time) ends as timed out; a slow store that keeps sending is waited for.
  long stall_seconds = 60;
};

// station.open_browser's default: on for the Windows build, off elsewhere (the platform's).
bool open_browser_by_default();

// How the station behaves as a desktop program.
struct StationConfig {
  // station.open_browser: show the page in the default browser once the station listens, and
  // the running station's page when it is started a second time.
  bool open_browser = open_browser_by_default();
  // station.allowed_hosts: names besides the station's own that a request's Host may carry
  // (for whoever serves the pages under another name); "*" lets every name in.
  std::vector<std::string> allowed_hosts;
  // station.same_user_only: connections from programs of other users of this computer are refused.
  bool same_user_only = true;
};

// The scan journal's database file.
struct JournalConfig {
  std::optional<std::string> path;  // journal.path: the file; nothing: kestrion.db beside the executable
  int keep_days = 400;              // journal.keep_days: rows older than this are removed; 0 keeps all
};

// What the barcode scanner sends.
struct ScannerConfig {
  // scanner.gs_substitute: the character the scanner types for the group separator (ASCII 29)
  // when the keyboard cannot type it; read as the separator in barcode scans only. '\0': none.
  char gs_substitute = '\0';
};

struct Settings {
  ServerConfig server;
  StoreConfig store;
  StationConfig station;
  JournalConfig journal;
  ScannerConfig scanner;
};

// Reads every source afresh. Errors carry the loader's description.
Result<Settings> load_config();

// The store settings of this run: fixed by init_store_settings() at start-up.
const StoreConfig& store_settings();
void init_store_settings(StoreConfig config);

}  // namespace kestrion::app
