// Broken preconditions of the store print the debug-assert line with the
// expression and message callers and tools look for, and change nothing.

#include <functional>

#include "assets_fixture.h"

using namespace assets_test;
namespace va = vexa::assets;

namespace {

// Drives the store's checks from tables and reads what they print on stderr. A `Case` pairs one
// faulty call with the expression and message it must report, and the first test runs them all in
// one process, so a failed assertion has to print and return rather than abort. Afterwards the
// test looks at the store and the recorded render calls for traces of the refused work. The
// remaining tests mark the borders: calls that stay silent, a remove with id 0 beside a stored
// asset, and renderer handles that are zero.
class MessagesTest : public AssetsTest {};

// `message` is held without its closing period, which the test adds when it builds the line.
struct Case {
  const char* name;
  std::function<void()> call;
  const char* expression;
  const char* message;  // null: a plain assertion without a message
};

std::vector<Case> cases() {
  // A constant: the lambdas read it without capturing it.
  static constexpr vexa::ID32 a = vexa::hash32("message-test-asset");
  // A row breaks one condition and keeps the other arguments valid, so the reported expression can
  // come from just that check: `add_mesh(a, "x", 0)` has a good id and pointer and fails on the
  // length. The texts are compared letter by letter, so wording such as `Cannot add a bytes` must
  // stay as the store prints it. A new check in the store needs a row of its own here.
  return {
      {"add_bytes id", [] { va::add_bytes(0, "x", 1); }, "id != 0", "Cannot add bytes with an invalid id"},
      {"add_bytes null", [] { va::add_bytes(a, nullptr, 1); }, "bytes != nullptr", "Cannot add a bytes with null data"},
      {"add_settings id", [] { va::add_settings(0, "x", 1); }, "id != 0", "Cannot add settings with an invalid id"},
      {"add_physics id", [] { va::add_physics(0, "x", 1); }, "id != 0", "Cannot add physics with an invalid id"},
      {"add_prototype id", [] { va::add_prototype(0, "x", 1); }, "id != 0", "Cannot add prototype with an invalid id"},
      {"add_scene id", [] { va::add_scene(0, "x", 1); }, "id != 0", "Cannot add scene with an invalid id"},
      {"add_input id", [] { va::add_input(0, "x", 1); }, "id != 0", "Cannot add input with an invalid id"},
      {"add_anim id", [] { va::add_anim(0, "x", 1); }, "id != 0", "Cannot add anim with an invalid id"},
      {"add_mesh id", [] { va::add_mesh(0, "x", 1); }, "id != 0", "Cannot add mesh with an invalid id"},
      {"add_tiles id", [] { va::add_tiles(0, "x", 1); }, "id != 0", "Cannot add tiles with an invalid id"},
      {"add_ui id", [] { va::add_ui(0, "x", 1); }, "id != 0", "Cannot add ui with an invalid id"},
      {"add_mesh zero", [] { va::add_mesh(a, "x", 0); }, "length != 0", "Cannot add a zero length bytes"},
      {"add_scene null", [] { va::add_scene(a, nullptr, 1); }, "bytes != nullptr", "Cannot add a bytes with null data"},
      {"add_atlas id", [] { va::add_atlas(0, "x", 1); }, "id != 0", "Cannot add atlas with an invalid id"},
      {"add_atlas zero", [] { va::add_atlas(a, "x", 0); }, "length != 0", "Cannot add a zero length bytes"},
      {"add_modifier id", [] { va::add_modifier(0, "x", 1); }, "id != 0", "Cannot add modifier with an invalid id"},
      {"add_modifier zero", [] { va::add_modifier(a, "x", 0); }, "length != 0", "Cannot add a zero length modifier"},
      {"add_modifier null", [] { va::add_modifier(a, nullptr, 1); }, "bytes != nullptr",
       "Cannot add a modifier with null data"},
      {"add_image id", [] { va::add_image(0, "x", 1); }, "id != 0", "Cannot add image with an invalid id"},
      {"add_image zero", [] { va::add_image(a, "x", 0); }, "length != 0", "Cannot add a zero length image"},
      {"add_image null", [] { va::add_image(a, nullptr, 1); }, "bytes != nullptr", "Cannot add a image with null data"},
      {"add_material id", [] { va::add_material(0, "x", 1); }, "id != 0", "Cannot add material with an invalid id"},
      {"add_material zero", [] { va::add_material(a, "x", 0); }, "length != 0", "Cannot add a zero length material"},
      {"add_material null", [] { va::add_material(a, nullptr, 1); }, "bytes != nullptr",
       "Cannot add a material with null data"},
      {"add_shaders id", [] { va::add_shaders(0, "x", 1); }, "id != 0", "Cannot add shader library with an invalid id"},
      {"add_shaders zero", [] { va::add_shaders(a, "x", 0); }, "length != 0",
       "Cannot add a zero length shader library"},
      {"add_shaders null", [] { va::add_shaders(a, nullptr, 1); }, "bytes != nullptr",
       "Cannot add a shader library with null data"},
      {"remove_image", [] { va::remove_image(0); }, "id != 0", "Invalid image id passed to `remove_image`"},
      {"remove_material", [] { va::remove_material(0); }, "id != 0", "Invalid material id passed to `remove_material`"},
      {"remove_atlas", [] { va::remove_atlas(0); }, "id != 0", "Invalid atlas id passed to `remove_atlas`"},
      {"remove_bytes", [] { va::remove_bytes(0); }, "id != 0", "Invalid bytes id passed to `remove_bytes`"},
      {"remove_settings", [] { va::remove_settings(0); }, "id != 0", "Invalid settings id passed to `remove_settings`"},
      {"remove_mesh", [] { va::remove_mesh(0); }, "id != 0", "Invalid mesh id passed to `remove_mesh`"},
      {"remove_modifier", [] { va::remove_modifier(0); }, "id != 0", "Invalid modifier id passed to `remove_modifier`"},
      {"get_scene", [] { va::get_scene(a); }, "has_scene(id)",
       "get_scene cannot find an asset with the requested id. Use has_scene first."},
      {"get_settings", [] { va::get_settings(a); }, "has_settings(id)",
       "get_settings cannot find an asset with the requested id. Use has_settings first."},
      {"get_script", [] { va::get_script(a); }, "has_script(id)",
       "get_script cannot find an asset with the requested id. Use has_script first."},
      {"get_image", [] { va::get_image(a); }, "has_image(id)", nullptr},
      {"get_material", [] { va::get_material(a); }, "has_material(id)", nullptr},
      {"get_atlas", [] { va::get_atlas(a); }, "has_atlas(id)", nullptr},
      {"reload_image", [] { va::reload_image(a, "x", 1); }, "has_image(id)",
       "cannot reload an image that isn't loaded. use has_image first"},
      {"reload_shaders", [] { va::reload_shaders(a, "x", 1); }, "has_shaders(id)",
       "cannot reload a shader library that isn't loaded. use has_shaders first"},
  };
}

TEST_F(MessagesTest, BrokenPreconditionsPrintTheirAssertionLine) {
  // The rows share one store and the id `a`. The get and reload rows rely on the add rows before
  // them having been refused, for otherwise `a` would exist and they would not assert.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Captures around a single call, so a line printed by another row cannot satisfy this one.
    testing::internal::CaptureStderr();
    c.call();
    const std::string err = testing::internal::GetCapturedStderr();
    // With a message the line reads `Assertion 'id != 0' failed - Invalid mesh id passed to
    // `remove_mesh`.`, and without one it ends right after `failed`, as in `Assertion
    // 'has_image(id)' failed.` The newline is part of the match, so text added at the end would
    // fail the test.
    const std::string line = std::string("Assertion '") + c.expression + "' failed" +
                             (c.message ? std::string(" - ") + c.message + "." : std::string(".")) + "\n";
    // The tag and the line are searched for separately, which leaves open what is printed between
    // them.
    EXPECT_NE(err.find("[debug assert] "), std::string::npos) << err;
    EXPECT_NE(err.find(line), std::string::npos) << err;
  }
  // Nothing was added or changed by any refused call.
  EXPECT_TRUE(render_calls().empty());
  // A constant: the lambdas read it without capturing it.
  static constexpr vexa::ID32 a = vexa::hash32("message-test-asset");
  // The rows with a null pointer or a zero length use this id, so an add that reported the fault
  // but stored the asset anyway would be caught here.
  EXPECT_FALSE(va::has_bytes(a) || va::has_mesh(a) || va::has_scene(a) || va::has_modifier(a) || va::has_image(a) ||
               va::has_material(a) || va::has_atlas(a) || va::has_shaders(a));
}

TEST_F(MessagesTest, SilentCasesPrintNothing) {
  // add_bytes with a zero length, removes of absent ids and remove_shaders(0) say nothing.
  testing::internal::CaptureStderr();
  // A zero length is refused by the return value alone, while `add_mesh` and `add_scene` share a
  // check that asserts on bad data.
  EXPECT_FALSE(va::add_bytes(vexa::hash32("z"), "x", 0));
  va::remove_mesh(vexa::hash32("never-added"));
  va::remove_image(vexa::hash32("never-added"));
  // Id 0 is silent for shaders, unlike the removes in the table above, which assert on it.
  va::remove_shaders(0);
  const std::string err = testing::internal::GetCapturedStderr();
  // Looks for the assertion tag alone, so other output on stderr does not fail the test.
  EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
}

TEST_F(MessagesTest, RemoveWithIdZeroLeavesOtherAssets) {
  const vexa::ID32 a = vexa::hash32("kept");
  // Without a stored mesh the last check would prove nothing, so a failed add ends the test here.
  ASSERT_TRUE(va::add_mesh(a, "m", 1));
  testing::internal::CaptureStderr();
  va::remove_mesh(0);
  // The text is dropped, as the table already checks it, but the call is needed to end the
  // capture: googletest allows one stderr capture at a time.
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(va::has_mesh(a));
}

TEST_F(MessagesTest, ZeroRendererHandlesAreTestedForMaterialsAndAtlasesOnly) {
  va::reset_render_hooks();  // the defaults build nothing: handle 0
  static constexpr vexa::ID32 img = vexa::hash32("zero-image"), mat = vexa::hash32("zero-mat"),
                              atl = vexa::hash32("zero-atlas");
  // The adds succeed although the handle is 0. The assets therefore exist, the `has_` checks in
  // the getters pass, and the calls reach the later test of the handle itself.
  ASSERT_TRUE(va::add_image(img, "I", 1));
  ASSERT_TRUE(va::add_material(mat, "M", 1));
  ASSERT_TRUE(va::add_atlas(atl, "A", 1));
  struct Get {
    const char* name;
    std::function<uint32_t()> get;
    const char* line;  // null: no assertion
  };
  // The question mark belongs to the message and the period after it to the assertion line, hence
  // the ending `?.`. Images have no such check, so a zero image handle comes back without a word.
  const Get gets[] = {
      {"image", [] { return va::get_image(img); }, nullptr},
      {"material", [] { return va::get_material(mat); },
       "Assertion 'mat != 0' failed - material is invalid in get_material?.\n"},
      {"atlas", [] { return va::get_atlas(atl); }, "Assertion 'atlas != 0' failed - atlas is invalid in get_atlas?.\n"},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.name);
    testing::internal::CaptureStderr();
    // The getter still returns the zero handle after asserting, so a caller has to cope with 0
    // even where the assertion is printed.
    EXPECT_EQ(g.get(), 0u);
    const std::string err = testing::internal::GetCapturedStderr();
    if (g.line) {
      EXPECT_NE(err.find(g.line), std::string::npos) << err;
    } else {
      // For images silence is the expected result, so a handle check added to `get_image` would
      // fail here.
      EXPECT_EQ(err.find("[debug assert]"), std::string::npos) << err;
    }
  }
}

}  // namespace
