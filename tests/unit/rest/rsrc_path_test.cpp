#include "rest/rsrc_path.h"

#include <gtest/gtest.h>

namespace orv {
namespace {

struct ParseCase {
  const char* name;
  const char* path;
  std::optional<std::string> rootId;
  std::string rootText;   // text form of the root after the system level took its part
  std::optional<std::string> sysId;
  std::string sysSubNode;
  std::string sysText;
};

class RsrcParse : public testing::TestWithParam<ParseCase> {};

TEST_P(RsrcParse, RootThenSystem) {
  const auto& c = GetParam();
  auto root = RestRsrcRoot::fromParent(std::string(c.path));
  EXPECT_EQ(root->id, c.rootId);
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_EQ(sys->id, c.sysId);
  EXPECT_EQ(sys->subNode.value_or("<absent>"), c.sysSubNode);
  EXPECT_EQ(root->toString(), c.rootText);
  EXPECT_EQ(sys->toString(), c.sysText);
  // Only the lowest level keeps the rest of the path.
  EXPECT_FALSE(root->subNode.has_value());
}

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

TEST(RsrcPath, TemplatesGiveRouterPatterns) {
  auto root = std::make_shared<RestRsrcRoot>();
  auto sys = std::make_shared<RestRsrcSystem>(root, std::string("Profiles"));
  EXPECT_EQ(sys->toString(), "/api/v<apiVersion>/Systems/<sysId>/Profiles");
  EXPECT_EQ(sys->route(), "/api/v<apiVersion>/Systems/<sysId>/Profiles");

  auto mpd = std::make_shared<RestRsrcMpd>(std::make_shared<RestRsrcSystem>(root, std::nullopt), std::nullopt);
  auto ps = std::make_shared<RestRsrcPathSet>(mpd, std::nullopt);
  EXPECT_EQ(ps->toString(), "/api/v<apiVersion>/Systems/<sysId>/MpDirectors/<mpdId>/PathSets/<pathSetId>");
}

TEST(RsrcPath, ParsedRouteKeepsPlaceholders) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/srv7")));
  EXPECT_EQ(sys->toString(), "/api/v1/Systems/srv7");
  EXPECT_EQ(sys->route(), "/api/v<apiVersion>/Systems/<sysId>");
  EXPECT_EQ(sys->selfRoute(), "Systems/srv7");
  EXPECT_EQ(sys->wildRoute(), "Systems/<sysId>");
  EXPECT_EQ(sys->parentRsrc()->routePrefix(), "api/v");
}

TEST(RsrcPath, DeepChain) {
  auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/h/PcieFunctions/0a/StorageTargets/3/LogicalUnits/7/x"));
  auto lu = RestRsrcStorLu::fromParent(
      RestRsrcStorTarg::fromParent(RestRsrcPcie::fromParent(RestRsrcSystem::fromParent(root))));
  EXPECT_EQ(lu->id, "7");
  EXPECT_EQ(lu->subNode, "x");
  EXPECT_EQ(RestRsrcPcie::of(*lu).id, "0a");
  EXPECT_EQ(RestRsrcSystem::of(*lu).id, "h");
  EXPECT_EQ(RestRsrcRoot::of(*lu).apiVersion(), 1.0);
  EXPECT_EQ(lu->route(), "/api/v<apiVersion>/Systems/<sysId>/PcieFunctions/<pcieId>/StorageTargets/<targId>/"
                         "LogicalUnits/<luId>/x");
}

TEST(RsrcPath, OfWithoutLevelIsProgrammingError) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/a")));
  try {
    RestRsrcMpd::of(*sys);
    FAIL() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "No RestRsrcMpd found in /api/v1/Systems/a");
  }
}

TEST(RsrcPath, ChildClearsParentSubNode) {
  auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/a/Report"));
  EXPECT_EQ(root->toString(), "/api/v1/Systems/a/Report");
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_EQ(root->toString(), "/api/v1");
  EXPECT_EQ(sys->toString(), "/api/v1/Systems/a/Report");
}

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

TEST(RsrcPath, StripSelf) {
  auto sys = RestRsrcSystem::fromParent(RestRsrcRoot::fromParent(std::string("/api/v1/Systems/s")));
  EXPECT_EQ(sys->stripSelf(std::nullopt), std::nullopt);
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/s/A/B")), "A/B");
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/s")), "");
  EXPECT_EQ(sys->stripSelf(std::string("A")), "A");
  EXPECT_EQ(sys->stripSelf(std::string("/api/v1/Systems/other")), "/api/v1/Systems/other");
}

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
    auto root = RestRsrcRoot::fromParent(std::string("/api/v1/Systems/s"));
    QueryParamMap q;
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

TEST(RsrcPath, ApiVersion) {
  const std::pair<const char*, double> cases[] = {
      {"/api/v1", 1.0}, {"/api/v1.00", 1.0}, {"/api/v2.5", 2.5}, {"/api/vx", 0.0},
      {"/api/v1x", 0.0}, {"/api/vnan", 0.0},  {"/api/vinf", 0.0}, {"/api", 0.0},
  };
  for (const auto& [path, version] : cases)
    EXPECT_EQ(RestRsrcRoot::fromParent(std::string(path))->apiVersion(), version) << path;
}

TEST(RsrcPath, AbsentPathLeavesTemplate) {
  auto root = RestRsrcRoot::fromParent(std::nullopt);
  EXPECT_FALSE(root->id.has_value());
  EXPECT_FALSE(root->subNode.has_value());
  EXPECT_EQ(root->toString(), "/api/v<apiVersion>");
  auto sys = RestRsrcSystem::fromParent(root);
  EXPECT_FALSE(sys->id.has_value());
  EXPECT_EQ(sys->toString(), "/api/v<apiVersion>/Systems/<sysId>");
}

}  // namespace
}  // namespace orv
