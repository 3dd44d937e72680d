// Whether a station already serves at the front end's address: a second start opens that one
// instead of failing on the taken port.
#pragma once

#include <optional>
#include <string>

namespace kestrion::frontend {

// The page address of a station already serving at `http_domain` ("host:port", resolved as the
// front end resolves it): its port is taken, and GET /healthcheck there is answered as this
// program's front end answers it (200, "Server: Kestrion", "OK"). Nothing when the address is
// free, cannot be resolved, or is held by something else (which then fails the start as
// before). Blocks for up to about two seconds when the holder does not answer.
std::optional<std::string> running_station_page(const std::string& http_domain);

}  // namespace kestrion::frontend
