// Command-line parsing for the simulator.
#include "store_sim/options.hpp"

#include <charconv>

namespace kestrion::store_sim {

// The defaults quoted here are plain text, repeated from the initialisers and effective_port() in
// Options; a change there has to be made here too.
std::string usage_text() {
  return "Usage: store_sim [options]\n"
         "A local stand-in for the supplier's web store, for demonstrations and tests.\n"
         "\n"
         "  --port N             port to listen on (default 9443 with --tls-dir, else 9080; 0 picks a free one)\n"
         "  --host ADDR          address to listen on (default 127.0.0.1)\n"
         "  --tls-dir DIR        serve HTTPS with DIR/server.pem and DIR/server.key; when they are missing,\n"
         "                       generate a test CA (DIR/ca.pem) and a server certificate signed by it\n"
         "  --user NAME          the store account (default demo, or STORE_SIM_USER)\n"
         "  --password PW        its password (default demo1234, or STORE_SIM_PASSWORD)\n"
         "  --token-page PATH    product page that carries the token (default /p/84-1008EA)\n"
         "  --referer-page PATH  product page of the add-to-cart referer (default /p/84-1008EA)\n"
         "  --catalogue FILE     JSON catalogue instead of the built-in one\n"
         "  --unknown-codes WHAT a code the catalogue does not know, or a unit its product is not sold in:\n"
         "                       refuse (default: nothing is added, the answer says the product was not\n"
         "                       found) or add (added anyway, at $0.00)\n"
         "  --verbose            one line per request on standard error\n"
         "  --help               this text\n";
}

// The environment is read first and the arguments afterwards, so the command line wins, and a
// repeated option keeps its last value. The first error ends parsing and is returned as the string
// alternative, which means that a bad option is reported even when --help is also given.
std::variant<Options, std::string> parse_options(const std::vector<std::string>& args,
                                                 const std::function<std::optional<std::string>(const char*)>& getenv) {
  Options o;
  if (auto u = getenv("STORE_SIM_USER")) o.user = *u;
  if (auto p = getenv("STORE_SIM_PASSWORD")) o.password = *p;

  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and advances the loop index, so the loop does not read the value as
    // an option. Whatever comes next is taken as it stands: "--user --verbose" sets the user to
    // "--verbose".
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--port" || a == "--host" || a == "--tls-dir" || a == "--user" || a == "--password" ||
               a == "--token-page" || a == "--referer-page" || a == "--catalogue" || a == "--unknown-codes") {
      const auto v = value();
      if (!v) return "option " + a + " needs a value";
      if (a == "--port") {
        // Parsed into a wider type than the port's own, so that 65536 is seen and refused instead
        // of wrapping to 0.
        unsigned port = 0;
        const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
        // The end check refuses trailing text such as "80x". A sign is refused too, because
        // from_chars does not accept one for an unsigned type.
        if (v->empty() || ec != std::errc{} || end != v->data() + v->size() || port > 65535) {
          return "invalid port: " + *v;
        }
        // The cast cannot lose anything after the range check. A port of 0 is stored as a set
        // value, which effective_port() keeps apart from an option that was not given.
        o.port = static_cast<std::uint16_t>(port);
      } else if (a == "--host") {
        o.host = *v;
      } else if (a == "--tls-dir") {
        // The mere presence of tls_dir turns HTTPS on and changes the default port, so an empty
        // value is refused here.
        if (v->empty()) return "option --tls-dir needs a directory";
        o.tls_dir = *v;
      } else if (a == "--user") {
        o.user = *v;
      } else if (a == "--password") {
        o.password = *v;
      } else if (a == "--catalogue") {
        o.catalogue_file = *v;
      } else if (a == "--unknown-codes") {
        if (*v != "refuse" && *v != "add") return "option --unknown-codes takes refuse or add, not: " + *v;
        o.add_unknown_codes = *v == "add";
      } else {
        // Reached by the two page options alone. An option added to the list above without its own
        // branch would land here and overwrite referer_page.
        if (v->empty() || v->front() != '/') return "option " + a + " needs a path beginning with /";
        (a == "--token-page" ? o.token_page : o.referer_page) = *v;
      }
    } else {
      // Arguments without dashes end up here too, since the program takes no positional ones.
      return "unknown option: " + a;
    }
  }
  return o;
}

}  // namespace kestrion::store_sim
