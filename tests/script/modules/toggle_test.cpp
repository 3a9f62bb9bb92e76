// Toggle: on/off counting, links, filtering, and the calls that must fail
// with a script error (a stale group, a link beyond the most an element holds).
#include "modules_fixture.h"

namespace {

using ToggleModule = ModulesTest;
// Drives toggle groups from Wren scripts and compares the printed states or the error text. A
// group counts on and off requests per key, and links make one key depend on others. The failure
// test first builds its groups in one script, then imports them into the later ones.
const char* kImport = "import \"vexa: toggle\" for Toggle\n";

// Key 5 counts 1, 0, -1, 0, 2 through the calls, and get is true only above zero. The surplus off
// request is remembered, so the next on request merely cancels it.
TEST_F(ToggleModule, OffRequestsNeedMatchingOnRequests) {
  const std::string out = run_ok(std::string(kImport) +
                                 "var t = Toggle.create()\n"
                                 "var r = [Toggle.valid(t), Toggle.get(t, 5)]\n"
                                 "Toggle.set(t, 5, true)\n"
                                 "r.add(Toggle.get(t, 5))\n"
                                 "Toggle.set(t, 5, false)\n"
                                 "r.add(Toggle.get(t, 5))\n"
                                 "Toggle.set(t, 5, false)\n"
                                 "Toggle.set(t, 5, true)\n"
                                 "r.add(Toggle.get(t, 5))\n"
                                 "Toggle.set(t, 5, true)\n"
                                 "Toggle.set(t, 5, true)\n"
                                 "r.add(Toggle.get(t, 5))\n"
                                 "Sys.print(r)\n");
  EXPECT_EQ(out, "[true, false, true, false, false, true]\n");
}

// Key 1 is on only while key 2 is, though its own request stands throughout. The link to 99, a key
// never set, does not hold it off. Filter keeps the order of its input and drops 7, which was
// never switched on.
TEST_F(ToggleModule, LinksAndFilter) {
  const std::string out = run_ok(std::string(kImport) +
                                 "var t = Toggle.create()\n"
                                 "Toggle.set(t, 1, true)\n"
                                 "Toggle.set(t, 2, true)\n"
                                 "Toggle.set(t, 3, true)\n"
                                 "Toggle.link(t, 1, 2)\n"
                                 "Toggle.link(t, 1, 99)\n"
                                 "Toggle.set(t, 2, false)\n"
                                 "Sys.print([Toggle.get(t, 1), Toggle.filter(t, [3, 1, 2, 7]), Toggle.filter(t, [])])\n"
                                 "Toggle.set(t, 2, true)\n"
                                 "Sys.print(Toggle.filter(t, [3, 1, 2, 7]))\n");
  EXPECT_EQ(out, "[false, [3], []]\n[3, 1, 2]\n");
}

TEST_F(ToggleModule, StaleHandlesAndANinthLinkFail) {
  // Key 0 gets its full eight links here. Repeating the link to 1 must succeed at the limit, since
  // a known link takes no new place; only key 9 would be a ninth.
  run_ok(std::string(kImport) +
         "var T = Toggle.create()\n"
         "for (k in 0..9) Toggle.set(T, k, true)\n"
         "for (k in 1..8) Toggle.link(T, 0, k)\n"
         "Toggle.link(T, 0, 1)\n"
         "var Dead = Toggle.create()\n"
         "Toggle.destroy(Dead)\n");
  // The first run is reachable as module "main", so the cases below share the same T and the
  // already destroyed Dead.
  const std::string imports = std::string(kImport) + "import \"main\" for T, Dead\n";
  const std::string stale = "invalid toggle handle, is this a valid handle from Toggle.create?";
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"Toggle.link(T, 0, 9)", "toggle key already depends on the most keys it may (8)"},
      {"Toggle.get(Dead, 1)", stale},
      {"Toggle.set(Dead, 1, true)", stale},
      {"Toggle.destroy(Dead)", stale},
      {"Toggle.link(Dead, 1, 2)", stale},
      {"Toggle.filter(Dead, [1])", stale},
      {"Toggle.get(0, 1)", stale},
      {"Toggle.set(T, 1, 1)", "Toggle.set expects a bool"},
      {"Toggle.filter(T, [1, \"a\"])", "Toggle key expects a number"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(imports, c.body), c.message) << c.body;
  // Unlike the other calls, valid answers false for a stale handle, a string or a negative number
  // instead of raising an error. T is still valid after the failed calls.
  EXPECT_EQ(run_ok(imports + "Sys.print([Toggle.valid(Dead), Toggle.valid(\"x\"), Toggle.valid(-1), Toggle.valid(T)])\n",
                   "m3"),
            "[false, false, false, true]\n");
}

}  // namespace
