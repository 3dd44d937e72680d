// TLS to the store: certificates are always verified; store.ca_file adds a trusted authority.
#include "store/session.hpp"
#include "store_sim_fixture.hpp"
#include "support/output_capture.hpp"

#include <gmock/gmock.h>

namespace kestrion::test {
namespace {

// Runs the store client against one TLS simulator shared by the suite and checks both outcomes of
// certificate verification. use_store() puts the simulator's authority into the settings, which
// the session test relies on; the refusal test builds its own client without a CA file, so the
// same authority is unknown there. SetUp repeats the steps of StoreSimTest because that fixture
// starts a plain-HTTP simulator.
class TlsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { sim_ = std::make_unique<StoreSimProcess>(StoreSimOptions{.tls = true}); }
  static void TearDownTestSuite() { sim_.reset(); }
  void SetUp() override {
    sim_->post("/__sim/reset");
    use_store(*sim_);
  }
  static inline std::unique_ptr<StoreSimProcess> sim_;
};

TEST_F(TlsTest, UnknownAuthorityIsRefused) {
  // Over plain HTTP no certificate would be checked and the rest would prove nothing.
  ASSERT_THAT(sim_->base_url(), testing::StartsWith("https://"));
  auto client = store::make_http_client({.cookie_jar = true, .ca_file = std::nullopt});
  ASSERT_TRUE(client.ok());
  auto logged_in = run_coroutine(store::is_logged_in(*client));
  ASSERT_FALSE(logged_in.ok());
  EXPECT_THAT(logged_in.error().message, testing::StartsWith("Failed to send request: "));
  EXPECT_THAT(logged_in.error().message, testing::HasSubstr("certificate"));
  // The handshake fails before any HTTP request is sent.
  EXPECT_TRUE(request_log(*sim_).empty());
}

TEST_F(TlsTest, TrustedAuthorityFromSettingsCarriesAWholeSession) {
  CredentialsFile credentials;
  kestrion::test::capture_stdout();
  store::Session session = std::get<store::Session>(run_coroutine(store::initialize_session(credentials.path())));
  kestrion::test::captured_stdout();
  EXPECT_FALSE(session.jsessionid.empty());
  // The store marks its cookies Secure over TLS; the jar still hands them out for the https URL.
  auto cookies = store::current_session_cookies(session);
  EXPECT_EQ(cookies.jsessionid, session.jsessionid);
  EXPECT_EQ(cookies.routeid, session.routeid);
  auto logged_in = run_coroutine(store::is_logged_in(session.client));
  ASSERT_TRUE(logged_in.ok()) << logged_in.error().message;
  EXPECT_TRUE(*logged_in);
}

}  // namespace
}  // namespace kestrion::test
