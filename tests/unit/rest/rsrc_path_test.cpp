/*
 * Tests how a request path is split into a chain of resource levels: root with API version,
 * system, PCIe function, storage target, logical unit, multipath director and path set. Each level
 * is built from its parent, either by fromParent, which parses the parent's remaining sub-node, or
 * by fromRequest, which takes the router's matched values. A new level takes its id from the front
 * of that remainder, keeps the rest as its own sub-node and clears the parent's. toString rebuilds
 * the concrete path, while route and wildRoute give the placeholder pattern the router uses. The
 * tests also cover copy, stripSelf, query flags, API version parsing and the ancestor lookup of.
 */
#include "rest/rsrc_path.h"

#include <gtest/gtest.h>

#include "rest/router.h"

namespace orv {
namespace {

struct ParseCase {
  const char* name;
  const char* path;
  // Expected version text of the root, kept as written (for example "1.0"). nullopt means the path
  // has no version segment.
  std::optional<std::string> rootId;
  std::string rootText;   // text form of the root after the system level took its part
  std::optional<std::string> sysId;
  // Expected system sub-node. An absent one reads as "<absent>" at the check, so "" here means
  // present but empty.
  std::string sysSubNode;
  std::string sysText;
};

class RsrcParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RsrcParse, RootThenSystem) {
  const auto& c = GetParam();
  // Parsing the whole path leaves everything after the version in the root's sub-node until a
  // child level is built from it.
  auto root = RestRsrcRoot::fromParent(std::string(c.path));
  EXPECT_EQ(root->id, c.rootId);
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_EQ(sys->id, c.sysId);
  // value_or with a marker separates an empty sub-node from a missing one.
  EXPECT_EQ(sys->subNode.value_or("<absent>"), c.sysSubNode);
  // Checked only after the system level exists, because building the child removes the root's
  // remainder from its text.
  EXPECT_EQ(root->toString(), c.rootText);
  EXPECT_EQ(sys->toString(), c.sysText);
  // Only the lowest level keeps the rest of the path.
  EXPECT_FALSE(root->subNode.has_value());
}

// Missing ids print as <apiVersion> or <sysId>. A "v" prefix is optional on input but always
// written ("/api/2" gives "/api/v2"). Empty segments and a trailing slash vanish from the text.
INSTANTIATE_TEST_SUITE_P(
    Paths, RsrcParse,
    testing::Values(
        ParseCase{"worked_example", "/api/v1/Systems/srv7/PcieFunctions/2/Ports/0", "1", "/api/v1", "srv7",
                  "PcieFunctions/2/Ports/0", "/api/v1/Systems/srv7/PcieFunctions/2/Ports/0"},
        ParseCase{"root_only", "/api/v1", "1", "/api/v1", std::nullopt, "", "/api/v1/Systems/<sysId>"},
        ParseCase{"no_version_shows_placeholder", "/api", std::nullopt, "/api/v<apiVersion>", std::nullopt, "",
                  "/api/v<apiVersion>/Systems/<sysId>"},
        ParseCase{"version_text_kept_as_given", "/api/v1.0/Systems/a", "1.0", "/api/v1.0", "a", "",
                  "/api/v1.0/Systems/a"},
        ParseCase{"empty_segments_collapse", "/api/v1/Systems//srv7", "1", "/api/v1", "srv7", "",
                  "/api/v1/Systems/srv7"},
        ParseCase{"trailing_slash", "/api/v1/Systems/srv7/", "1", "/api/v1", "srv7", "", "/api/v1/Systems/srv7"},
        ParseCase{"action_below_system", "/api/v1/Systems/srv7/Report", "1", "/api/v1", "srv7", "Report",
                  "/api/v1/Systems/srv7/Report"},
        ParseCase{"id_without_prefix", "/api/2/Systems/x", "2", "/api/v2", "x", "", "/api/v2/Systems/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Levels built with no ids render placeholders, so for a template toString and route give the same
// pattern.
TEST(RsrcPath, TemplatesGiveRouterPatterns) {
  auto root = std::make_shared<RestRsrcRoot>();
  auto sys = std::make_shared<RestRsrcSystem>(root, std::string("Profiles"));
  EXPECT_EQ(sys->toString(), "/api/v<apiVersion>/Systems/<sysId>/Profiles");
  EXPECT_EQ(sys->route(), "/api/v<apiVersion>/Systems/<sysId>/Profiles");

  // The multipath branch hangs below a system level with no sub-node; every missing id shows its
  // own placeholder.
  auto mpd = std::make_shared<RestRsrcMpd>(std::make_shared<RestRsrcSystem>(root, std::nullopt), std::nullopt);
  auto ps = std::make_shared<RestRsrcPathSet>(mpd, std::nullopt);
  EXPECT_EQ(ps->toString(), "/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets/<pathSetId>");
}

// route() swaps each parsed id for its placeholder. selfRoute and wildRoute cover only this
// level's segment, and the root's routePrefix has neither a leading slash nor a version.
TEST(RsrcPath, ParsedRouteKeepsPlaceholders) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/srv7")));
  EXPECT_EQ(sys->toString(), "/api/v1/Systems/srv7");
  EXPECT_EQ(sys->route(), "/api/v<apiVersion>/Systems/<sysId>");
  EXPECT_EQ(sys->selfRoute(), "Systems/srv7");
  EXPECT_EQ(sys->wildRoute(), "Systems/<sysId>");
  EXPECT_EQ(sys->parentRsrc()->routePrefix(), "api/v");
}

// Whatever is left after the logical unit id ("x") stays as that level's sub-node.
TEST(RsrcPath, DeepChain) {
  auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/h/PcieFunctions/0a/StorageTargets/3/LogicalUnits/7/x"));
  auto lu = RestRsrcStorLu::fromParent(
      RestRsrcStorTarg::fromParent(RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(root))));
  EXPECT_EQ(lu->id, "7");
  EXPECT_EQ(lu->subNode, "x");
  // of walks up the parents to the first level of the asked type. Ids stay text, so "0a" is not
  // read as a number.
  EXPECT_EQ(RestRsrcPcie::of(*lu).id, "0a");
  EXPECT_EQ(RestRsrcSystem::of(*lu).id, "h");
  // The version text "1" is read as the number 1.0.
  EXPECT_EQ(RestRsrcRoot::of(*lu).apiVersion(), 1.0);
  EXPECT_EQ(lu->route(), "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/StorageTargets/<targId>/"
                         "LogicalUnits/<luId>/x");
}

// Asking for a level the chain lacks throws logic_error naming the type and the asking level's
// text form.
TEST(RsrcPath, OfWithoutLevelIsProgrammingError) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/a")));
  try {
    RestRsrcMpd::of(*sys);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "No RestRsrcMpd found in /api/v1/Systems/a");
  }
}

// Until a child exists, the root's text includes its whole remainder.
TEST(RsrcPath, ChildClearsParentSubNode) {
  auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/a/Report"));
  EXPECT_EQ(root->toString(), "/api/v1/Systems/a/Report");
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_EQ(root->toString(), "/api/v1");
  EXPECT_EQ(sys->toString(), "/api/v1/Systems/a/Report");
}

// copy accepts a sub-node relative to this level or a full path that starts with this level's
// text. A full path equal to the level itself gives an empty sub-node.
TEST(RsrcPath, CopyTakesRelativeOrFullSubNode) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/srv7/Report")));
  auto a = sys->copy(std::string("Profiles"));
  auto b = sys->copy(std::string("/api/v1/Systems/srv7/Profiles"));
  auto c = sys->copy(std::string("/api/v1/Systems/srv7"));
  for (const auto& r : {a, b}) {
    EXPECT_EQ(r->subNode, "Profiles");
    EXPECT_EQ(r->id, "srv7");
    EXPECT_EQ(r->toString(), "/api/v1/Systems/srv7/Profiles");
  }
  EXPECT_EQ(c->subNode, "");
  EXPECT_EQ(c->toString(), "/api/v1/Systems/srv7");
  // The original is unchanged.
  EXPECT_EQ(sys->subNode, "Report");
  // Without a sub-node the copy has none.
  EXPECT_FALSE(sys->copy()->subNode.has_value());
}

// stripSelf removes this level's own text from the front. It leaves relative input and another
// system's path as they are, and maps nullopt to nullopt.
TEST(RsrcPath, StripSelf) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/s")));
  EXPECT_EQ(sys->stripSelf(std::nullopt), std::nullopt);
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/s/A/B")), "A/B");
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/s")), "");
  EXPECT_EQ(sys->stripSelf(std::string("A")), "A");
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/other")), "/api/v1/Systems/other");
}

// Besides id and sub-node, a root copy carries the request's origin and query map.
TEST(RsrcPath, RootCopyKeepsRequestFacts) {
  auto root = RestRsrcRoot::fromParent(std::string("/api/v1"));
  root->origin = "https://ui";
  root->queryParams.emplace(QueryParamMap{{"collection", {"adap"}}});
  auto c = root->copy(std::string("AuthGrant"));
  EXPECT_EQ(c->id, "1");
  EXPECT_EQ(c->subNode, "AuthGrant");
  EXPECT_EQ(c->origin, "https://ui");
  EXPECT_TRUE(c->queryCollection("adap"));
}

// queryPresent only tells whether a query map exists. queryCollection needs an exact "collection"
// value, so "mpdx" does not count as "mpd".
TEST(RsrcPath, QueryCollection) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> query;
    bool present, adap, mpd;
  };
  const Case cases[] = {
      {{}, false, false, false},
      {{{"collection", "adap"}}, true, true, false},
      {{{"collection", "adap"}, {"collection", "mpd"}}, true, true, true},
      {{{"other", "mpd"}}, true, false, false},
      {{{"collection", "mpdx"}}, true, false, false},
  };
  for (const auto& c : cases) {
    // A fresh root per case, with the query set before the system level is built from it.
    auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/s"));
    QueryParamMap q;
    // A repeated key appends its value, so one key can carry several collections.
    for (const auto& [k, v] : c.query) q[k].push_back(v);
    root->queryParams.emplace(std::move(q));
    auto sys = RestRsrcSystem::fromParent(root);
    EXPECT_EQ(sys->queryPresent(), c.present);
    EXPECT_EQ(sys->queryCollection("adap"), c.adap);
    EXPECT_EQ(sys->queryCollection("mpd"), c.mpd);
  }
  // A root without any query map reads as empty.
  auto bare = RestRsrcRoot::fromParent(std::string("/api/v1"));
  EXPECT_FALSE(bare->queryPresent());
  EXPECT_FALSE(bare->queryCollection("adap"));
}

// Only a whole finite number counts: trailing text, nan, inf or a missing version read as 0.0, and
// "1.00" reads as 1.0.
TEST(RsrcPath, ApiVersion) {
  const std::pair<const char*, double> cases[] = {
      {"/api/v1", 1.0}, {"/api/v1.00", 1.0}, {"/api/v2.5", 2.5}, {"/api/vx", 0.0},
      {"/api/v1x", 0.0}, {"/api/vnan", 0.0},  {"/api/vinf", 0.0}, {"/api", 0.0},
  };
  for (const auto& [path, version] : cases)
    EXPECT_EQ(RestRsrcRoot::fromParent(std::string(path))->apiVersion(), version) << path;
}

// With no path at all, every level stays a template with no id or sub-node.
TEST(RsrcPath, AbsentPathLeavesTemplate) {
  auto root = RestRsrcRoot::fromParent(std::nullopt);
  EXPECT_FALSE(root->id.has_value());
  EXPECT_FALSE(root->subNode.has_value());
  EXPECT_EQ(root->toString(), "/api/v<apiVersion>");
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_FALSE(sys->id.has_value());
  EXPECT_EQ(sys->toString(), "/api/v<apiVersion>/Systems/<sysId>");
}

// The levels of a matched request take the router's values: the chain they build is, level by
// level, the one parsing the same path gives, for every kind of level and an action below it.
TEST(RsrcFromRequest, RouterValuesBuildTheChainParsingGives) {
  // A route pattern and a concrete path that the pattern matches.
  struct Case {
    std::string pattern;
    std::string path;
  };
  const std::string s = "/api/v<apiVersion>/Systems/<sysId>";
  const std::string f = s + "/PcieFunctions/<pcieId>";
  const std::string h = "/api/v1/Systems/srv7";
  const Case cases[] = {
      {"/api/v<apiVersion>", "/api/v1"},
      {"/api/v<apiVersion>/AuthGrant", "/api/v1.0/AuthGrant"},
      {s, h},
      {s + "/Report", h + "/Report"},
      {s + "/PcieFunctions", h + "/PcieFunctions"},
      {f, h + "/PcieFunctions/0a"},
      {f + "/Ports/<portId>", h + "/PcieFunctions/0a/Ports/3"},
      {f + "/Ports/<portId>/ResetStats", h + "/PcieFunctions/0a/Ports/3/ResetStats"},
      {f + "/Phys/<phyId>", h + "/PcieFunctions/0a/Phys/12"},
      {f + "/Connectors/<connId>", h + "/PcieFunctions/0a/Connectors/1"},
      {f + "/StorageTargets/<targId>/LogicalUnits/<luId>",
       h + "/PcieFunctions/0a/StorageTargets/5/LogicalUnits/7"},
      {s + "/MpDirectors/<mpdId>/PathSets/<pathSetId>/Rescan",
       h + "/MpDirectors/m1/PathSets/p2/Rescan"},
  };
  // id, element (PCIe), sub-node and text form of a level as it was built.
  auto describe = [](const RestRsrc& r) {
    // Recorded at construction time, before a child clears this level's sub-node.
    std::string d = r.nodeName + ":" + r.id.value_or("-") + "|" + r.subNode.value_or("-") + "|" +
                    r.toString();
    // The PCIe level also carries an element id, so it is part of the comparison.
    if (auto* pcie = dynamic_cast<const RestRsrcPcie*>(&r)) d += "|" + pcie->elemId;
    return d;
  };
  for (const auto& c : cases) {
    RouteValues values;
    // The pattern must match, or there would be no router values to build from.
    ASSERT_TRUE(RoutePattern(c.pattern).match(c.path, &values)) << c.path;
    // Both branches below the system are built for every case, including paths that have neither,
    // so absent levels are compared too.
    for (bool multipath : {false, true}) {
      std::vector<std::string> matched;
      std::vector<std::string> parsed;
      // One level of each chain, described as it was built.
      auto step = [&](auto m, auto p) {
        matched.push_back(describe(*m));
        parsed.push_back(describe(*p));
        return std::pair{m, p};
      };
      auto [mRoot, pRoot] = step(RestRsrcRoot::fromRequest(c.path, values), RestRsrcRoot::fromParent(c.path));
      auto [mSys, pSys] = step(RestRsrcSystem::fromRequest(mRoot, values, c.path), RestRsrcSystem::fromParent(pRoot));
      if (multipath) {
        auto [mMpd, pMpd] = step(RestRsrcMpd::fromRequest(mSys, values, c.path), RestRsrcMpd::fromParent(pSys));
        step(RestRsrcPathSet::fromRequest(mMpd, values, c.path), RestRsrcPathSet::fromParent(pMpd));
      } else {
        auto [mPcie, pPcie] = step(RestRsrcPcie::fromRequest(mSys, values, c.path), RestRsrcPcie::fromParent(pSys));
        auto [mTarg, pTarg] =
            step(RestRsrcStorTarg::fromRequest(mPcie, values, c.path), RestRsrcStorTarg::fromParent(pPcie));
        step(RestRsrcStorLu::fromRequest(mTarg, values, c.path), RestRsrcStorLu::fromParent(pTarg));
      }
      // Compared as whole lists, so a mismatch shows every level.
      EXPECT_EQ(matched, parsed) << c.pattern << " on " << c.path;
    }
  }
}

// The ids are the router's values, not a second reading of the path.
TEST(RsrcFromRequest, IdsComeFromTheRoutersValues) {
  // The values come from a different path of the same shape than the one passed, so each id shows
  // where it came from.
  const std::string pattern = "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/Phys/<phyId>";
  RouteValues values;
  ASSERT_TRUE(RoutePattern(pattern).match("/api/v2/Systems/abcd/PcieFunctions/0b/Phys/9", &values));
  const std::string path = "/api/v1/Systems/wxyz/PcieFunctions/0a/Phys/8";  // same shape
  auto pcie = RestRsrcPcie::fromRequest(
      RestRsrcSystem::fromRequest(RestRsrcRoot::fromRequest(path, values), values, path), values,
      path);
  // Version, system, PCIe and element ids are all the router's (2, abcd, 0b, 9), none of the
  // passed path's.
  EXPECT_EQ(pcie->toString(), "/api/v2/Systems/abcd/PcieFunctions/0b/Phys/9");
  // The PCIe level's type follows the Phys segment of the matched route.
  EXPECT_EQ(pcie->rsrcType, RestRsrcTypePcie::phy);
  // Without values (no route matched) the path is parsed.
  auto parsed = RestRsrcSystem::fromRequest(RestRsrcRoot::fromRequest(path, {}), {}, path);
  EXPECT_EQ(parsed->id, "wxyz");
  EXPECT_EQ(parsed->subNode, "PcieFunctions/0a/Phys/8");
}

}  // namespace
}  // namespace orv
