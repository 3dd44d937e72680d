// AppState: the application mode, its diagnostic name and the mode text handed to the front end.
#pragma once

#include <optional>
#include <string_view>

namespace kestrion::app {

enum class AppState { Admin, Public, Shutdown };

// The value's name: "Admin", "Public" or "Shutdown".
constexpr std::string_view state_name(AppState s) {
  switch (s) {
    case AppState::Admin: return "Admin";
    case AppState::Public: return "Public";
    case AppState::Shutdown: return "Shutdown";
  }
  return "Shutdown";
}

// "admin" or "public"; Shutdown has no mode text.
constexpr std::optional<std::string_view> mode_text(AppState s) {
  switch (s) {
    case AppState::Admin: return "admin";
    case AppState::Public: return "public";
    case AppState::Shutdown: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kestrion::app
