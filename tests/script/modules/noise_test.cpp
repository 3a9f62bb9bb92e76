// Noise: determinism per seed, value ranges for every kind and fractal style,
// field values a script may set that must stay safe, domain warps that leave
// the state alone, reference values kept to catch changes to the generators,
// and the script class with its handle checks.
#include <cmath>
#include <cstring>
#include <limits>

#include "modules_fixture.h"
#include "script/vexa.script.core_modules.h"
#include "vexa.noise.h"

namespace {

using vexa::noise::NoiseState;

TEST(Noise, ReferenceValues) {
  // What the generators give at one point with the default settings; a change
  // here changes every game's terrain.
  struct Case {
    int type;
    float v2;
    float v3;
  } cases[] = {
      {0, -0.250199497f, 0.0839763209f}, {1, -0.143935949f, -0.0830093175f}, {2, -0.694388926f, -0.371869266f},
      {3, 0.0199472178f, -0.35181734f},  {4, -0.477111697f, -0.221798733f},  {5, -0.621739089f, -0.253252804f},
  };
  // Each type starts from a fresh state, so only noise_type differs from the defaults. v2 is the
  // 2D value and v3 the 3D value at the same x and y.
  for (const Case& c : cases) {
    NoiseState s;
    s.noise_type = c.type;
    EXPECT_NEAR(vexa::noise::get_2d(s, 123.5f, -47.25f), c.v2, 1e-6f) << c.type;
    EXPECT_NEAR(vexa::noise::get_3d(s, 123.5f, -47.25f, 9.75f), c.v3, 1e-6f) << c.type;
  }
  // The same state serves the three fractal styles; only fractal_type changes between the checks.
  NoiseState f;
  f.fractal_type = vexa::noise::fbm;
  EXPECT_NEAR(vexa::noise::get_2d(f, 10.f, 20.f), 0.134245008f, 1e-6f);
  f.fractal_type = vexa::noise::ridged;
  EXPECT_NEAR(vexa::noise::get_2d(f, 10.f, 20.f), 0.731509984f, 1e-6f);
  f.fractal_type = vexa::noise::ping_pong;
  EXPECT_NEAR(vexa::noise::get_3d(f, 10.f, 20.f, 30.f), 0.257111967f, 1e-6f);
  // A warp changes the coordinates in place, here from (10, 20) to about (10.68, 34.05). The
  // tolerance is wider than above because neighbouring floats near 34 are already about 4e-6
  // apart.
  NoiseState w;
  float x = 10, y = 20;
  vexa::noise::domain_warp_2d(w, x, y);
  EXPECT_NEAR(x, 10.679472f, 1e-4f);
  EXPECT_NEAR(y, 34.0452652f, 1e-4f);
}

TEST(Noise, DeterministicPerSeedAndInRange) {
  for (int type = 0; type <= 5; ++type) {
    for (int fractal = 0; fractal <= 3; ++fractal) {
      // `a` and `b` have equal settings and must agree exactly, with no tolerance; `c` differs
      // from them only in its seed.
      NoiseState a, b, c;
      a.noise_type = b.noise_type = c.noise_type = type;
      a.fractal_type = b.fractal_type = c.fractal_type = fractal;
      a.frequency = b.frequency = c.frequency = 0.37f;
      // The remainder runs through the rotation values 0, 1, 2 and 0 again along with the four
      // fractal styles, without a further loop.
      a.rotation_type3d = b.rotation_type3d = c.rotation_type3d = fractal % 3;
      c.seed = 99;
      int differ = 0;
      for (int i = 0; i < 400; ++i) {
        // The 400 points run from -200 to about 346 in x, while y and z repeat with periods of 17
        // and 5, so both signs and many different combinations occur.
        const float x = (float)i * 1.37f - 200.0f, y = (float)(i % 17) * 3.1f, z = (float)(i % 5) * -7.3f;
        const float va = vexa::noise::get_2d(a, x, y), va3 = vexa::noise::get_3d(a, x, y, z);
        EXPECT_EQ(va, vexa::noise::get_2d(b, x, y));
        EXPECT_EQ(va3, vexa::noise::get_3d(b, x, y, z));
        if (va != vexa::noise::get_2d(c, x, y)) ++differ;
        ASSERT_TRUE(std::isfinite(va) && std::isfinite(va3)) << type << " " << fractal;
        // Cellular noise is left out of this bound because its return types may exceed 1; the next
        // test allows it up to 3.
        if (type != vexa::noise::cellular) {
          ASSERT_LE(std::fabs(va), 1.0f) << type << " " << fractal;
          ASSERT_LE(std::fabs(va3), 1.0f) << type << " " << fractal;
        }
      }
      // The seeds may agree at some points, so more than 300 of 400 different 2D values are
      // enough.
      EXPECT_GT(differ, 300) << "another seed gives other values, type " << type;
    }
  }
}

TEST(Noise, CellularReturnsAndDistances) {
  for (int distance = 0; distance <= 3; ++distance) {
    for (int ret = 0; ret <= 6; ++ret) {
      NoiseState s;
      s.noise_type = vexa::noise::cellular;
      s.cellular_distance = distance;
      s.cellular_return = ret;
      s.frequency = 0.5f;
      // The limits start the wrong way round, so the first sample sets both. Only 2D values enter
      // them; 3D values are checked for being finite.
      float lo = 1e9f, hi = -1e9f;
      for (int i = 0; i < 300; ++i) {
        const float v = vexa::noise::get_2d(s, (float)i * 0.71f, (float)i * -0.13f);
        const float v3 = vexa::noise::get_3d(s, (float)i * 0.71f, (float)i * -0.13f, (float)i * 0.05f);
        ASSERT_TRUE(std::isfinite(v) && std::isfinite(v3));
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
      }
      // Equal limits would mean that this combination of distance and return type gives one
      // constant value.
      EXPECT_LT(lo, hi) << distance << " " << ret;
      // Every return type keeps within [-1, 3] with the default jitter.
      EXPECT_GE(lo, -1.0f);
      EXPECT_LE(hi, 3.0f);
    }
  }
}

TEST(Noise, OutOfRangeFieldsAndCoordinatesStaySafe) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  NoiseState s;
  s.noise_type = 99;
  s.fractal_type = -4;
  s.rotation_type3d = 1234;
  s.cellular_distance = 77;
  s.cellular_return = -1;
  s.domain_warp_type = 55;
  // With its selectors out of range, the state must give the same 2D value as a default one.
  EXPECT_EQ(vexa::noise::get_2d(s, 3, 4), vexa::noise::get_2d(NoiseState{}, 3, 4));
  // The last entry is not exact: as a float, 2147483647 rounds up to 2147483648, one more than an
  // int32 can hold, so it tests the conversion to grid cells just past the limit.
  const float coords[] = {0.0f, 1e30f, -1e30f, inf, -inf, nan, 2147483647.0f};
  for (int type = 0; type <= 5; ++type) {
    NoiseState t;
    t.noise_type = type;
    t.fractal_type = vexa::noise::fbm;
    t.octaves = 2000000000;  // limited when evaluated
    // Two steps of this factor already give 1e40, beyond the largest float (about 3.4e38), so the
    // scaled coordinates overflow to infinity after a few octaves.
    t.lacunarity = 1e20f;
    t.cellular_jitter = 1e30f;
    for (float c : coords) {
      // Only a NaN coordinate may give a result that is not finite; infinite coordinates must
      // still give a finite 2D value. The 3D result is not checked, the call just has to return.
      const float v = vexa::noise::get_2d(t, c, 1.0f);
      const float v3 = vexa::noise::get_3d(t, 1.0f, c, -c);
      EXPECT_TRUE(std::isfinite(v) || std::isnan(c)) << type;
      (void)v3;
    }
    // As with the 3D value, the warped point is not checked here; the call must cope with one huge
    // coordinate and one NaN.
    float x = 1e30f, y = nan;
    t.fractal_type = vexa::noise::domain_warp_progressive;
    vexa::noise::domain_warp_2d(t, x, y);
  }
}

TEST(Noise, LargestSeedsStepWithoutOverflow) {
  // Each octave and each warp step takes the next seed: from the largest seed
  // it wraps to the smallest.
  for (int32_t seed : {INT32_MAX, INT32_MAX - 1, INT32_MIN}) {
    for (int fractal : {0, 1, 2, 3, 4, 5}) {
      NoiseState s;
      s.seed = seed;
      s.fractal_type = fractal;
      s.octaves = 4;
      float x = 5, y = 7, x3 = 5, y3 = 7, z3 = 9;
      vexa::noise::domain_warp_2d(s, x, y);
      vexa::noise::domain_warp_3d(s, x3, y3, z3);
      EXPECT_TRUE(std::isfinite(x) && std::isfinite(y) && std::isfinite(z3)) << seed << " " << fractal;
      EXPECT_TRUE(std::isfinite(vexa::noise::get_2d(s, 1.5f, 2.5f)));
      EXPECT_TRUE(std::isfinite(vexa::noise::get_3d(s, 1.5f, 2.5f, 3.5f)));
    }
  }
}

TEST(Noise, DomainWarpMovesThePointAndLeavesTheState) {
  for (int type = 0; type <= 2; ++type) {
    for (int fractal : {0, 4, 5}) {
      NoiseState s;
      s.domain_warp_type = type;
      s.fractal_type = fractal;
      const NoiseState before = s;
      float x = 5, y = 7, x3 = 5, y3 = 7, z3 = 9;
      vexa::noise::domain_warp_2d(s, x, y);
      vexa::noise::domain_warp_3d(s, x3, y3, z3);
      // Comparing the bytes covers the whole state without naming its fields, so a warp that
      // changed one of them for its own use would be noticed.
      EXPECT_EQ(std::memcmp(&before, &s, sizeof(s)), 0);
      EXPECT_TRUE(x != 5 || y != 7) << type << " " << fractal;
      EXPECT_TRUE(x3 != 5 || y3 != 7 || z3 != 9) << type << " " << fractal;
      // Within the amplitude of the warp.
      EXPECT_LE(std::fabs(x - 5), s.domain_warp_amp * 1.001f);
      // The factor 1.001 leaves room for rounding. The bound holds for each axis separately.
      EXPECT_LE(std::fabs(y - 7), s.domain_warp_amp * 1.001f);
    }
  }
}

class NoiseModule : public ModulesTest {
 protected:
  void SetUp() override {
    ModulesTest::SetUp();
    // Drops noise states left by earlier tests. The handle test relies on this: it uses handle 1
    // as one that no script has created.
    vexa::script::noise_forget_all();
  }
};
const char* kImport = "import \"vexa: noise\" for Noise\n";

TEST_F(NoiseModule, HandlesAreChecked) {
  const std::string state = "invalid noise state, is this a valid handle from Noise.create?";
  EXPECT_EQ(error_of(kImport, "Noise.get2D(1, 0, 0)"), state);
  // Destroying an unknown handle does nothing and does not abort, unlike reading from it.
  EXPECT_EQ(run_ok(std::string(kImport) + "Noise.destroy(1)\nSys.print(Noise.valid(1))\n", "m1"), "false\n");
  // `B` is created right after `A` is destroyed, so that a stale handle could be mistaken for the
  // new state. The checks below want `A` refused, with another message than a handle that never
  // existed, and different from `B`.
  run_ok(std::string(kImport) +
         "var A = Noise.create(0)\n"
         "Noise.destroy(A)\n"
         "var B = Noise.create(0)\n");
  const std::string imports = std::string(kImport) + "import \"main\" for A, B\n";
  EXPECT_EQ(error_of(imports, "Noise.get2D(A, 0, 0)"), "invalid noise handle, is this a valid handle from Noise.create?");
  EXPECT_EQ(error_of(imports, "Noise.set_seed(A, 3)"), "invalid noise handle, is this a valid handle from Noise.create?");
  EXPECT_EQ(error_of(imports, "Noise.get2D(B, \"x\", 0)"), "Noise coordinate expects a number");
  EXPECT_EQ(error_of(imports, "Noise.set_seed(B, 1e20)"),
            "Noise value expects an integer from -2147483648 to 2147483647, got 1e+20");
  // `valid` answers false for a string, where the other calls abort on a wrong type.
  EXPECT_EQ(run_ok(imports + "Sys.print([Noise.valid(A), Noise.valid(B), A != B, Noise.valid(\"x\")])\n", "m2"),
            "[false, true, true, false]\n");
}

TEST_F(NoiseModule, ScriptValuesMatchTheGenerator) {
  // Leaving out the seed equals passing 1337. Each warp returns a new list, so `w == w2` is false
  // although the elements match; equal elements also show that the first warp left the state
  // alone.
  const std::string out = run_ok(std::string(kImport) +
                                 "var a = Noise.create(0)\n"
                                 "var b = Noise.create(0, 1337)\n"
                                 "Sys.print(Noise.get2D(a, 123.5, -47.25) == Noise.get2D(b, 123.5, -47.25))\n"
                                 "Noise.set_type(b, 3)\n"
                                 "Sys.print(Noise.get2D(b, 123.5, -47.25))\n"
                                 "Sys.print(Noise.get3D(a, 123.5, -47.25, 9.75))\n"
                                 "var w = Noise.domain_warp2D(a, 10, 20)\n"
                                 "var w2 = Noise.domain_warp2D(a, 10, 20)\n"
                                 "Sys.print([w.count, w == w2, w[0] == w2[0], Noise.domain_warp3D(a, 1, 2, 3).count])\n");
  // Scripts print numbers in their shortest exact form.
  NoiseState perlin;
  // Mirrors `set_type(b, 3)` in the script. The 3D value comes from `a`, which kept its defaults,
  // so it is compared with a default state.
  perlin.noise_type = 3;
  char expected[256];
  // The generator returns floats and script numbers are doubles, so the values are widened before
  // they are printed for the comparison.
  std::snprintf(expected, sizeof(expected), "true\n%.16g\n%.16g\n[2, false, true, 3]\n",
                (double)vexa::noise::get_2d(perlin, 123.5f, -47.25f),
                (double)vexa::noise::get_3d(NoiseState{}, 123.5f, -47.25f, 9.75f));
  EXPECT_EQ(out, expected);
}

}  // namespace
