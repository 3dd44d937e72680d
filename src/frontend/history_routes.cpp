// History routes: query reading and the deferred journal reads.
#include "frontend/history_routes.hpp"

#include "frontend/embedded_assets.hpp"
#include "journal/csv_export.hpp"
#include "journal/history_json.hpp"
#include "journal/journal.hpp"
#include "journal/links_csv.hpp"
#include "journal/local_time.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/params_view.hpp>

#include <variant>

namespace kestrion::frontend {
namespace {

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kCsv = "text/csv; charset=utf-8";
// The journal changes with every scan: never answer from a cache.
constexpr std::string_view kNoStore = "Cache-Control: no-store\r\n";

// The one-line error answer of these routes. It carries no-store as the data does, so that a 503
// is not repeated from a cache once the journal can be read.
Response plain(unsigned status, std::string text) {
  text.push_back('\n');
  Response r{status, kTextPlain, std::move(text), std::nullopt};
  r.extra_headers = kNoStore;
  return r;
}

// The value of `name` in the query (percent-decoded), or nothing when absent or empty. A query
// that cannot be read counts as none given.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  // The parser takes a path with its query, as it stands in the request line, and the loop below
  // gets names and values already decoded.
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  for (auto param : url->params()) {
    // The first value that is not empty wins: "?day=&day=2024-05-01" gives the second one.
    if (param.key == name && param.has_value && !param.value.empty()) return std::string(param.value);
  }
  return std::nullopt;
}

// The day named by `name` in the query, today when absent; the 400 answer when it is no date.
std::variant<journal::Day, Response> day_parameter(std::string_view target, std::string_view name, journal::Day today) {
  auto value = query_value(target, name);
  // A query that could not be parsed also ends up here and gets today; only a value that was read
  // but is no date leads to the 400.
  if (!value) return today;
  if (auto day = journal::parse_day(*value)) return *day;
  return plain(400, "Bad date for \"" + std::string(name) + "\": expected YYYY-MM-DD, found \"" + *value + "\"");
}

Response journal_missing() { return plain(503, "Scan journal unavailable: the station has no journal file"); }

// Nothing is read yet: the function returns at once with an empty body, and the stored lambda
// builds the real answer when it is run.
Response day_json(std::string target) {
  // This 200 is set before the outcome is known; a 400 or 503 can come only from the Response that
  // the lambda returns.
  Response deferred{200, kJson, std::string(), std::nullopt};
  // The lambda owns its copy of the target, since it may run when the request's own text is gone.
  deferred.deferred = [target = std::move(target)]() -> Response {
    // The clock is read once, so the default day and the today given to history_json agree even
    // when midnight passes during the call.
    const journal::Day today = journal::local_day_of(journal::now_ms());
    auto day = day_parameter(target, "day", today);
    if (auto* bad = std::get_if<Response>(&day)) return std::move(*bad);
    const journal::Day d = std::get<journal::Day>(day);
    auto journal = journal::station_journal();
    if (!journal) return journal_missing();
    // The end is the start of the next day rather than 24 hours later, because a local day lasts
    // 23 or 25 hours when the clocks change.
    auto rows = journal->read(journal::local_day_start_ms(d), journal::local_day_start_ms(journal::add_days(d, 1)),
                              journal::Order::newest_first);
    if (!rows) return plain(503, rows.error().message);
    Response r{200, kJson, journal::history_json(d, today, *rows), std::nullopt};
    r.extra_headers = kNoStore;
    return r;
  };
  return deferred;
}

// Works like day_json, with two dates that are checked before the journal is asked for: a bad date
// is a 400 even at a station without a journal.
Response csv_export(std::string target) {
  Response deferred{200, kCsv, std::string(), std::nullopt};
  deferred.deferred = [target = std::move(target)]() -> Response {
    const journal::Day today = journal::local_day_of(journal::now_ms());
    // Each date falls back to today on its own, so "from" alone means from that day until today.
    auto from = day_parameter(target, "from", today);
    if (auto* bad = std::get_if<Response>(&from)) return std::move(*bad);
    auto to = day_parameter(target, "to", today);
    if (auto* bad = std::get_if<Response>(&to)) return std::move(*bad);
    const journal::Day first = std::get<journal::Day>(from), last = std::get<journal::Day>(to);
    // Equal days are a valid range of one day. A past "to" without "from" is refused here, since
    // "from" is then today.
    if (last < first) {
      return plain(400, "Bad date range: \"to\" (" + journal::format_day(last) + ") is before \"from\" (" +
                            journal::format_day(first) + ")");
    }
    auto journal = journal::station_journal();
    if (!journal) return journal_missing();
    // The whole export is gathered in memory before any Response is made from it. If the read
    // fails halfway, the rows so far are dropped and the answer is a 503, not a CSV that ends
    // early.
    std::string body;
    journal::append_csv_start(body);
    // Both days count: the range ends where the day after "to" begins.
    auto read = journal->for_each(journal::local_day_start_ms(first),
                                  journal::local_day_start_ms(journal::add_days(last, 1)),
                                  [&body](const journal::Entry& e) { journal::append_csv_row(body, e); });
    if (!read) return plain(503, read.error().message);
    Response r{200, kCsv, std::move(body), std::nullopt};
    // extra_headers holds complete header lines, each with its own CRLF, so they can simply be
    // joined; a line without it would run into the next.
    r.extra_headers = std::string(kNoStore) + "Content-Disposition: attachment; filename=\"" +
                      journal::csv_file_name(journal::format_day(first), journal::format_day(last)) + "\"\r\n";
    return r;
  };
  return deferred;
}

// Takes no target because there is nothing to choose: the export holds what links() gives,
// whatever the query says.
Response links_export() {
  Response deferred{200, kCsv, std::string(), std::nullopt};
  deferred.deferred = []() -> Response {
    auto journal = journal::station_journal();
    if (!journal) return journal_missing();
    // Links live in memory; a journal that was never opened has none to give.
    if (!journal->status().available) return plain(503, journal->status().message);
    Response r{200, kCsv, journal::links_csv(journal->links()), std::nullopt};
    r.extra_headers = std::string(kNoStore) + "Content-Disposition: attachment; filename=\"kestrion-links.csv\"\r\n";
    return r;
  };
  return deferred;
}

// A name that is not in the embedded table gets the not_found answer for the target, as an unknown
// path would.
Response embedded_page(std::string_view name, std::string_view target) {
  auto bytes = find_embedded(name);
  if (!bytes) return not_found(target);
  return Response{200, kTextHtml, *bytes, std::nullopt};
}

}  // namespace

std::optional<Response> tools_route(std::string_view path, std::string_view target, std::string_view mode_text) {
  // Paths are compared whole, so path must come without the query. Nothing means that the path
  // belongs to another route, and a new path must be added to this test as well as below.
  if (path != "/links" && path != "/links.csv" && path != "/scanner") return std::nullopt;
  // In another mode these paths are still answered here, with not_found, instead of being passed
  // on to other routes.
  if (mode_text != "public") return not_found(target);
  if (path == "/links") return embedded_page("public/links.html", target);
  if (path == "/scanner") return embedded_page("public/scanner.html", target);
  // Only "/links.csv" is left at this point.
  return links_export();
}

std::optional<Response> history_route(std::string_view path, std::string_view target, std::string_view mode_text) {
  if (path != "/history" && path != "/history.json" && path != "/history.csv") return std::nullopt;
  if (mode_text != "public") return not_found(target);
  if (path == "/history") {
    auto bytes = find_embedded("public/history.html");
    if (!bytes) return not_found(target);
    return Response{200, kTextHtml, *bytes, std::nullopt};
  }
  // The target goes along with its query, from which the date is read later; it is copied because
  // the view must not be kept for the deferred work.
  if (path == "/history.json") return day_json(std::string(target));
  return csv_export(std::string(target));
}

}  // namespace kestrion::frontend
