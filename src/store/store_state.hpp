// The station's store state as a value: ready, connecting (why, and when the next login is
// tried) or refused (the store's text). The backend owns the one live state (backend/store_link).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::store {

enum class Readiness { ready, connecting, refused };

// "ready", "connecting", "refused": the words the pages read.
constexpr std::string_view readiness_name(Readiness r) {
  switch (r) {
    case Readiness::ready: return "ready";
    case Readiness::connecting: return "connecting";
    case Readiness::refused: return "refused";
  }
  return "connecting";
}

struct StoreState {
  Readiness readiness = Readiness::connecting;
  // connecting: the last failure ("" before the first try); refused: the store's text.
  std::string detail;
  // connecting: when the next login starts; nothing while one is under way.
  std::optional<std::chrono::steady_clock::time_point> next_try;
};

}  // namespace kestrion::store
