// The Host allow-list as a table: the station's own names with and without the port, foreign
// names, other ports, letter case, the extra names of station.allowed_hosts and "*".
#include "app/host_allow_list.hpp"

#include <gtest/gtest.h>

namespace kestrion::app {
namespace {

// All rows use port 8000. A host passes without a port or with exactly that one, so
// "localhost:8001" and the bare colon of "localhost:" fail. Names are compared without regard to
// case, but a trailing dot or space is not forgiven.
TEST(HostAllowList, OwnNamesWithTheirPortOrNone) {
  // An IPv6 address is configured bare but must come bracketed in the header: "::1" as host fails
  // where "[::1]" passes. An extra name without a port gets the station's port, so
  // "kiosk.example:80" needs an entry naming port 80, and that entry does not admit the bare name.
  // An entry with a port that is not a number matches nothing, not even its own text.
  const struct {
    const char* configured;
    std::vector<std::string> extra;
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", {}, "localhost", true},
      {"localhost", {}, "localhost:8000", true},
      {"localhost", {}, "LocalHost:8000", true},
      {"localhost", {}, "127.0.0.1", true},
      {"localhost", {}, "127.0.0.1:8000", true},
      {"localhost", {}, "[::1]", true},
      {"localhost", {}, "[::1]:8000", true},
      {"localhost", {}, "::1", false},
      {"localhost", {}, "localhost:8001", false},
      {"localhost", {}, "localhost:", false},
      {"localhost", {}, "localhost.", false},
      {"localhost", {}, "localhost.:8000", false},
      {"localhost", {}, "evil.example", false},
      {"localhost", {}, "evil.example:8000", false},
      {"localhost", {}, "192.168.1.20:8000", false},
      {"localhost", {}, "127.0.0.2:8000", false},
      {"localhost", {}, "", false},
      {"localhost", {}, "localhost:8000 ", false},
      {"pc7.example", {}, "pc7.example:8000", true},
      {"pc7.example", {}, "PC7.example", true},
      {"::1", {}, "[::1]:8000", true},
      {"0.0.0.0", {}, "0.0.0.0:8000", true},
      {"localhost", {"kiosk.example"}, "kiosk.example", true},
      {"localhost", {"kiosk.example"}, "kiosk.example:8000", true},
      {"localhost", {"kiosk.example"}, "kiosk.example:80", false},
      {"localhost", {"kiosk.example:80"}, "kiosk.example:80", true},
      {"localhost", {"kiosk.example:80"}, "kiosk.example", false},
      {"localhost", {"[fe80::1]"}, "[fe80::1]:8000", true},
      {"localhost", {"kiosk.example:x"}, "kiosk.example:x", false},
      {"localhost", {"*"}, "evil.example:8000", true},
  };
  for (const auto& c : cases) {
    // Names the row in a failure, since the check below is the same line for each of them.
    SCOPED_TRACE(std::string(c.configured) + " / " + c.host);
    EXPECT_EQ(HostAllowList(c.configured, 8000, c.extra).allows(c.host), c.allowed);
  }
}

TEST(HostAllowList, ExactlyOneHostHeader) {
  const HostAllowList own("localhost", 3030);
  EXPECT_TRUE(own.allows_headers({"127.0.0.1:3030"}));
  EXPECT_FALSE(own.allows_headers({}));
  // Repeating the header is refused even when both values are the same allowed one.
  EXPECT_FALSE(own.allows_headers({"127.0.0.1:3030", "127.0.0.1:3030"}));
  EXPECT_FALSE(own.allows_headers({"127.0.0.1:3030", "evil.example:3030"}));
  EXPECT_FALSE(own.allows_headers({"evil.example:3030"}));
  // With "*" the count is not checked either: a request without a Host header passes.
  EXPECT_TRUE(HostAllowList("localhost", 3030, {"*"}).allows_headers({}));
}

}  // namespace
}  // namespace kestrion::app
