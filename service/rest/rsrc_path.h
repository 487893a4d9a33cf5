#pragma once
// Resource paths of the REST API.
//
// One object per level of the resource hierarchy (API root, system, PCIe function, storage
// target, logical unit, multipath director, path set). The same object is either
//   - a template (no ids): its text form is the router pattern, e.g. /api/v<apiVersion>/Systems/<sysId>
//   - a parsed resource: the ids taken from a request path, plus the part of the path that no
//     level has consumed yet (`subNode`); the root also carries the request's origin and query.
// A level parses its own segment and hands the rest to the level built on it (`fromParent`). For
// a request the router has matched, each level takes its id and the path below it from the
// router's values instead (`fromRequest`), so the path is not parsed a second time.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "records/core_records.h"  // QueryParamMap
#include "rest/route_values.h"

namespace orv {

class RestRsrc {
 public:
  // Stores the values; when `parent` is set its sub-node is cleared (the new level owns the
  // unconsumed rest of the path from now on).
  RestRsrc(std::string nodeName, std::optional<std::string> id, std::shared_ptr<RestRsrc> parent,
           std::optional<std::string> subNode, std::string wildId,
           std::optional<std::string> idPrefix = std::nullopt);
  RestRsrc(const RestRsrc&) = default;
  RestRsrc& operator=(const RestRsrc&) = default;
  virtual ~RestRsrc() = default;

  std::string nodeName;                  // e.g. "Systems"
  std::optional<std::string> id;         // without the id prefix; absent in a template
  std::string wildId;                    // router placeholder, e.g. "<sysId>"
  std::optional<std::string> idPrefix;   // text before the id inside its segment ("v" at the root)
  std::shared_ptr<RestRsrc> parent;      // absent at the root
  std::optional<std::string> subNode;    // "/"-separated rest of the path below this level

  // Derived strings.
  std::string routePrefix() const;        // nodeName + "/" + idPrefix
  virtual std::string selfRoute() const;  // routePrefix + (id or wildId)
  virtual std::string wildRoute() const;  // routePrefix + wildId
  bool hasSubNode() const { return subNode && !subNode->empty(); }
  std::string subRoute() const;           // "/" + subNode, or ""
  std::string base() const;               // parent's text form + "/" + selfRoute
  std::string toString() const;           // base + subRoute: the concrete path
  std::string baseRoute() const;          // parent's route + "/" + wildRoute
  std::string route() const;              // baseRoute + subRoute: the pattern with placeholders

  // Takes this level's id from the front of `subNode` (see the .cpp for the exact steps).
  // Levels that parse more than their id (PCIe elements) extend it.
  virtual void parseId();
  // Takes this level's id, and the path below it as sub-node, from the router's values for its
  // placeholder, matched on `path`. False, with nothing changed, when the route has none.
  // Levels that take more than their id (PCIe elements) extend it.
  virtual bool takeMatched(const RouteValues& values, std::string_view path);

  // Takes id, id prefix and node name from `other`, then the sub-node: stripSelf(subNode), or
  // stripSelf of the current sub-node when `subNode` is absent.
  void from(const RestRsrc& other, const std::optional<std::string>& subNode);
  // Removes a leading (text form + "/"), then a leading text form; absent stays absent. Lets a
  // caller pass a relative sub-node ("Profiles") or a full path below this resource.
  std::optional<std::string> stripSelf(const std::optional<std::string>& text) const;

  // The nearest level T, starting at `rsrc` and walking up. A chain without T is a programming
  // error: std::logic_error("No <T> found in <text form>").
  template <class T>
  static T& of(const RestRsrc& rsrc) {
    for (const RestRsrc* r = &rsrc; r != nullptr; r = r->parent.get()) {
      if (auto* t = dynamic_cast<const T*>(r)) return const_cast<T&>(*t);
    }
    throw std::logic_error("No " + std::string(T::kLevelName) + " found in " + rsrc.toString());
  }

  // Query parameters of the request, read from the root of the chain.
  // (The root's own field is `queryParams`; this reads it from anywhere in the chain.)
  const QueryParamMap& getQueryParams() const;
  bool queryPresent() const { return !getQueryParams().empty(); }
  // True when the values of the query parameter "collection" contain `name` exactly.
  bool queryCollection(std::string_view name) const;
};

// A level whose parent is a resource of level P.
template <class Self, class P>
class RestRsrcLevel : public RestRsrc {
 public:
  using Parent = P;
  RestRsrcLevel(std::shared_ptr<P> parent, std::optional<std::string> subNode,
                std::optional<std::string> id = std::nullopt)
      : RestRsrc(std::string(Self::kNodeName), std::move(id), std::move(parent), std::move(subNode),
                 std::string(Self::kWildId)) {}

  std::shared_ptr<P> parentRsrc() const { return std::static_pointer_cast<P>(parent); }

  // The level below `parent`: takes over the parent's sub-node, then parses its id from it.
  static std::shared_ptr<Self> fromParent(std::shared_ptr<P> parent) {
    std::optional<std::string> sn = parent ? parent->subNode : std::nullopt;
    auto r = std::make_shared<Self>(std::move(parent), std::move(sn));
    r->parseId();
    return r;
  }
  // The level below `parent` of a request whose route has been matched: from the router's values
  // when the route names this level, else as fromParent.
  static std::shared_ptr<Self> fromRequest(std::shared_ptr<P> parent, const RouteValues& values,
                                           std::string_view path) {
    std::optional<std::string> sn = parent ? std::move(parent->subNode) : std::nullopt;
    auto r = std::make_shared<Self>(std::move(parent), std::nullopt);
    if (!r->takeMatched(values, path)) {
      r->subNode = std::move(sn);
      r->parseId();
    }
    return r;
  }
  // A resource of this level with the same parent and the given sub-node (see `from`).
  std::shared_ptr<Self> copy(const std::optional<std::string>& subNode = std::nullopt) const {
    auto r = std::make_shared<Self>(parentRsrc(), std::nullopt);
    r->from(*this, subNode);
    return r;
  }
  static Self& of(const RestRsrc& rsrc) { return RestRsrc::of<Self>(rsrc); }
};

// The API root: /api/v<apiVersion>.
class RestRsrcRoot : public RestRsrc {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcRoot";
  static constexpr std::string_view kNodeName = "api";
  static constexpr std::string_view kWildId = "<apiVersion>";
  static constexpr std::string_view kIdPrefix = "v";

  explicit RestRsrcRoot(std::optional<std::string> id = std::nullopt,
                        std::optional<std::string> subNode = std::nullopt);

  std::optional<std::string> origin;           // the request's "origin" header
  std::optional<QueryParamMap> queryParams;    // every query parameter, values in request order

  // A root whose sub-node is the whole request path, then parseId.
  static std::shared_ptr<RestRsrcRoot> fromParent(std::optional<std::string> path);
  // The root of a request: from the router's values when its route has the version placeholder,
  // else as fromParent(path).
  static std::shared_ptr<RestRsrcRoot> fromRequest(const std::string& path, const RouteValues& values);
  // Same id, same origin and query, the given sub-node.
  std::shared_ptr<RestRsrcRoot> copy(const std::optional<std::string>& subNode = std::nullopt) const;
  static RestRsrcRoot& of(const RestRsrc& rsrc) { return RestRsrc::of<RestRsrcRoot>(rsrc); }

  // The id (or the placeholder) read as a decimal number; 0 when it does not parse.
  double apiVersion() const;
  // A version text read as a finite decimal number ("1", "1.0", "1.00"); absent otherwise.
  static std::optional<double> parseVersion(std::string_view text);
};

// Systems/<sysId>
class RestRsrcSystem : public RestRsrcLevel<RestRsrcSystem, RestRsrcRoot> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcSystem";
  static constexpr std::string_view kNodeName = "Systems";
  static constexpr std::string_view kWildId = "<sysId>";
  using RestRsrcLevel::RestRsrcLevel;
};

// The element of a PCIe function a resource names.
enum class RestRsrcTypePcie { func, port, phy, conn };

// PcieFunctions/<pcieId>, optionally followed by one element: /Ports/<portId>, /Phys/<phyId> or
// /Connectors/<connId>.
class RestRsrcPcie : public RestRsrcLevel<RestRsrcPcie, RestRsrcSystem> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcPcie";
  static constexpr std::string_view kNodeName = "PcieFunctions";
  static constexpr std::string_view kWildId = "<pcieId>";
  using RestRsrcLevel::RestRsrcLevel;
  RestRsrcPcie(std::shared_ptr<RestRsrcSystem> parent, RestRsrcTypePcie type,
               std::optional<std::string> elemId, std::optional<std::string> subNode);

  RestRsrcTypePcie rsrcType = RestRsrcTypePcie::func;
  std::string elemId;  // the element number as in the path; else the kind's placeholder

  // Element node ("Ports", "Phys", "Connectors"; "" for a function) and placeholder.
  static std::string_view elemNode(RestRsrcTypePcie type);
  static std::string_view elemPlaceholder(RestRsrcTypePcie type);

  // The function id, then an element at the front of the remaining sub-node (two or more
  // segments, the first "Ports", "Phys" or "Connectors"); otherwise a function resource.
  void parseId() override;
  // The function id; then the element whose placeholder the route has, if any.
  bool takeMatched(const RouteValues& values, std::string_view path) override;
  std::string selfRoute() const override;  // + "/" + element node + "/" + elemId
  std::string wildRoute() const override;  // + "/" + element node + "/" + placeholder

  // Same parent and function id. `subNode` (relative, or a full path below the function) that
  // begins with an element gives that element; otherwise this kind and number with the text as
  // sub-node.
  std::shared_ptr<RestRsrcPcie> copy(const std::optional<std::string>& subNode = std::nullopt) const;
  // Same parent and function id, the given kind, number (or placeholder) and sub-node.
  std::shared_ptr<RestRsrcPcie> transform(RestRsrcTypePcie type, std::optional<std::string> elem = std::nullopt,
                                          std::optional<std::string> sn = std::nullopt) const;
  // This resource when it names a function, else its function.
  std::shared_ptr<RestRsrcPcie> funcRsrc() const;
  // The function id, or the placeholder when the resource has none.
  std::string funcId() const { return id ? *id : wildId; }
  // "Adapter <id>", "Port <n>", "PHY <n>" or "Connector <n>".
  std::string elemName() const;
  // elemId as a decimal number; absent when it is not one.
  std::optional<int32_t> elemNum() const;
};

// StorageTargets/<targId>
class RestRsrcStorTarg : public RestRsrcLevel<RestRsrcStorTarg, RestRsrcPcie> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcStorTarg";
  static constexpr std::string_view kNodeName = "StorageTargets";
  static constexpr std::string_view kWildId = "<targId>";
  using RestRsrcLevel::RestRsrcLevel;
};

// LogicalUnits/<luId>
class RestRsrcStorLu : public RestRsrcLevel<RestRsrcStorLu, RestRsrcStorTarg> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcStorLu";
  static constexpr std::string_view kNodeName = "LogicalUnits";
  static constexpr std::string_view kWildId = "<luId>";
  using RestRsrcLevel::RestRsrcLevel;
};

// MpDirectors/<mpdId>
class RestRsrcMpd : public RestRsrcLevel<RestRsrcMpd, RestRsrcSystem> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcMpd";
  static constexpr std::string_view kNodeName = "MpDirectors";
  static constexpr std::string_view kWildId = "<mpdId>";
  using RestRsrcLevel::RestRsrcLevel;
};

// PathSets/<pathSetId>
class RestRsrcPathSet : public RestRsrcLevel<RestRsrcPathSet, RestRsrcMpd> {
 public:
  static constexpr std::string_view kLevelName = "RestRsrcPathSet";
  static constexpr std::string_view kNodeName = "PathSets";
  static constexpr std::string_view kWildId = "<pathSetId>";
  using RestRsrcLevel::RestRsrcLevel;
};

}  // namespace orv
