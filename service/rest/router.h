#pragma once
// Pattern router of the REST API and the map of methods registered per pattern.
//
// Patterns are paths whose segments may hold placeholders written <name>; a placeholder matches
// one or more characters other than "/" (so "v<apiVersion>" matches "v1" but not "v"). Routes are
// tried in registration order and the first whose method and pattern match wins; a GET route
// also answers HEAD, with the same handler and an empty body. No match answers 404 with the plain
// text "Route not found".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rest/access.h"
#include "rest/http_types.h"

namespace orv {

// What kind of body a route reads; decides the body limit of its requests.
enum class RouteBody { json, upload };

class RoutePattern {
 public:
  explicit RoutePattern(std::string pattern);
  const std::string& text() const { return text_; }
  // Matches the whole path; on success the placeholder values, in pattern order, are appended
  // to `values` (which is left unchanged on failure).
  bool match(std::string_view path, RouteValues* values = nullptr) const;
  size_t placeholderCount() const { return placeholders_; }

 private:
  struct Part {
    bool placeholder = false;
    std::string text;  // literal text, or the placeholder's name
  };
  using Segment = std::vector<Part>;
  // `out` may be null: the match is then decided without copying any value.
  static bool matchSegment(const Segment& seg, size_t part, std::string_view text,
                           RouteValues* out);

  std::string text_;
  std::vector<Segment> segments_;
  size_t placeholders_ = 0;
};

struct Route {
  std::string method;  // upper case; "GET" also serves HEAD
  RoutePattern pattern;
  HttpHandler handler;
  RouteBody body = RouteBody::json;
  // The role a signed-in user needs for the route. Absent: not declared, which a GET (it changes
  // nothing) may leave to mean ReadOnly and a route of any other method may not (a problem of the
  // route table).
  std::optional<Role> privilege;
  // For a POST: the GET route of the record it changes (the same pattern, or for an action node
  // the parent's), whose ETag an If-Match is compared with; null when it changes no record.
  const Route* record = nullptr;
  // A GET whose record a POST changes: its answers carry the record's entity tag.
  bool etag = false;

  Role needs() const { return privilege.value_or(Role::ReadOnly); }
};

class Router {
 public:
  void add(std::string method, const std::string& pattern, HttpHandler handler,
           RouteBody body = RouteBody::json, std::optional<Role> privilege = std::nullopt);
  // Links every POST route that needs an Administrator (it changes settings) to the GET route of
  // the record it changes (Route::record): the GET of the same pattern, else the GET of the
  // pattern without its last segment. Done once all
  // routes are registered; the routes must not move afterwards.
  void linkRecords();

  // The first route for the request's method and path (HEAD finds GET routes), or null. When
  // `values` is given it receives the placeholder values (replacing what it held).
  const Route* find(std::string_view method, std::string_view path,
                    RouteValues* values = nullptr) const;
  // find for the request, once: sets req.route, req.routeValues and req.routeMatched.
  const Route* match(HttpRequest& req) const;

  // Routes the request: awaits the handler of the route matched for it (see match; HEAD: body
  // removed), which finds the placeholder values in req.routeValues, or answers the 404.
  // Exceptions of the handler propagate.
  asio::awaitable<HttpResponse> route(HttpRequest& req) const;

  static HttpResponse notFound();

  const std::vector<Route>& routes() const { return routes_; }

 private:
  std::vector<Route> routes_;
};

// The methods registered for each pattern, comma-separated ("OPTIONS, GET, POST"), in the
// order the patterns were first registered.
class RouteMethods {
 public:
  // Appends ", " + method; a new pattern starts from "OPTIONS".
  void add(const std::string& pattern, std::string_view method);
  // The method string of a pattern, or null.
  const std::string* find(const std::string& pattern) const;
  const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<std::pair<std::string, std::string>> entries_;
  std::unordered_map<std::string, size_t> index_;
};

// Problems of a route table, one text each; empty when the table is sound. Checked: every route
// has a handler, a method is not registered twice for one pattern, every route that may change
// something (any method but GET and OPTIONS) declares the role it needs, and, when
// `expectPreflight`, every pattern of `methods` has an OPTIONS route.
std::vector<std::string> routeTableProblems(const Router& router, const RouteMethods& methods,
                                            bool expectPreflight);

}  // namespace orv
