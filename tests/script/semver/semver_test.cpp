// Semantic versions and ranges of the engine module vexa/semver, run through
// the script host: each table row is one Wren expression and the text it
// must print.
#include <string>
#include <utility>
#include <vector>

#include "script/host/host_fixture.h"
#include "script/semver/rows.h"

namespace {

// Every script starts with this text, so a row can name the module's types directly. Try runs its
// block in a fiber of its own because an abort in the main fiber would end the script and leave
// the later rows unprinted. The body starts on a new line, which makes it a list of statements in
// Wren, so the explicit return is needed. The text ends in a newline so that the first row's print
// call begins a fresh line.
const char* kImports =
    "import \"vexa/semver\" for SemVer, SemVerRange, Comparator, SemVerSubsetInterval, RE, SRC, FULL, LOOSE, "
    "XRANGEPLAIN, HYPHENRANGE, COMPARATORTRIM, NUMERIC\n"
    // Runs fn and gives its result, or the abort message after `abort: `.
    "var Try = Fn.new {|fn|\n"
    "  var fiber = Fiber.new(fn)\n"
    "  var result = fiber.try()\n"
    "  return fiber.error != null ? \"abort: %(fiber.error)\" : result\n"
    "}\n";

// All the rows of one table share a single script and are matched to the output by position. A row
// must therefore print exactly one line, and an abort that a row expects has to be wrapped in Try.
class SemverTest : public RowsTest {
 protected:
  // Prints every row's expression on its own line and checks each line.
  void expect_rows(const Rows& rows) { expect_rows_after(kImports, rows); }
};

// A release sorts after its own pre-releases, a shorter identifier list sorts before a longer one
// with the same start, and numeric identifiers compare as numbers, so beta.2 comes before beta.11.
// The result of compare is only meaningful by its sign: alpha against alpz first differs at h and
// z, and 104 - 122 gives -18, not -1.
TEST_F(SemverTest, PreReleasesOrderBeforeTheirReleaseAndBuildsDoNotCount) {
  // The `===` operator compares texts: as plain strings 1.2.3 and v1.2.3 differ, but once both are
  // SemVer objects the v is gone and they match. An empty operator means equality by version, and
  // an unknown one aborts.
  expect_rows({
      {"SemVer.sort([\"1.0.0\", \"1.0.0-rc.1\", \"1.0.0-beta.11\", \"1.0.0-alpha\", \"1.0.0-beta.2\", "
       "\"1.0.0-alpha.1\", \"1.0.0-beta\"])",
       "[1.0.0-alpha, 1.0.0-alpha.1, 1.0.0-beta, 1.0.0-beta.2, 1.0.0-beta.11, 1.0.0-rc.1, 1.0.0]"},
      {"SemVer.rsort([\"1.0.0-alpha\", \"1.0.0\", \"1.0.0-beta.2\", \"0.9.9\"])",
       "[1.0.0, 1.0.0-beta.2, 1.0.0-alpha, 0.9.9]"},
      // Equal versions keep their order (the builds differ).
      {"SemVer.sort([\"1.0.0+b\", \"0.1.0\", \"1.0.0+a\"])", "[0.1.0, 1.0.0+b, 1.0.0+a]"},
      {"SemVer.compare(\"1.2.3+a\", \"1.2.3+b\")", "0"},
      {"SemVer.new(\"1.2.3+a\") == SemVer.new(\"1.2.3+b\")", "true"},
      // Two text identifiers compare by their first differing code point.
      {"SemVer.compare(\"1.2.3-alpha\", \"1.2.3-alpz\")", "-18"},
      {"SemVer.compare(\"1.2.3-alpha\", \"1.2.3-alpha.0\")", "-1"},
      {"SemVer.compare(\"1.2.3-1\", \"1.2.3-a\")", "-1"},
      {"SemVer.compare(\"1.2.3-2\", \"1.2.3-10\")", "-1"},
      {"SemVer.compare(\"2.0.0\", \"10.0.0\")", "-1"},
      {"SemVer.gt(\"1.2.4\", \"1.2.3\")", "true"},
      {"SemVer.lte(\"1.2.3-rc\", \"1.2.3\")", "true"},
      {"SemVer.new(\"1.2.3\") < SemVer.new(\"1.2.4\")", "true"},
      // Operators against anything but a version.
      {"SemVer.new(\"1.2.3\") < \"1.2.4\"", "false"},
      {"SemVer.new(\"1.2.3\") != \"1.2.3\"", "true"},
      {"SemVer.cmp(\"1.2.3\", \"===\", \"v1.2.3\")", "false"},
      {"SemVer.cmp(SemVer.new(\"1.2.3\"), \"===\", SemVer.new(\"v1.2.3\"))", "true"},
      {"SemVer.cmp(\"1.2.3\", \"\", \"v1.2.3\")", "true"},
      {"Try.call { SemVer.cmp(\"1.2.3\", \"<>\", \"1.2.3\") }", "abort: Invalid operator: <>"},
  });
}

// A pre-release must do more than lie between the bounds: some bound of the range must itself be a
// pre-release of the same major.minor.patch. So 1.2.4-beta.2 fails ^1.2.3-beta.1 although it sorts
// inside it, while 1.2.3-beta.2 passes because it shares 1.2.3 with the bound. This also keeps
// 1.0.0-rc out of `*`.
TEST_F(SemverTest, SatisfiesAndPreReleases) {
  // Text that does not parse, whether as the version or as the range, gives false here and does
  // not abort, and so do an empty or a null version passed to test.
  expect_rows({
      {"SemVer.satisfies(\"1.2.4-beta\", \"^1.2.3\")", "false"},
      {"SemVer.satisfies(\"1.2.3-beta.2\", \"^1.2.3-beta.1\")", "true"},
      {"SemVer.satisfies(\"1.2.3-beta.0\", \"^1.2.3-beta.1\")", "false"},
      {"SemVer.satisfies(\"1.2.4-beta.2\", \"^1.2.3-beta.1\")", "false"},
      {"SemVer.satisfies(\"1.2.4\", \"^1.2.3-beta.1\")", "true"},
      {"SemVer.satisfies(\"1.5.0\", \"1.2 - 2\")", "true"},
      {"SemVer.satisfies(\"3.0.0\", \"1.2 - 2\")", "false"},
      {"SemVer.satisfies(\"0.0.4\", \"^0.0.3\")", "false"},
      {"SemVer.satisfies(\"2.0.0\", \"<1.0.0 || >=2.0.0\")", "true"},
      {"SemVer.satisfies(\"1.0.0\", \"*\")", "true"},
      {"SemVer.satisfies(\"1.0.0-rc\", \"*\")", "false"},
      {"SemVer.satisfies(\"1.0.0\", \"=junk\")", "false"},
      {"SemVer.satisfies(\"junk\", \"*\")", "false"},
      {"SemVerRange.new(\"^1\").test(\"\")", "false"},
      {"SemVerRange.new(\"^1\").test(null)", "false"},
  });
}

TEST_F(SemverTest, RangesNormalise) {
  // A partial version stands for all the versions it covers, which moves the bounds: >1.2 becomes
  // >=1.3.0 and <=1.2 becomes <1.3.0. A hyphen range with a partial right side likewise ends below
  // the next version, while a full right side stays inclusive. In the last row the raised major
  // number lands exactly on 9007199254740991, the largest one a version may have.
  const Rows ranges = {
      {"1.2 - 2", ">=1.2.0 <3.0.0"},
      {"1.2.3 - 2.3", ">=1.2.3 <2.4.0"},
      {"1.2.3 - 2.3.4-rc.1", ">=1.2.3 <=2.3.4-rc.1"},
      {"x - 2", "<3.0.0"},
      {"~1.2", ">=1.2.0 <1.3.0"},
      {"~1", ">=1.0.0 <2.0.0"},
      {"~1.2.3", ">=1.2.3 <1.3.0"},
      {"~> 1.2", ">=1.2.0 <1.3.0"},
      {"~1.2.3-beta", ">=1.2.3-beta <1.3.0"},
      {"^0.0.3", ">=0.0.3 <0.0.4"},
      {"^0.2.3", ">=0.2.3 <0.3.0"},
      {"^0.0.x", ">=0.0.0 <0.1.0"},
      {"^1.x", ">=1.0.0 <2.0.0"},
      {"^1.2.3", ">=1.2.3 <2.0.0"},
      {"^ 1.2", ">=1.2.0 <2.0.0"},
      {"^1.2.3-beta.1", ">=1.2.3-beta.1 <2.0.0"},
      {">1", ">=2.0.0"},
      {">1.2", ">=1.3.0"},
      {"<=1.2", "<1.3.0"},
      {"<=1", "<2.0.0"},
      {"<1.2", "<1.2.0"},
      {">=1.2", ">=1.2.0"},
      {">= 1.2.3", ">=1.2.3"},
      {"1.x", ">=1.0.0 <2.0.0"},
      {"1.2.x", ">=1.2.0 <1.3.0"},
      {"=1.x", ">=1.0.0 <2.0.0"},
      {">x", "<0.0.0"},
      {"<*", "<0.0.0"},
      {">=*", "*"},
      {"*", "*"},
      {"", "*"},
      {"=v1.2.3", "1.2.3"},
      {">=1.0.0 <2.0.0 || 3.x", ">=1.0.0 <2.0.0||>=3.0.0 <4.0.0"},
      {"9007199254740990.x", ">=9007199254740990.0.0 <9007199254740991.0.0"},
  };
  Rows rows;
  // The range is pasted into a Wren string literal as it stands, so a quote, a backslash or a
  // percent sign in the table above would need escaping for Wren as well.
  for (const auto& r : ranges) rows.push_back({"SemVer.valid_range(\"" + r.first + "\")", r.second});
  // The second argument turns on loose parsing, which drops the leading zeros and ignores the word
  // that is no comparator. The same text without the flag is rejected as a whole.
  rows.push_back({"SemVer.valid_range(\">=01.02.03 junk\", true)", ">=1.2.3"});
  rows.push_back({"SemVer.valid_range(\">=01.02.03 junk\")", "null"});
  // Loose parsing accepts a pre-release without its hyphen, and the normalised text puts the
  // hyphen back.
  rows.push_back({"SemVer.valid_range(\"~1.2.3beta\", true)", ">=1.2.3-beta <1.3.0"});
  // The constructor aborts on a bad range, where valid_range returns null for one.
  rows.push_back({"Try.call { SemVerRange.new(\"=junk\") }", "abort: Invalid comparator: =junk"});
  rows.push_back({"Try.call { SemVerRange.new(5) }", "abort: Invalid SemVer Range: 5"});
  expect_rows(rows);
}

// Since ~1.2 means >=1.2.0 <1.3.0, only 1.2.3 and 1.2.4 qualify in the first two rows. The
// pre-release rows need a selection that tests the sign of a comparison: beta against gamma
// differs by 98 - 103 = -5, so a test for exactly 1 or -1 would miss it.
TEST_F(SemverTest, MaxAndMinSatisfying) {
  // No match and an unreadable range both give null, so a caller cannot tell them apart by the
  // result.
  expect_rows({
      {"SemVer.max_satisfying([\"1.2.3\", \"1.2.4\", \"1.3.0\", \"2.0.0\"], \"~1.2\")", "1.2.4"},
      {"SemVer.min_satisfying([\"1.2.4\", \"1.2.3\", \"1.3.0\", \"2.0.0\"], \"~1.2\")", "1.2.3"},
      // Candidates that differ only in text identifiers (code-point differences).
      {"SemVer.max_satisfying([\"1.2.3-beta\", \"1.2.3-gamma\", \"1.2.3-alpha\"], \">=1.2.3-alpha\")",
       "1.2.3-gamma"},
      {"SemVer.min_satisfying([\"1.2.3-beta\", \"1.2.3-gamma\", \"1.2.3-alpha\"], \">=1.2.3-alpha\")",
       "1.2.3-alpha"},
      // The element comes back as it was given.
      {"SemVer.max_satisfying([\"v1.0.0\", \" 1.1.0\"], \"1.x\")", " 1.1.0"},
      {"SemVer.max_satisfying([\"1.2.3\", \"1.2.4\"], \"^3\")", "null"},
      {"SemVer.max_satisfying([\"1.2.3\", \"1.2.4\"], \"=junk\")", "null"},
  });
}

// The first argument is the needle and must lie wholly inside the second. Whether an end is open
// decides the close cases: >=1.0.0 <=2.0.0 holds 2.0.0 itself, which >=1.0.0 <2.0.0 leaves out, so
// the first row is false and the swapped pair true.
TEST_F(SemverTest, SubsetWithOpenAndClosedEnds) {
  // In the split haystacks >=1.5.0 takes over exactly where <1.5.0 ends, while >1.5.0 leaves a
  // hole at 1.5.0. The two instance methods face opposite ways: subset_contains asks whether the
  // argument lies inside the receiver, subset_of whether the receiver lies inside the argument.
  expect_rows({
      {"SemVerRange.subset(\">=1.0.0 <=2.0.0\", \">=1.0.0 <2.0.0\")", "false"},
      {"SemVerRange.subset(\">=1.0.0 <2.0.0\", \">=1.0.0 <=2.0.0\")", "true"},
      {"SemVerRange.subset(\">1.0.0 <2.0.0\", \">=1.0.0 <2.0.0\")", "true"},
      {"SemVerRange.subset(\">=1.0.0 <2.0.0\", \">1.0.0 <2.0.0\")", "false"},
      {"SemVerRange.subset(\"1.2.3\", \"^1\")", "true"},
      {"SemVerRange.subset(\"2.0.0\", \"^1\")", "false"},
      {"SemVerRange.subset(\"^1\", \"1.x\")", "true"},
      {"SemVerRange.subset(\">=1.0.0\", \"^1\")", "false"},
      {"SemVerRange.subset(\"<1.0.0\", \"<=1.0.0\")", "true"},
      {"SemVerRange.subset(\"<=1.0.0\", \"<1.0.0\")", "false"},
      {"SemVerRange.subset(\"*\", \"^1\")", "false"},
      {"SemVerRange.subset(\"^1\", \"*\")", "true"},
      // Lists of the haystack that meet cover the needle together.
      {"SemVerRange.subset(\"1.x\", \">=1.0.0 <1.5.0 || >=1.5.0 <2.0.0\")", "true"},
      {"SemVerRange.subset(\"1.x\", \">=1.0.0 <1.5.0 || >1.5.0 <2.0.0\")", "false"},
      {"SemVerRange.new(\"^1\").subset_contains(\"1.4.x\")", "true"},
      {"SemVerRange.new(\"^1\").subset_of(\"1.4.x\")", "false"},
  });
}

// An intersection takes the tighter bound on each side, and an open end beats a closed one at the
// same version. Two closed ends that meet leave a single version, so <=2.0.0 with >=2.0.0 prints
// 2.0.0, while an open end there leaves the empty range. Inversion swaps open and closed ends and
// must hold for all lists at once: ^1 || ^1.5 covers just ^1, hence <1.0.0||>=2.0.0.
TEST_F(SemverTest, IntersectionAndInversion) {
  // The methods differ in what they accept: intersection and union parse a string argument, but
  // intersects aborts on one. A null gives the empty range from intersection and false from
  // intersects. An empty comparator matches any version, so it has no single opposite comparator
  // and its inversion is null.
  expect_rows({
      {"SemVerRange.new(\"<2.0.0\").intersection(\">=1.0.0\")", ">=1.0.0 <2.0.0"},
      {"SemVerRange.new(\"<=2.0.0\").intersection(\">=2.0.0\")", "2.0.0"},
      {"SemVerRange.new(\"<2.0.0\").intersection(\">2.0.0\")", "empty"},
      {"SemVerRange.new(\"<2.0.0\").intersection(\">=2.0.0\").isEmpty", "true"},
      {"SemVerRange.new(\">1.0.0 <=2.0.0\").intersection(\">=1.0.0 <2.0.0\")", ">1.0.0 <2.0.0"},
      {"SemVerRange.new(\">=1.0.0 <=2.0.0\").intersection(\">=1.5.0 <=3.0.0\")", ">=1.5.0 <=2.0.0"},
      {"SemVerRange.new(\"^1.2.3\").intersection(\"~1.4 || >=2.5.0 <3.0.0\")", ">=1.4.0 <1.5.0"},
      {"SemVerRange.new(\"1.2.3 || 1.5.0\").intersection(\">=1.0.0 <=1.5.0\")", "1.2.3||1.5.0"},
      {"SemVerRange.new(\"^1\").intersection(null)", "empty"},
      {"SemVerRange.new(\"^1\").intersection(SemVerRange.any)", ">=1.0.0 <2.0.0"},
      {"SemVerRange.new(\"^1.2.3\").inverted()", "<1.2.3||>=2.0.0"},
      {"SemVerRange.new(\">=1.0.0 <=2.0.0\").inverted()", "<1.0.0||>2.0.0"},
      {"SemVerRange.new(\">1.0.0 <2.0.0\").inverted()", "<=1.0.0||>=2.0.0"},
      {"SemVerRange.new(\"<1.0.0 || >2.0.0\").inverted()", ">=1.0.0 <=2.0.0"},
      {"SemVerRange.new(\"1.2.3\").inverted()", "<1.2.3||>1.2.3"},
      {"SemVerRange.new(\"^1 || ^1.5\").inverted()", "<1.0.0||>=2.0.0"},
      {"SemVerRange.new(\">1.0.0 <2.0.0\").inverted().inverted()", ">1.0.0 <2.0.0"},
      {"SemVerRange.any.inverted()", "empty"},
      {"SemVerRange.empty.inverted()", "*"},
      {"Comparator.new(\">=1.2.3\").inverted()", "<1.2.3"},
      {"Comparator.new(\"<=1.2.3\").inverted()", ">1.2.3"},
      {"Comparator.new(\"\").inverted()", "null"},
      {"SemVerRange.new(\"1.x\").union(\">=3\")", ">=1.0.0 <2.0.0||>=3.0.0"},
      {"SemVerRange.empty.union(\"1.2.3\")", "1.2.3"},
      {"SemVerRange.new(\">=1.2.3\").intersects(SemVerRange.new(\"<1.2.3\"))", "false"},
      {"SemVerRange.new(\">=1.2.3\").intersects(SemVerRange.new(\"<=1.2.3\"))", "true"},
      {"SemVerRange.new(\"1.2.3\").intersects(SemVerRange.new(\"^1\"))", "true"},
      {"SemVerRange.new(\"1.2.3\").intersects(SemVerRange.new(\"^2\"))", "false"},
      {"SemVerRange.new(\"1.2.3\").intersects(null)", "false"},
      {"SemVerRange.empty.intersects(SemVerRange.any)", "false"},
      {"Try.call { SemVerRange.new(\"^1\").intersects(\"^1\") }", "abort: a SemVerRange is required"},
      {"Comparator.new(\">1.0.0\").intersects(Comparator.new(\"<1.0.1\"))", "true"},
      {"Comparator.new(\">1.0.0\").intersects(Comparator.new(\"<=1.0.0\"))", "false"},
      {"Try.call { Comparator.new(\">1.0.0\").intersects(\"x\") }", "abort: a Comparator is required"},
      {"SemVerSubsetInterval.new(0, \"/\", Comparator.new(\"<1.0.0\"), 1)",
       "left:0 leftValue:/ rightValue:<1.0.0 right:1"},
  });
}

// Strict valid allows white space around the version and one leading v, but not an equals sign.
// The clean method strips leading = and v marks before parsing, so it accepts =v1.2.3 without the
// loose flag, though leading zeros still need it. The printed version leaves out the build part.
TEST_F(SemverTest, LooseCleaning) {
  // The limits are checked at their edges. A major number may reach 9007199254740991 but not one
  // more, and a numeric pre-release identifier too large to be held exactly stays a string. The
  // length limit is checked before the pattern: 300 digits would not match either, yet the abort
  // names the length.
  expect_rows({
      {"SemVer.valid(\" =v1.2.3 \", true)", "1.2.3"},
      {"SemVer.valid(\" =v1.2.3 \")", "null"},
      {"SemVer.valid(\"\\t1.2.3 \")", "1.2.3"},
      {"SemVer.clean(\"  =v1.2.3   \")", "1.2.3"},
      {"SemVer.clean(\"  =v1.2.3-beta+build  \")", "1.2.3-beta"},
      {"SemVer.clean(\"~1.2.3\")", "null"},
      {"SemVer.clean(\"\\t==vv01.2.3\", true)", "1.2.3"},
      {"SemVer.clean(\"\\t==vv01.2.3\")", "null"},
      {"SemVer.clean(5)", "null"},
      {"SemVer.valid(\"1.2.3beta\", true)", "1.2.3-beta"},
      {"SemVer.valid(\"1.2.3beta\")", "null"},
      {"SemVer.valid(\"V1.2.3\")", "1.2.3"},
      {"SemVer.parse(\"junk\")", "null"},
      {"SemVer.parse(null)", "null"},
      {"SemVer.parse(\"1.2.3-\" + \"a\" * 260)", "null"},
      {"SemVer.valid(\"9007199254740991.0.0\")", "9007199254740991.0.0"},
      {"SemVer.valid(\"9007199254740992.0.0\")", "null"},
      {"SemVer.prerelease(\"1.2.3-alpha.9007199254740992.7\")[1] is String", "true"},
      {"SemVer.prerelease(\"1.2.3-alpha.9007199254740990.7\")[1] is Num", "true"},
      {"Try.call { SemVer.new(5) }", "abort: Invalid Version (version is not a string or a SemVer instance): `5` is Num"},
      {"Try.call { SemVer.new(\"1.2\") }", "abort: Invalid Version (failed to match semver regex): `1.2`"},
      {"Try.call { SemVer.new(\"1\" * 300) }", "abort: version is longer than 256 characters"},
  });
}

// Each array below is read by the same index as releases, so a new release kind needs an entry at
// the same place in all five arrays and a higher loop limit.
TEST_F(SemverTest, IncrementDiffAndOutside) {
  const char* releases[] = {"major", "minor", "patch", "premajor", "preminor", "prepatch", "prerelease"};
  // A plain version has no pre-release to raise, so prerelease first moves to the next patch and
  // then starts at 0, the same result as prepatch.
  const char* from_plain[] = {"2.0.0", "1.3.0", "1.2.4", "2.0.0-0", "1.3.0-0", "1.2.4-0", "1.2.4-0"};
  // Starting from 1.2.3-4, patch only drops the pre-release and gives 1.2.3, because that release
  // has not been reached yet. The pre kinds always move on to a new number, so prepatch gives
  // 1.2.4-0.
  const char* from_pre[] = {"2.0.0", "1.3.0", "1.2.3", "2.0.0-0", "1.3.0-0", "1.2.4-0", "1.2.3-5"};
  // 1.0.0-beta already leads up to 1.0.0, so major, minor and patch all finish that release. With
  // no numeric identifier to raise, prerelease appends a 0.
  const char* from_major_pre[] = {"1.0.0", "1.0.0", "1.0.0", "2.0.0-0", "1.1.0-0", "1.0.1-0", "1.0.0-beta.0"};
  // From 1.2.0-alpha.1, minor and patch finish 1.2.0, but major goes on to 2.0.0 because the minor
  // number is not zero. The name beta differs from alpha, so the pre-release restarts at beta.0.
  const char* with_beta[] = {"2.0.0", "1.2.0", "1.2.0", "2.0.0-beta.0", "1.3.0-beta.0", "1.2.1-beta.0", "1.2.0-beta.0"};
  Rows rows;
  for (int i = 0; i < 7; ++i) {
    const std::string r = std::string("\"") + releases[i] + "\"";
    rows.push_back({"SemVer.inc(\"1.2.3\", " + r + ")", from_plain[i]});
    rows.push_back({"SemVer.inc(\"1.2.3-4\", " + r + ")", from_pre[i]});
    rows.push_back({"SemVer.inc(\"1.0.0-beta\", " + r + ")", from_major_pre[i]});
    rows.push_back({"SemVer.inc(\"1.2.0-alpha.1\", " + r + ", \"beta\")", with_beta[i]});
  }
  // The static inc returns null for an unknown kind, while the instance method aborts. A version
  // is outside a range only if it is beyond all of its lists: 1.0.0 is above <0.5 but below >=2,
  // so gtr is false for it. In diff a pre-release on one side adds the pre prefix, as in preminor.
  const Rows more = {
      {"SemVer.inc(\"1.2.3-alpha.1\", \"prerelease\", \"alpha\")", "1.2.3-alpha.2"},
      {"SemVer.inc(\"1.2.3-alpha\", \"prerelease\", \"alpha\")", "1.2.3-alpha.0"},
      {"SemVer.inc(\"1.2.3-a.b\", \"prerelease\")", "1.2.3-a.b.0"},
      {"SemVer.inc(\"1.2.3\", \"bogus\")", "null"},
      {"Try.call { SemVer.new(\"1.2.3\").inc(\"bogus\") }", "abort: invalid increment argument: bogus"},
      {"SemVer.new(\"1.2.3\").inc(\"minor\").raw", "1.3.0"},
      {"SemVer.diff(\"1.2.3\", \"1.2.3\")", "null"},
      {"SemVer.diff(\"1.2.3\", \"2.0.0\")", "major"},
      {"SemVer.diff(\"1.2.3\", \"1.3.0-rc\")", "preminor"},
      {"SemVer.diff(\"1.2.3-a\", \"1.2.3-b\")", "prerelease"},
      {"SemVer.diff(\"1.2.3\", \"1.2.4\")", "patch"},
      {"SemVer.gtr(\"3.0.0\", \"^1.2\")", "true"},
      {"SemVer.gtr(\"1.5.0\", \"^1.2\")", "false"},
      {"SemVer.ltr(\"0.1.0\", \"^1.2\")", "true"},
      {"SemVer.gtr(\"1.0.0\", \">=2 || <0.5\")", "false"},
      {"SemVer.ltr(\"0.0.1\", \"1.2.3\")", "true"},
      {"SemVer.gtr(\"2.0.0\", \"<=1.5\")", "true"},
      {"Try.call { SemVer.outside(\"1.2.3\", \"1.x\", \"=\") }", "abort: Must provide a hilo val of `<` or `>`"},
  };
  rows.insert(rows.end(), more.begin(), more.end());
  expect_rows(rows);
}

// An empty range text means any version, not none: the range that matches nothing is
// SemVerRange.empty, and it prints the word empty.
TEST_F(SemverTest, EmptyAndAnyRanges) {
  expect_rows({
      {"SemVerRange.empty.isEmpty", "true"},
      {"SemVerRange.empty", "empty"},
      {"SemVerRange.empty.test(\"1.0.0\")", "false"},
      {"SemVerRange.any.isAny", "true"},
      {"SemVerRange.any", "*"},
      {"SemVerRange.new(\"\").isAny", "true"},
      {"SemVerRange.new(\"^1\").isAny", "false"},
      {"SemVer.SPEC", "2.0.0"},
  });
}

// The patterns are written for ECMAScript: their texts are kept as written,
// and the engine matches white space, line terminators and anchors the way
// ECMAScript reads them.
TEST_F(SemverTest, PatternsReadAsEcmaScript) {
  expect_rows({
      {"SRC[FULL]",
       "^v?(0|[1-9]\\d*)\\.(0|[1-9]\\d*)\\.(0|[1-9]\\d*)(?:-((?:0|[1-9]\\d*|\\d*[a-zA-Z-][a-zA-Z0-9-]*)"
       "(?:\\.(?:0|[1-9]\\d*|\\d*[a-zA-Z-][a-zA-Z0-9-]*))*))?(?:\\+([0-9A-Za-z-]+(?:\\.[0-9A-Za-z-]+)*))?$"},
      {"SRC[HYPHENRANGE].startsWith(\"^\\\\s*([v=\\\\s]*(0|[1-9]\\\\d*|x|X|\\\\*)\")", "true"},
      {"SRC[COMPARATORTRIM].startsWith(\"(\\\\s*)((?:<|>)?=?)\\\\s*([v=\\\\s]*\")", "true"},
      // `\s` takes the no-break space, the ideographic space, the byte-order
      // mark and the line separator, inside a class and out of one.
      {"SemVer.valid(\"\\u00a0v1.2.3\", true)", "1.2.3"},
      {"SemVer.valid(\"\\u3000=1.2.3\", true)", "1.2.3"},
      {"SemVer.valid(\"\\ufeff1.2.3\", true)", "1.2.3"},
      {"SemVer.valid(\"\\u00a0v1.2.3\")", "null"},
      {"SemVer.valid_range(\"1.2.3\\u00a0-\\u00a02\")", ">=1.2.3 <3.0.0"},
      {"SemVer.valid_range(\">=\\u20281.2.3\")", ">=1.2.3"},
      {"SemVer.valid_range(\"1.2.3\\u00a0\\u00a01.5.0\")", "1.2.3 1.5.0"},
      // Other non-ASCII characters are not white space.
      {"SemVer.valid(\"\\u00e91.2.3\", true)", "null"},
      // With the multi-line flag `$` stops before a carriage return and the
      // line and paragraph separators too, and `^` starts after them.
      {"SemVer.valid(\"1.2.3\\r\")", "1.2.3"},
      {"RE[FULL].test(\"1.2.3\\u2029\")", "true"},
      {"RE[FULL].test(\"x\\r1.2.3\")", "true"},
      {"RE[FULL].test(\"x\\u20281.2.3\")", "true"},
      {"RE[FULL].test(\"1.2.3x\")", "false"},
      {"RE[FULL].test(\"1.2.3\\u0085\")", "false"},
      {"NUMERIC.test(\"12\")", "true"},
      {"NUMERIC.test(\"12\\n\")", "false"},
  });
}

TEST_F(SemverTest, UnionPrintsNothingButItsResult) {
  // The union holds >=1.0.0 <2.0.0||>=3.0.0 <4.0.0, and 3.1.0 falls in its second list.
  const std::string out = run_ok(std::string(kImports) +
                                 "var u = SemVerRange.new(\"^1\").union(SemVerRange.new(\"^3\"))\n"
                                 "Sys.print(u.test(\"3.1.0\"))\n");
  // The whole output is compared, so a line printed while the union is built would fail the test
  // even though the result is right.
  EXPECT_EQ(out, "true\n");
}

}  // namespace
