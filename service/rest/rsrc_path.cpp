/*
 * Models a REST resource path as a chain of levels linked to their parents by shared_ptr. Each
 * level holds a node name, an optional id prefix, an id and the remainder (subNode) below it.
 * toString joins the parent's concrete path with "node/prefix+id", while route does the same with
 * the placeholder wildId in place of the id, giving pattern text. A level takes its id either from
 * the router's matched values (takeMatched) or by parsing its remainder (parseId). The root also
 * carries the query parameters that levels read through RestRsrcRoot::of, and the PCIe level adds
 * an optional port, PHY or connector element below its function id.
 */
#include "rest/rsrc_path.h"

#include <charconv>
#include <cmath>

namespace orv {

RestRsrc::RestRsrc(std::string nodeName_, std::optional<std::string> id_, std::shared_ptr<RestRsrc> parent_,
                   std::optional<std::string> subNode_, std::string wildId_,
                   std::optional<std::string> idPrefix_)
    : nodeName(std::move(nodeName_)),
      id(std::move(id_)),
      wildId(std::move(wildId_)),
      idPrefix(std::move(idPrefix_)),
      parent(std::move(parent_)),
      subNode(std::move(subNode_)) {
  // The child now represents the remainder the parent held. If it stayed, the parent's toString
  // would repeat it inside the child's base().
  if (parent) parent->subNode.reset();
}

// With nodeName "Items", idPrefix "v" and id "7", selfRoute gives "Items/v7". Without an id, and
// always in wildRoute, the placeholder takes the id's place, as in "Items/v<itemId>".
std::string RestRsrc::routePrefix() const { return nodeName + "/" + idPrefix.value_or(""); }

std::string RestRsrc::selfRoute() const { return routePrefix() + (id ? *id : wildId); }

std::string RestRsrc::wildRoute() const { return routePrefix() + wildId; }

std::string RestRsrc::subRoute() const { return hasSubNode() ? "/" + *subNode : std::string(); }

// Recurses through the parents: a root "/R/1" with a child "Items/7" gives "/R/1/Items/7".
// baseRoute does the same with each level's placeholder.
std::string RestRsrc::base() const { return (parent ? parent->toString() : std::string()) + "/" + selfRoute(); }

std::string RestRsrc::toString() const { return base() + subRoute(); }

std::string RestRsrc::baseRoute() const { return (parent ? parent->route() : std::string()) + "/" + wildRoute(); }

std::string RestRsrc::route() const { return baseRoute() + subRoute(); }

// Take nodeName "Items" and subNode "/Items/7/Sub/x". The slash and node name go, leaving the
// pieces "7", "Sub" and "x". id becomes "7", minus idPrefix if it starts with it, and subNode
// becomes "Sub/x".
void RestRsrc::parseId() {
  if (!subNode) return;
  std::string_view rest = *subNode;
  if (rest.starts_with('/')) rest.remove_prefix(1);
  // The node name is checked only as a text prefix, and it is optional: a bare "7/Sub" parses the
  // same way.
  if (rest.starts_with(nodeName)) rest.remove_prefix(nodeName.size());

  std::vector<std::string_view> pieces;
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view piece = rest.substr(0, slash);
    // Empty pieces from doubled or trailing slashes are dropped, so "7//Sub/" leaves subNode
    // "Sub".
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  size_t first = 0;
  // With no pieces the id is kept, and subNode ends up as an empty string rather than absent.
  if (!pieces.empty()) {
    std::string_view idText = pieces[0];
    if (idPrefix && idText.starts_with(*idPrefix)) idText.remove_prefix(idPrefix->size());
    id = std::string(idText);
    first = 1;
  }
  std::string joined;
  for (size_t i = first; i < pieces.size(); ++i) {
    if (i > first) joined += '/';
    joined += pieces[i];
  }
  subNode = std::move(joined);
}

// Returns false, leaving id and subNode untouched, when the route has no placeholder named wildId.
// For path "/Items/7/Sub" with "7" ending at offset 8, id is "7" and subNode is "Sub".
bool RestRsrc::takeMatched(const RouteValues& values, std::string_view path) {
  auto v = routeValueOf(values, path, wildId);
  if (!v) return false;
  id = std::string(v->value);
  subNode = std::string(v->rest);
  return true;
}

void RestRsrc::from(const RestRsrc& other, const std::optional<std::string>& sn) {
  id = other.id;
  idPrefix = other.idPrefix;
  nodeName = other.nodeName;
  // stripSelf compares against toString(), which uses the id and node just copied and this level's
  // subNode from before this assignment.
  subNode = stripSelf(sn ? sn : subNode);
}

// Removes this level's concrete path from the front. With toString() "/Items/7", "/Items/7/Sub"
// becomes "Sub" and "/Items/7" becomes "". Text not starting with it is returned whole.
std::optional<std::string> RestRsrc::stripSelf(const std::optional<std::string>& text) const {
  if (!text) return std::nullopt;
  std::string self = toString();
  std::string_view t = *text;
  if (t.starts_with(self + "/")) t.remove_prefix(self.size() + 1);
  if (t.starts_with(self)) t.remove_prefix(self.size());
  return std::string(t);
}

const QueryParamMap& RestRsrc::getQueryParams() const {
  // A static empty map lets a reference be returned when the root holds no query parameters.
  static const QueryParamMap kEmpty;
  const auto& root = RestRsrcRoot::of(*this);
  return root.queryParams ? *root.queryParams : kEmpty;
}

bool RestRsrc::queryCollection(std::string_view name) const {
  const auto& q = getQueryParams();
  auto it = q.find("collection");
  if (it == q.end()) return false;
  // The map holds a list of values per parameter, so a repeated "collection" parameter is searched
  // in full.
  for (const auto& v : it->second)
    if (v == name) return true;
  return false;
}

RestRsrcRoot::RestRsrcRoot(std::optional<std::string> id_, std::optional<std::string> subNode_)
    : RestRsrc(std::string(kNodeName), std::move(id_), nullptr, std::move(subNode_), std::string(kWildId),
               std::string(kIdPrefix)) {}

std::shared_ptr<RestRsrcRoot> RestRsrcRoot::fromParent(std::optional<std::string> path) {
  auto r = std::make_shared<RestRsrcRoot>(std::nullopt, std::move(path));
  // The whole path becomes the remainder, and parseId takes its first piece as the root's id.
  r->parseId();
  return r;
}

std::shared_ptr<RestRsrcRoot> RestRsrcRoot::fromRequest(const std::string& path,
                                                       const RouteValues& values) {
  auto r = std::make_shared<RestRsrcRoot>();
  // Prefers the router's value. It parses the whole path only when the matched route has no
  // placeholder for the root's id.
  if (!r->takeMatched(values, path)) {
    r->subNode = path;
    r->parseId();
  }
  return r;
}

std::shared_ptr<RestRsrcRoot> RestRsrcRoot::copy(const std::optional<std::string>& sn) const {
  auto r = std::make_shared<RestRsrcRoot>();
  r->origin = origin;
  // The new root holds its own copy of the query parameters.
  if (queryParams) r->queryParams.emplace(*queryParams);
  r->from(*this, sn);
  return r;
}

std::optional<double> RestRsrcRoot::parseVersion(std::string_view text) {
  double v = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, v, std::chars_format::general);
  // from_chars also reads "inf" and "nan", and isfinite rejects them. "1.5" gives 1.5, while "",
  // "1.5x" and "v1" give nothing.
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Without an id, wildId is parsed instead; any text that does not parse yields 0.
double RestRsrcRoot::apiVersion() const { return parseVersion(id ? *id : wildId).value_or(0); }

// ---- PCIe level -------------------------------------------------------------------------------

namespace {

// The kind named by an element node, or absent.
std::optional<RestRsrcTypePcie> pcieElemType(std::string_view node) {
  if (node == "Ports") return RestRsrcTypePcie::port;
  if (node == "Phys") return RestRsrcTypePcie::phy;
  if (node == "Connectors") return RestRsrcTypePcie::conn;
  return std::nullopt;
}

struct PcieElem {
  RestRsrcTypePcie type;
  std::string elemId;
  std::string rest;  // the segments after the element, joined with "/"
};

// An element at the front of `text`: at least two segments, the first an element node.
std::optional<PcieElem> pcieParseElem(std::string_view text) {
  // "Ports/3/Stats" gives port "3" with rest "Stats", and "Ports/3" gives rest "". "Ports" alone
  // gives nothing, while "Ports/" gives an element with an empty id.
  size_t s1 = text.find('/');
  if (s1 == std::string_view::npos) return std::nullopt;
  auto type = pcieElemType(text.substr(0, s1));
  if (!type) return std::nullopt;
  std::string_view after = text.substr(s1 + 1);
  size_t s2 = after.find('/');
  PcieElem e{*type, std::string(after.substr(0, s2)), std::string()};
  if (s2 != std::string_view::npos) e.rest = std::string(after.substr(s2 + 1));
  return e;
}

}  // namespace

RestRsrcPcie::RestRsrcPcie(std::shared_ptr<RestRsrcSystem> parent_, RestRsrcTypePcie type,
                           std::optional<std::string> elem, std::optional<std::string> subNode_)
    : RestRsrcLevel(std::move(parent_), std::move(subNode_)),
      rsrcType(type),
      elemId(elem ? std::move(*elem) : std::string(elemPlaceholder(type))) {}

std::string_view RestRsrcPcie::elemNode(RestRsrcTypePcie type) {
  switch (type) {
    case RestRsrcTypePcie::port: return "Ports";
    case RestRsrcTypePcie::phy: return "Phys";
    case RestRsrcTypePcie::conn: return "Connectors";
    case RestRsrcTypePcie::func: break;
  }
  return "";
}

std::string_view RestRsrcPcie::elemPlaceholder(RestRsrcTypePcie type) {
  switch (type) {
    case RestRsrcTypePcie::port: return "<portId>";
    case RestRsrcTypePcie::phy: return "<phyId>";
    case RestRsrcTypePcie::conn: return "<connId>";
    case RestRsrcTypePcie::func: break;
  }
  return "";
}

void RestRsrcPcie::parseId() {
  // The base parse leaves subNode as the text below the function id. An element prefix there, such
  // as "Ports/3/x", moves into rsrcType and elemId, leaving "x".
  RestRsrc::parseId();
  if (!subNode) return;
  if (auto e = pcieParseElem(*subNode)) {
    rsrcType = e->type;
    elemId = std::move(e->elemId);
    subNode = std::move(e->rest);
  }
}

bool RestRsrcPcie::takeMatched(const RouteValues& values, std::string_view path) {
  if (!RestRsrc::takeMatched(values, path)) return false;
  // Port, PHY and connector placeholders are tried in that order, and the first one present wins.
  // With none, rsrcType stays as constructed and subNode is the rest below the function id.
  for (auto type : {RestRsrcTypePcie::port, RestRsrcTypePcie::phy, RestRsrcTypePcie::conn}) {
    if (auto v = routeValueOf(values, path, elemPlaceholder(type))) {
      rsrcType = type;
      elemId = std::string(v->value);
      subNode = std::string(v->rest);
      break;
    }
  }
  return true;
}

std::string RestRsrcPcie::selfRoute() const {
  std::string r = RestRsrc::selfRoute();
  // For port "3" this appends "/Ports/3"; a func level adds nothing.
  if (rsrcType != RestRsrcTypePcie::func) r += "/" + std::string(elemNode(rsrcType)) + "/" + elemId;
  return r;
}

std::string RestRsrcPcie::wildRoute() const {
  std::string r = RestRsrc::wildRoute();
  if (rsrcType != RestRsrcTypePcie::func)
    r += "/" + std::string(elemNode(rsrcType)) + "/" + std::string(elemPlaceholder(rsrcType));
  return r;
}

std::shared_ptr<RestRsrcPcie> RestRsrcPcie::copy(const std::optional<std::string>& sn) const {
  // Strip against the function's own path, so that a full element URL below it is recognised.
  auto r = std::make_shared<RestRsrcPcie>(parentRsrc(), std::nullopt);
  // The empty text sets r's subNode to an empty string before stripSelf runs on the real
  // remainder.
  r->from(*this, std::string());
  auto text = r->stripSelf(sn ? sn : subNode);
  // The element is copied first. It is replaced only when the stripped remainder itself starts
  // with an element node, so a remainder "Ports/3/x" makes r port "3" with subNode "x".
  r->rsrcType = rsrcType;
  r->elemId = elemId;
  r->subNode = text;
  if (text) {
    if (auto e = pcieParseElem(*text)) {
      r->rsrcType = e->type;
      r->elemId = std::move(e->elemId);
      r->subNode = std::move(e->rest);
    }
  }
  return r;
}

std::shared_ptr<RestRsrcPcie> RestRsrcPcie::transform(RestRsrcTypePcie type, std::optional<std::string> elem,
                                                      std::optional<std::string> sn) const {
  auto r = std::make_shared<RestRsrcPcie>(parentRsrc(), type, std::move(elem), std::nullopt);
  r->from(*this, std::string());
  // sn is stripped against the new level's own path, element included; an absent sn leaves subNode
  // absent.
  r->subNode = r->stripSelf(sn);
  return r;
}

std::shared_ptr<RestRsrcPcie> RestRsrcPcie::funcRsrc() const {
  // A func level is copied as it is, subNode included. Otherwise transform builds a func level
  // with the same function id, node name and prefix.
  if (rsrcType == RestRsrcTypePcie::func) return std::make_shared<RestRsrcPcie>(*this);
  return transform(RestRsrcTypePcie::func);
}

std::string RestRsrcPcie::elemName() const {
  switch (rsrcType) {
    case RestRsrcTypePcie::port: return "Port " + elemId;
    case RestRsrcTypePcie::phy: return "PHY " + elemId;
    case RestRsrcTypePcie::conn: return "Connector " + elemId;
    case RestRsrcTypePcie::func: break;
  }
  return "Adapter " + funcId();
}

std::optional<int32_t> RestRsrcPcie::elemNum() const {
  int32_t v = 0;
  const char* end = elemId.data() + elemId.size();
  auto [ptr, ec] = std::from_chars(elemId.data(), end, v);
  // Accepts only a complete decimal int32. "12" and "-3" give numbers, while "", "12a", "+3", an
  // out-of-range value and a placeholder such as "<portId>" give nothing.
  if (elemId.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

}  // namespace orv
