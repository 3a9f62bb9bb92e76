// Input intake, per-frame state and queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "input/vexa.input.h"
#include "input_fixture.h"

namespace in = vexa::input;
using vexa::input::InputEventType;

namespace {

// Feeds hand-made device events into the input intake functions and checks the two results of each
// call: the record appended to the frame's event list and the state that the query functions read.
// The records keep the order and detail of what arrived, while the state answers whether something
// is held now or was pressed or released this frame. A frame reset empties the first and the
// per-frame part of the second, but leaves held keys, buttons, pointer position and axis values
// alone. The fixture rebuilds the input state for each test, so no test depends on another's
// events.
class InputTest : public InputFixture {};

// Returns a reference to the newest record at the time of the call, so tests call it again after
// sending another event.
const in::InputEvent& last_event() {
  const auto& list = in::events();
  EXPECT_GT(list.size, 0u);
  return list.data[list.size - 1];
}

TEST_F(InputTest, KeyPressedAndReleasedInOneFrame) {
  in::key_down(97, 4, false, in::kModLeftShift, 1.5, 7);
  in::key_up(97, 4, 0, 1.6, 7);
  // Pressed and released are remembered for the frame on their own, not worked out from the held
  // state. A tap that starts and ends within one frame therefore still shows as both, although the
  // key is no longer down.
  EXPECT_TRUE(in::key_state_pressed(97));
  EXPECT_TRUE(in::key_state_released(97));
  EXPECT_FALSE(in::key_state_down(97));
  EXPECT_TRUE(in::scan_state_pressed(4));
  EXPECT_TRUE(in::scan_state_released(4));
  EXPECT_FALSE(in::scan_state_down(4));

  const auto& list = in::events();
  ASSERT_EQ(list.size, 2u);
  EXPECT_EQ(list.data[0].type, (int8_t)InputEventType::key_down);
  EXPECT_EQ(list.data[0].keycode, 97);
  EXPECT_EQ(list.data[0].scancode, 4);
  EXPECT_EQ(list.data[0].modifiers, in::kModLeftShift);
  EXPECT_DOUBLE_EQ(list.data[0].time, 1.5);
  EXPECT_EQ(list.data[0].window, 7);
  EXPECT_EQ(list.data[0].repeat, 0);
  EXPECT_EQ(list.data[1].type, (int8_t)InputEventType::key_up);
}

TEST_F(InputTest, RepeatedKeyDownAddsARecordButChangesNoList) {
  in::key_down(98, 5, false, 0, 0, 1);
  // The reset drops the first press's record and its pressed mark. Whatever shows up afterwards
  // must come from the repeat alone, which is why exactly one record is expected below.
  in::reset_frame();
  in::key_down(98, 5, true, 0, 0, 1);
  EXPECT_FALSE(in::key_state_pressed(98));
  EXPECT_FALSE(in::scan_state_pressed(5));
  EXPECT_TRUE(in::key_state_down(98));
  ASSERT_EQ(in::events().size, 1u);
  EXPECT_EQ(last_event().repeat, 1);
  // A release after a repeat still ends the hold once.
  in::key_up(98, 5, 0, 0, 1);
  EXPECT_FALSE(in::key_state_down(98));
}

TEST_F(InputTest, HeldKeyIsKeptOnceAndDroppedOnRelease) {
  in::key_down(99, 6, false, 0, 0, 1);
  // If the held list took the key twice, the single release below would remove one entry and leave
  // the key stuck down.
  in::key_down(99, 6, false, 0, 0, 1);  // a second press without release
  in::key_up(99, 6, 0, 0, 1);
  EXPECT_FALSE(in::key_state_down(99));
  EXPECT_FALSE(in::scan_state_down(6));
}

TEST_F(InputTest, LatestMotionWinsAndRecordsAreCutTo16Bits) {
  in::mouse_move(10, 20, 3, 4, 0, 1);
  in::mouse_move(70000, -5, -7, 9, 0, 1);
  EXPECT_EQ(in::mouse_x(), 70000);
  EXPECT_EQ(in::mouse_y(), -5);
  // The later relative motion replaces the earlier one and is not added to it: the result is -7,
  // not 3 - 7 = -4.
  EXPECT_EQ(in::mouse_x_rel(), -7);
  EXPECT_EQ(in::mouse_y_rel(), 9);
  const auto& e = last_event();
  EXPECT_EQ(e.type, (int8_t)InputEventType::mouse_move);
  // The state keeps the full 70000, but the record's field has 16 bits and holds 70000 - 65536 =
  // 4464.
  EXPECT_EQ(e.mouse_x, (int16_t)70000);
  EXPECT_EQ(e.mouse_x_rel, -7);
  EXPECT_EQ(e.mouse_y_rel, 9);
}

TEST_F(InputTest, MouseButtonDownTwiceThenUpOnceIsNotHeld) {
  in::mouse_down(5, 6, 1, 0, 1);
  in::mouse_down(5, 6, 1, 0, 1);
  EXPECT_TRUE(in::mouse_state_down(1));
  // A release carries a position too, and the pointer state follows it from (5, 6) to (8, 9).
  in::mouse_up(8, 9, 1, 0, 1);
  EXPECT_FALSE(in::mouse_state_down(1));
  EXPECT_TRUE(in::mouse_state_pressed(1));
  EXPECT_TRUE(in::mouse_state_released(1));
  EXPECT_FALSE(in::mouse_state_pressed(3));
  EXPECT_EQ(in::mouse_x(), 8);
  EXPECT_EQ(in::mouse_y(), 9);
  const auto& e = last_event();
  EXPECT_EQ(e.type, (int8_t)InputEventType::mouse_up);
  EXPECT_EQ(e.mouse_button, 1);
  EXPECT_EQ(e.text_kind, 0);
}

TEST_F(InputTest, WheelKeepsNumbersInTheRecordAndTruncatesTheState) {
  in::mouse_wheel(-1.0, 2.75, 0, 1);
  int x = 0, y = 0;
  in::mouse_state_wheel(&x, &y);
  // The fraction is cut towards zero, so 2.75 reads as 2 in the state; code that needs the fine
  // steps has to take them from the record.
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, 2);
  EXPECT_DOUBLE_EQ(last_event().wheel_y, 2.75);
}

TEST_F(InputTest, GamepadAxesAndButtons) {
  EXPECT_DOUBLE_EQ(in::gamepad_state_axis(3, 2), 0.0);  // never reported
  in::gamepad_axis(3, 2, -0.25, 1.0);
  EXPECT_DOUBLE_EQ(in::gamepad_state_axis(3, 2), -0.25);
  EXPECT_DOUBLE_EQ(in::gamepad_state_axis(3, 1), 0.0);
  EXPECT_DOUBLE_EQ(in::gamepad_state_axis(40, 1), 0.0);  // outside the store
  const auto& axis = last_event();
  EXPECT_EQ(axis.gamepad, 3);
  EXPECT_EQ(axis.gamepad_axis, 2);
  // An axis record leaves the button at -1 because 0 could be taken for a real button.
  EXPECT_EQ(axis.gamepad_button, -1);

  in::gamepad_down(1, 4, 1.0, 0);
  EXPECT_TRUE(in::gamepad_state_down(1, 4));
  EXPECT_TRUE(in::gamepad_state_pressed(1, 4));
  EXPECT_FALSE(in::gamepad_state_down(4, 1));  // pairs, not loose values
  // The release takes the pair off the held list, and its record carries the new value 0.0 in
  // place of the press's 1.0.
  in::gamepad_up(1, 4, 0.0, 0);
  EXPECT_FALSE(in::gamepad_state_down(1, 4));
  EXPECT_TRUE(in::gamepad_state_released(1, 4));
  EXPECT_DOUBLE_EQ(last_event().value, 0.0);
}

TEST_F(InputTest, GamepadIndexOutsideTheStoreIsRefused) {
  // Either index being 32 is enough for refusal, and a refused call leaves no record behind, so
  // both calls together keep the list empty.
  in::gamepad_axis(32, 0, 1.0, 0);
  in::gamepad_axis(0, 32, 1.0, 0);
  EXPECT_EQ(in::events().size, 0u);
}

TEST_F(InputTest, DefaultsOfEveryKind) {
  // One event of each of three kinds. The fields that belong to another kind must read as unset,
  // mostly -1, since 0 is a usable index: the gamepad event below comes from gamepad 0.
  in::touch_down(0.25, 0.5, 0.1, -0.1, 42, 2.0);
  in::gamepad_down(0, 1, 1.0, 2.0);
  in::text_event("hi", 3, 1, in::kTextEditing, 2.0, 5);
  const auto& list = in::events();
  ASSERT_EQ(list.size, 3u);

  const auto& touch = list.data[0];
  EXPECT_EQ(touch.type, (int8_t)InputEventType::touch_down);
  EXPECT_EQ(touch.window, 0);
  EXPECT_EQ(touch.touch_id, 42);
  EXPECT_DOUBLE_EQ(touch.touch_y_rel, -0.1);
  EXPECT_EQ(touch.mouse_button, -1);
  EXPECT_EQ(touch.gamepad, -1);
  EXPECT_EQ(touch.text_start, -1);

  const auto& pad = list.data[1];
  EXPECT_STREQ(pad.text, "");
  EXPECT_EQ(pad.mouse_button, -1);
  EXPECT_EQ(pad.touch_id, -1);
  EXPECT_EQ(pad.gamepad_axis, -1);
  EXPECT_EQ(pad.device_name, nullptr);
  EXPECT_DOUBLE_EQ(pad.value, 1.0);

  const auto& text = list.data[2];
  EXPECT_STREQ(text.text, "hi");
  EXPECT_EQ(text.text_start, 3);
  EXPECT_EQ(text.text_length, 1);
  EXPECT_EQ(text.text_kind, in::kTextEditing);
  EXPECT_EQ(text.window, 5);
}

TEST_F(InputTest, LongTextIsCutAtACharacterBoundary) {
  // 30 ASCII bytes, then a 3-byte character that would end at byte 33.
  std::string text(30, 'a');
  text += "\xE2\x82\xAC";  // euro sign
  // The record keeps at most 31 bytes of text before the terminator. A plain cut at 31 would leave
  // the first byte of the euro sign, which is broken UTF-8, so the whole character goes and 30
  // bytes remain.
  in::text_event(text.c_str(), 0, 0, in::kTextInput, 0, 1);
  const auto& e = last_event();
  EXPECT_EQ(std::strlen(e.text), 30u);
  EXPECT_EQ(std::string(e.text), std::string(30, 'a'));

  // Exactly 31 bytes is the longest text that is kept uncut.
  const std::string exact(31, 'b');
  in::text_event(exact.c_str(), 0, 0, in::kTextInput, 0, 1);
  EXPECT_EQ(std::string(last_event().text), exact);
}

TEST_F(InputTest, DeviceNameIsCopiedForTheFrame) {
  char name[] = "pad one";
  in::gamepad_device(2, name, in::kDeviceAdded, 0);
  // Overwrites the caller's seven letters after the call. A record that had merely stored the
  // pointer would now read "changed".
  std::memcpy(name, "changed", 7);
  const auto& e = last_event();
  EXPECT_EQ(e.type, (int8_t)InputEventType::gamepad_device);
  EXPECT_EQ(e.device_event, in::kDeviceAdded);
  ASSERT_NE(e.device_name, nullptr);
  EXPECT_STREQ(e.device_name, "pad one");
}

TEST_F(InputTest, FrameResetKeepsHeldState) {
  in::key_down(100, 7, false, 0, 0, 1);
  in::mouse_move(1, 2, 3, 4, 0, 1);
  in::mouse_wheel(1, 1, 0, 1);
  in::mouse_down(1, 2, 3, 0, 1);
  in::gamepad_axis(0, 0, 0.5, 0);
  in::gamepad_down(0, 2, 1, 0);
  in::gamepad_device(0, "pad", in::kDeviceAdded, 0);
  // Everything above set one piece of each kind of state, so the checks below show which side of
  // the frame boundary each belongs to.
  in::reset_frame();

  EXPECT_EQ(in::events().size, 0u);
  EXPECT_TRUE(in::key_state_down(100));
  EXPECT_FALSE(in::key_state_pressed(100));
  EXPECT_TRUE(in::mouse_state_down(3));
  EXPECT_FALSE(in::mouse_state_pressed(3));
  EXPECT_TRUE(in::gamepad_state_down(0, 2));
  EXPECT_FALSE(in::gamepad_state_pressed(0, 2));
  EXPECT_EQ(in::mouse_x(), 1);
  EXPECT_EQ(in::mouse_x_rel(), 0);
  EXPECT_EQ(in::mouse_y_rel(), 0);
  // Starting from 5 shows that the query really writes zeros and does not just leave the variables
  // untouched.
  int x = 5, y = 5;
  in::mouse_state_wheel(&x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_DOUBLE_EQ(in::gamepad_state_axis(0, 0), 0.5);
}

TEST_F(InputTest, FrameResetRunsAtTheEndOfTheFrameTick) {
  in::key_down(101, 8, false, 0, 0, 1);
  ASSERT_EQ(in::events().size, 1u);
  // The test does not call reset_frame itself: the tick has to run it, and must leave the held key
  // in place.
  vexa::runtime::frame_tick();
  EXPECT_EQ(in::events().size, 0u);
  EXPECT_TRUE(in::key_state_down(101));
}

TEST_F(InputTest, RelativeMotionCanBeZeroed) {
  in::mouse_move(1, 2, 30, 40, 0, 1);
  in::set_mouse_x_rel(0);
  in::set_mouse_y_rel(0);
  EXPECT_EQ(in::mouse_x_rel(), 0);
  EXPECT_EQ(in::mouse_y_rel(), 0);
}

TEST(InputModState, SdlModifierBitsMoveDownByFour) {
  struct Case {
    uint16_t sdl;
    uint32_t expected;
  };
  // Single bits come first, one per row. The last row joins 0x0001 and 0x0100 to show that bits
  // are translated independently and combined.
  const Case cases[] = {
      {0x0001, in::kModLeftShift}, {0x0002, in::kModRightShift}, {0x0040, in::kModLeftCtrl},
      {0x0080, in::kModRightCtrl}, {0x0100, in::kModLeftAlt},    {0x0200, in::kModRightAlt},
      {0x0400, in::kModLeftGui},   {0x0800, in::kModRightGui},   {0x1000, in::kModNumLock},
      {0x2000, in::kModCapsLock},  {0x4000, in::kModMode},       {0x8000, 0},  // scroll lock dropped
      {0x0101, in::kModLeftShift | in::kModLeftAlt},
  };
  // Prints the failing SDL mask in hex, so that it can be found in the table above.
  for (const Case& c : cases) EXPECT_EQ(in::mod_state_from_sdl(c.sdl), c.expected) << std::hex << c.sdl;
}

}  // namespace
