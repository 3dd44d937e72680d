// The store's address: URLs and host built from the store settings, and its fixed paths.
#pragma once

#include <string>
#include <string_view>

namespace kestrion::store {

inline constexpr std::string_view kLoginPath = "/login";
inline constexpr std::string_view kLoginFormPath = "/j_spring_security_check";
inline constexpr std::string_view kLoginProbePath = "/some_authenticated_page";
inline constexpr std::string_view kAddToCartPath = "/cart/addIndividualList";
inline constexpr std::string_view kCartPath = "/cart";

// The store's base URL followed by `path`.
std::string store_url(std::string_view path);

// The host part of a URL with its port, if it names one ("127.0.0.1:9443").
std::string host_of(std::string_view url);

}  // namespace kestrion::store
