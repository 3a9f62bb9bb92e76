// Tagged engine handles as script numbers: the encoding, and the lenient,
// strict and strict-with-0 readers run from a foreign method of a bare VM.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "script/vexa.script.handles.h"
#include "script/vm/wren.h"

namespace {

using vexa::script::HandleRead;
using vexa::script::HandleTag;

// Both VM callbacks append here, so printed text and error messages stay in the order they came.
// run() empties it once the VM is made and copies it after the VM is freed, which works as long as
// one VM runs at a time.
std::string g_log;

void write_fn(WrenVM*, const char* text, size_t length, bool line_end) {
  g_log.append(text, length);
  if (line_end) g_log += "\n";
}
// Keeps the message and drops the module and line. The prefix makes an error that escapes
// Fiber.try() visible, since no expected answer begins with `error: `.
void error_fn(WrenVM*, WrenErrorType, const char*, int, const char* message) {
  g_log += std::string("error: ") + message + "\n";
}

// T.read_<form>(value) answers "ok <handle>" or leaves the fiber aborted with
// "invalid geometry".
void answer(WrenVM* vm, HandleRead read) {
  // A refused read has already aborted the fiber with the message, so there is no handle to report
  // and slot 0 is left alone.
  if (!read.ok) return;
  wrenSetSlotString(vm, 0, ("ok " + std::to_string(read.handle)).c_str());
}
void lenient(WrenVM* vm) { answer(vm, vexa::script::read_handle_lenient(vm, 1, HandleTag::geo, "invalid geometry")); }
void strict(WrenVM* vm) { answer(vm, vexa::script::read_handle_strict(vm, 1, HandleTag::geo, "invalid geometry")); }
void strict0(WrenVM* vm) {
  answer(vm, vexa::script::read_handle_strict_or_0(vm, 1, HandleTag::geo, "invalid geometry"));
}

WrenForeignMethodFn bind(WrenVM*, const char*, const char*, bool, const char* signature) {
  if (std::strcmp(signature, "lenient(_)") == 0) return lenient;
  if (std::strcmp(signature, "strict(_)") == 0) return strict;
  if (std::strcmp(signature, "strict0(_)") == 0) return strict0;
  return nullptr;
}

// `value` is Wren source, so a string case brings its own quotes. The call runs in a fiber: after
// a refusal f.error holds the message and the script prints it behind `abort `.
std::string run(const std::string& form, const std::string& value) {
  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.writeFn = write_fn;
  config.errorFn = error_fn;
  config.bindForeignMethodFn = bind;
  WrenVM* vm = wrenNewVM(&config);
  g_log.clear();
  const std::string source =
      "class T {\n"
      "  foreign static lenient(v)\n"
      "  foreign static strict(v)\n"
      "  foreign static strict0(v)\n"
      "}\n"
      "var f = Fiber.new { T." + form + "(" + value + ") }\n"
      "var r = f.try()\n"
      "Sys.print(f.error != null ? \"abort \" + f.error : r)\n";
  wrenInterpret(vm, "main", source.c_str());
  wrenFreeVM(vm);
  std::string out = g_log;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(TaggedHandles, EncodingPutsTheTagAboveTheHandleAndKeepsZeroPlain) {
  // 42949672965 is 10 * 4294967296 + 5: tag 10 above the low 32 bits, handle 5 in them.
  EXPECT_EQ(vexa::script::tagged_handle(HandleTag::entity, 5), 42949672965.0);
  EXPECT_EQ(vexa::script::tagged_handle(HandleTag::atlas, 1), 27.0 * 4294967296.0 + 1);
  EXPECT_EQ(vexa::script::tagged_handle(HandleTag::image, 0), 0.0);
  uint32_t tag = 0, handle = 0;
  // Bits above 39 are not part of the tag.
  ASSERT_TRUE(vexa::script::split_handle((double)((1ull << 40) | (3ull << 32) | 7u), tag, handle));
  // The bits above the handle are 256 + 3 = 259, of which the low eight give tag 3.
  EXPECT_EQ(tag, 3u);
  EXPECT_EQ(handle, 7u);
  // NaN and 1e300 have no 64-bit integer value, so the split has to refuse them instead of
  // converting.
  EXPECT_FALSE(vexa::script::split_handle(__builtin_nan(""), tag, handle));
  EXPECT_FALSE(vexa::script::split_handle(1e300, tag, handle));
}

TEST(TaggedHandles, ReadersAcceptRefuseAndReportAsTheirFormSays) {
  const std::string geo5 = std::to_string(3ull << 32 | 5u);
  // Handle 5 again, but under tag 8 instead of 3: 34359738373 against 12884901893 for geo5. A
  // refusal can then come only from the tag.
  const std::string image5 = std::to_string(8ull << 32 | 5u);
  struct Case {
    const char* form;
    std::string value;
    const char* expected;
  } cases[] = {
      {"lenient", geo5, "ok 5"},
      {"lenient", "0", "ok 0"},
      {"lenient", "null", "ok 0"},
      {"lenient", "\"text\"", "ok 0"},
      {"lenient", image5, "abort invalid geometry"},
      {"lenient", "0/0", "abort invalid geometry"},
      {"strict", geo5, "ok 5"},
      {"strict", "0", "abort invalid geometry"},
      {"strict", "null", "abort invalid geometry"},
      {"strict", image5, "abort invalid geometry"},
      {"strict", "5", "abort invalid geometry"},  // no tag
      {"strict0", "0", "ok 0"},
      {"strict0", geo5, "ok 5"},
      {"strict0", "null", "abort invalid geometry"},
      {"strict0", image5, "abort invalid geometry"},
      {"strict0", "1e300", "abort invalid geometry"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.form, c.value), c.expected) << c.form << "(" << c.value << ")";
  }
}

}  // namespace
