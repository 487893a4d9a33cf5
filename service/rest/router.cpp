/*
 * Turns route patterns into per-segment parts, matches request paths against them and dispatches
 * each request to the first registered route whose method and pattern fit. The RoutePattern
 * constructor splits a pattern at every slash into literal and placeholder parts. match walks the
 * path's segments and calls matchSegment, which backtracks over placeholder lengths and records
 * each value with the offset where its segment ends. Router::find tries routes in order, match
 * caches that result on the request, and route awaits the handler. linkRecords stores pointers
 * into the route vector, so it must run after the last add; routeTableProblems checks the routes
 * against the RouteMethods lists.
 */
#include "rest/router.h"

#include <algorithm>
#include <set>

namespace orv {

namespace {

// Splits at every "/", keeping empty pieces ("/a//b" -> "", "a", "", "b").
std::vector<std::string_view> splitSegments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      // The final piece is pushed even when it is empty, so "/a/" ends with an empty segment and n
      // slashes always give n + 1 pieces.
      out.push_back(path.substr(start));
      return out;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
}

}  // namespace

// "/x/v<ver>" becomes three segments: an empty one before the first slash, which has no parts and
// matches only empty text; [literal "x"]; and [literal "v", placeholder "ver"].
RoutePattern::RoutePattern(std::string pattern) : text_(std::move(pattern)) {
  for (std::string_view segText : splitSegments(text_)) {
    Segment seg;
    size_t i = 0;
    while (i < segText.size()) {
      size_t open = segText.find('<', i);
      size_t close = open == std::string_view::npos ? open : segText.find('>', open + 1);
      // A "<" with no later ">", or an empty "<>", stays literal text. It is merged into a
      // preceding literal so that two literal parts never sit side by side.
      if (open == std::string_view::npos || close == std::string_view::npos || close == open + 1) {
        // No (complete) placeholder left: the rest is literal.
        if (!seg.empty() && !seg.back().placeholder)
          seg.back().text += segText.substr(i);
        else
          seg.push_back(Part{false, std::string(segText.substr(i))});
        break;
      }
      if (open > i) seg.push_back(Part{false, std::string(segText.substr(i, open - i))});
      // Adjacent placeholders such as "<a><b>" give two placeholder parts with no literal between
      // them.
      seg.push_back(Part{true, std::string(segText.substr(open + 1, close - open - 1))});
      ++placeholders_;
      i = close + 1;
    }
    segments_.push_back(std::move(seg));
  }
}

bool RoutePattern::matchSegment(const Segment& seg, size_t part, std::string_view text,
                                RouteValues* out) {
  // All parts are consumed, so the segment matches only if no text is left.
  if (part == seg.size()) return text.empty();
  const Part& p = seg[part];
  if (!p.placeholder) {
    if (!text.starts_with(p.text)) return false;
    return matchSegment(seg, part + 1, text.substr(p.text.size()), out);
  }
  // A placeholder takes one or more characters; the longest that lets the rest match wins.
  size_t minLen = 1;
  size_t maxLen = text.size();
  // As the last part, the placeholder must take the whole rest. An empty rest makes maxLen 0, so
  // the loop never runs and "v<n>" fails on "v".
  if (part + 1 == seg.size()) minLen = maxLen;  // last part: all of the rest
  // For "<a>-<b>" on "x-y-z", a tries "x-y-z", then "x-y-", then "x-y". That leaves "-z", so a =
  // "x-y" and b = "z"; each failed try pops its value.
  for (size_t len = maxLen; len >= minLen && len > 0; --len) {
    // The end stays 0 here; match sets it once the segment's end offset is known.
    if (out) out->push_back(RouteValue{p.text, std::string(text.substr(0, len)), 0});
    if (matchSegment(seg, part + 1, text.substr(len), out)) return true;
    if (out) out->pop_back();
  }
  return false;
}

bool RoutePattern::match(std::string_view path, RouteValues* values) const {
  // Walks the path's segments in place; values are collected only when asked for, and what a
  // failed match collected is dropped again.
  const size_t before = values ? values->size() : 0;
  auto fail = [&] {
    if (values) values->resize(before);
    return false;
  };
  size_t start = 0;
  for (size_t i = 0; i < segments_.size(); ++i) {
    if (start > path.size()) return fail();  // fewer segments than the pattern
    size_t slash = path.find('/', start);
    const bool last = i + 1 == segments_.size();
    // Every pattern segment but the last needs a slash after it and the last needs none, so the
    // path must hold exactly as many slashes as the pattern.
    if (last != (slash == std::string_view::npos)) return fail();  // segment count differs
    std::string_view seg = path.substr(start, last ? std::string_view::npos : slash - start);
    const size_t held = values ? values->size() : 0;
    if (!matchSegment(segments_[i], 0, seg, values)) return fail();
    const size_t segEnd = last ? path.size() : slash;
    if (values) {
      // Only the values added for this segment get its end. For "/v<ver>/x" on "/v1/x", ver ends
      // at offset 3, so routeValueOf's rest is "x".
      for (size_t k = held; k < values->size(); ++k) (*values)[k].end = segEnd;
    }
    start = segEnd + 1;
  }
  return true;
}

void Router::add(std::string method, const std::string& pattern, HttpHandler handler,
                 RouteBody body, std::optional<Role> privilege) {
  routes_.push_back(
      Route{std::move(method), RoutePattern(pattern), std::move(handler), body, privilege});
}

void Router::linkRecords() {
  // Returns the first GET whose pattern text is identical; patterns that differ only in
  // placeholder names are not found.
  auto getOf = [this](std::string_view pattern) -> const Route* {
    for (const auto& r : routes_)
      if (r.method == "GET" && r.pattern.text() == pattern) return &r;
    return nullptr;
  };
  for (auto& r : routes_) {
    // Settings are what Administrators change; the actions of lower roles (beacon, resets,
    // rescans, reports) change no stored record.
    if (r.method != "POST" || r.privilege != Role::Administrator) continue;
    const std::string& text = r.pattern.text();
    r.record = getOf(text);
    if (r.record == nullptr) {
      const size_t slash = text.rfind('/');
      // Only a literal last segment is an action node of its parent.
      if (slash != std::string::npos && text.find('<', slash) == std::string::npos)
        r.record = getOf(std::string_view(text).substr(0, slash));
    }
    // record points into routes_, so an add after this call may reallocate the vector and leave it
    // dangling. getOf returns const pointers, hence the cast to mark the GET.
    if (r.record != nullptr) const_cast<Route*>(r.record)->etag = true;
  }
}

const Route* Router::find(std::string_view method, std::string_view path,
                          RouteValues* values) const {
  // Cleared first, so a miss leaves values empty: each failed pattern restores the size it found,
  // which is zero.
  if (values) values->clear();
  const bool head = method == "HEAD";
  for (const auto& r : routes_) {
    // HEAD accepts both GET and HEAD routes; registration order decides which one wins.
    if (r.method != method && !(head && r.method == "GET")) continue;
    if (r.pattern.match(path, values)) return &r;
  }
  return nullptr;
}

const Route* Router::match(HttpRequest& req) const {
  // routeMatched is set even when find returns null, so a later call neither searches again nor
  // touches routeValues.
  if (!req.routeMatched) {
    req.route = find(req.method, req.path, &req.routeValues);
    req.routeMatched = true;
  }
  return req.route;
}

asio::awaitable<HttpResponse> Router::route(HttpRequest& req) const {
  const Route* r = match(req);
  if (r == nullptr) co_return notFound();
  HttpResponse rsp = co_await r->handler(req);
  // The handler runs exactly as for GET; only body and bodyFile are dropped, and the other
  // response fields stay as the handler set them.
  if (req.method == "HEAD") {
    rsp.body.clear();
    rsp.bodyFile.reset();
  }
  co_return rsp;
}

HttpResponse Router::notFound() {
  return HttpResponse::text(404, "Route not found");
}

void RouteMethods::add(const std::string& pattern, std::string_view method) {
  auto it = index_.find(pattern);
  if (it == index_.end()) {
    // index_ holds the position in entries_, which keeps first-registration order. A pointer from
    // find stays valid only until a new pattern is added, because entries_ may reallocate.
    index_.emplace(pattern, entries_.size());
    entries_.emplace_back(pattern, "OPTIONS, " + std::string(method));
    return;
  }
  // A method added twice for one pattern is appended twice.
  entries_[it->second].second += ", " + std::string(method);
}

const std::string* RouteMethods::find(const std::string& pattern) const {
  auto it = index_.find(pattern);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::vector<std::string> routeTableProblems(const Router& router, const RouteMethods& methods,
                                            bool expectPreflight) {
  std::vector<std::string> problems;
  std::set<std::pair<std::string, std::string>> seen;
  for (const auto& r : router.routes()) {
    const std::string name = r.method + " " + r.pattern.text();
    if (!r.handler) problems.push_back(name + ": no handler");
    // seen is keyed by method and exact pattern text, so its second emplace of the same pair
    // reports the duplicate.
    if (!seen.emplace(r.method, r.pattern.text()).second)
      problems.push_back(name + ": registered twice");
    if (!r.privilege && r.method != "GET" && r.method != "OPTIONS")
      problems.push_back(name + ": may change something but declares no role");
  }
  for (const auto& [pattern, list] : methods.entries()) {
    // Every method listed for a pattern has its route.
    std::string_view rest = list;
    while (!rest.empty()) {
      // "OPTIONS, GET, POST" yields "OPTIONS", "GET" and "POST"; the last piece runs to the end. A
      // listed HEAD needs its own route, since seen holds only registered methods.
      size_t comma = rest.find(", ");
      std::string method(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
      // The OPTIONS that starts every list is required of the router only when preflight routes
      // are expected.
      if (method == "OPTIONS" && !expectPreflight) continue;
      if (!seen.contains({method, pattern}))
        problems.push_back(method + " " + pattern + ": listed but not routed");
    }
  }
  return problems;
}

}  // namespace orv
