// Which handshake origins are the station's own front end.
#include "backend/origin_policy.hpp"

#include <gtest/gtest.h>

namespace kestrion::backend {
namespace {

TEST(OriginPolicy, SplitsHostAndPort) {
  EXPECT_EQ(split_host_port("localhost:8000").host, "localhost");
  EXPECT_EQ(split_host_port("localhost:8000").port, "8000");
  // A missing port comes back as empty text. An IPv6 host loses its brackets, and the colons
  // inside them are not taken for the one before the port.
  EXPECT_EQ(split_host_port("example.test").port, "");
  EXPECT_EQ(split_host_port("[::1]:9000").host, "::1");
  EXPECT_EQ(split_host_port("[::1]:9000").port, "9000");
}

TEST(OriginPolicy, OnlyTheFrontEndsOwnOriginsPass) {
  OriginPolicy policy("station.lan:8000", {"192.168.1.20", "::1"});
  const struct {
    const char* origin;
    bool allowed;
  } cases[] = {
      {"http://localhost:8000", true},
      {"http://127.0.0.1:8000", true},
      {"http://station.lan:8000", true},
      {"http://192.168.1.20:8000", true},
      {"http://[::1]:8000", true},
      {"http://LOCALHOST:8000", true},
      {"http://localhost:8001", false},
      {"https://localhost:8000", false},
      {"http://localhost", false},
      {"http://evil.example", false},
      {"http://localhost:8000.evil.example", false},
      {"http://localhost:8000/", false},
      {"null", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy.allows(c.origin), c.allowed) << c.origin;
}

TEST(OriginPolicy, DefaultPortIsLeftOutOfTheOrigin) {
  // Browsers leave http's default port 80 out of the Origin header, so a policy made with :80 must
  // match the bare host.
  OriginPolicy policy("localhost:80", {});
  EXPECT_TRUE(policy.allows("http://localhost"));
  EXPECT_FALSE(policy.allows("http://localhost:8000"));
}

}  // namespace
}  // namespace kestrion::backend
