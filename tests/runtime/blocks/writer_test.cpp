// The block text writer: exact layout and indentation, value forms, and the
// texts it refuses.

#include <cstdlib>
#include <string>

#include "blocks_fixture.h"
#include "io/vexa.io.h"
#include "vexa.blocks.vx.h"

using namespace vexa::blocks;
using blocks_test::BlocksTest;
using blocks_test::contains;
using blocks_test::LogCapture;

namespace {

class WriterTest : public BlocksTest {
 protected:
  // compile_to_vx returns a buffer the caller must free, or null when it refuses the block. The
  // text is copied before the buffer is freed, and a refusal becomes "<refused>" so that a
  // comparison fails with a readable message.
  static std::string text_of(BlockStruct block) {
    char* text = compile_to_vx(block);
    if (!text) return "<refused>";
    std::string out(text);
    std::free(text);
    return out;
  }
  // Writes a single value without a block: the default value of the type is taken and its bytes
  // are then overwritten, so bytes must hold at least type_size(type) bytes. The result is built
  // from data and size and needs no terminator.
  static std::string value_text(BlockFieldType type, const void* bytes, int indent = 0) {
    BlockFieldValue v = default_for_type(type);
    std::memcpy(v.value, bytes, type_size(type));
    vx::Array<char> out(vx::memory::default_allocator());
    write_value_vx(v, out, "f", indent);
    return std::string(out.data, out.size);
  }
};

TEST_F(WriterTest, BlockWithoutInstancesIsFourLines) {
  ASSERT_NE(define("empty", "block = { fields = [ { name = \"v\" type = \"int32\" } ] }"), 0u);
  EXPECT_EQ(text_of(create(vexa::id32("empty"))),
            "block = {\n"
            "  type = \"empty\"\n"
            "  instances = [  ] //instances\n"
            "}\n");
}

TEST_F(WriterTest, InstancesFieldsAndArraysAreIndented) {
  ASSERT_NE(define("unit", R"(block = {
    types = [ { name = "stats" fields = [ { name = "hp" type = "int32" } ] } ]
    fields = [
      { name = "v" type = "int32" }
      { name = "list" type = "[int32]" count = 2 }
      { name = "stats" type = ".stats" }
    ] })"),
            0u);
  const BlockStruct block = create(vexa::id32("unit"));
  const BlockInstance i = add(block, 0);
  field_set_value(block, i, 0, 0, (i32)5);
  std::string expected =
      "block = {\n"
      "  type = \"unit\"\n"
      "  instances = [\n"
      "    {\n"
      "      v = 5\n"
      "      list = []\n"
      "      stats = {\n"
      "        hp = 0\n"
      "      } //stats\n"
      "    } //instance 0\n"
      "  ] //instances\n"
      "}\n";
  EXPECT_EQ(text_of(block), expected);

  field_array_add(block, i, 1);
  field_array_add(block, i, 1);
  // The first element keeps its default 0 and only the second is set, to -3.
  field_set_value(block, i, 1, 1, (i32)-3);
  // The id of each list element appears in the text, so the ids are read back from the block to
  // build the expected lines.
  ElementId a = field_array_get_element_id(block, i, 1, 0), b = field_array_get_element_id(block, i, 1, 1);
  expected =
      "block = {\n"
      "  type = \"unit\"\n"
      "  instances = [\n"
      "    {\n"
      "      v = 5\n"
      "      list = [\n"
      "        { id=\"" + std::string(a.id) + "\" value=0 }\n"
      "        { id=\"" + std::string(b.id) + "\" value=-3 }\n"
      "      ] //list\n"
      "      stats = {\n"
      "        hp = 0\n"
      "      } //stats\n"
      "    } //instance 0\n"
      "  ] //instances\n"
      "}\n";
  EXPECT_EQ(text_of(block), expected);
}

TEST_F(WriterTest, ValueForms) {
  const i8 i8v[3] = {-1, 0, 7};
  EXPECT_EQ(value_text(BlockFieldType::i8vec3, i8v), "[-1 0 7]");
  const f32 color[4] = {1, 0.5f, 0, 1};
  EXPECT_EQ(value_text(BlockFieldType::color, color), "[1 0.5 0 1]");
  // The nearest float to 0.1 is about 0.100000001; the writer gives the short digits that identify
  // the float, not those of its widened double value.
  const f32 tenth = 0.1f;
  EXPECT_EQ(value_text(BlockFieldType::float32, &tenth), "0.1");
  const f64 big = 1234567.0;
  EXPECT_EQ(value_text(BlockFieldType::number, &big), "1234567");
  const f64 third = 1.0 / 3.0;
  EXPECT_EQ(value_text(BlockFieldType::float64, &third), "0.3333333333333333");
  // This is -(2^53 + 1), which a double cannot hold exactly. 64-bit integers are written as quoted
  // text.
  const i64 huge = -9007199254740993ll;
  EXPECT_EQ(value_text(BlockFieldType::int64, &huge), "\"-9007199254740993\"");
  const u64 max = ~0ull;
  EXPECT_EQ(value_text(BlockFieldType::uint64, &max), "\"18446744073709551615\"");
  const u32 yes = 1;
  EXPECT_EQ(value_text(BlockFieldType::boolean, &yes), "true");
  // A UUID is null only when both halves are zero; a zero first half alone still writes the full
  // form.
  const vexa::unique::UUID zero{}, half{0, 5};
  EXPECT_EQ(value_text(BlockFieldType::uuid, &zero), "null");
  EXPECT_EQ(value_text(BlockFieldType::uuid, &half), "\"00000000-0000-0000-0000-000000000005\"");
  // An id of 0 writes a bare null, while a non-zero id with no recorded text writes the quoted
  // word null.
  const u32 none = 0, unknown = 0x0BADF00D;
  EXPECT_EQ(value_text(BlockFieldType::link, &none), "null");
  EXPECT_EQ(value_text(BlockFieldType::string, &unknown), "\"null\"");
  EXPECT_EQ(value_text(BlockFieldType::string, &none), "null");
  EXPECT_EQ(value_text(BlockFieldType::asset, &none), "null");
  // id32 records the text, so the writer can find it by its id. The inner quotes make it switch to
  // triple quotes.
  const u32 quoted = vexa::id32("say \"hi\" now");
  EXPECT_EQ(value_text(BlockFieldType::string, &quoted), "\"\"\"say \"hi\" now\"\"\"");
  const f64 inf = 1.0 / 0.0;
  EXPECT_EQ(value_text(BlockFieldType::number, &inf), "\"inf\"");

  // An empty address is not the same as 0: it writes a pair of brackets instead of null. The line
  // before the closing bracket holds as many spaces as the indent, two here and one in the next
  // case.
  const u32 empty = make_address(nullptr, 0);
  EXPECT_EQ(value_text(BlockFieldType::link, &empty, 2), "[\n  \n]");
  const vexa::unique::UUID path[2] = {{1, 2}, {3, 4}};
  const u32 two = make_address(path, 2);
  EXPECT_EQ(value_text(BlockFieldType::link, &two, 1),
            "[\n  \"00000000-0000-0001-0000-000000000002\"\n  \"00000000-0000-0003-0000-000000000004\"\n \n]");
}

TEST_F(WriterTest, TextsNoQuotingCanCarryAreRefused) {
  ASSERT_NE(define("s", "block = { fields = [ { name = \"v\" type = \"string\" } ] }"), 0u);
  const BlockStruct block = create(vexa::id32("s"));
  const BlockInstance i = add(block, 0);
  const blocks_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  // The first text contains the triple quote itself; the second would put its own quote directly
  // before the closing three, so the end of the text could not be told.
  for (const char* text : {"a \"\"\" b", "ends in \""}) {
    field_set_value(block, i, 0, 0, vexa::id32(text));
    LogCapture log;
    EXPECT_EQ(compile_to_vx(block), nullptr);
    EXPECT_FALSE(compile_to_vx_file(block, folder.file("refused.vx").c_str()));
    // A refusal must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(folder.file("refused.vx")));
    EXPECT_TRUE(contains(log.take(), "the block is not written"));
  }
}

TEST_F(WriterTest, FileHoldsTheSameText) {
  ASSERT_NE(define("s", "block = { fields = [ { name = \"v\" type = \"number\" } ] }"), 0u);
  const BlockStruct block = create(vexa::id32("s"));
  field_set_value(block, add(block, 0), 0, 0, 2.5);
  const blocks_test::TempFolder folder;
  ASSERT_TRUE(folder.ok());
  const std::string path = folder.file("writer.vx");
  ASSERT_TRUE(compile_to_vx_file(block, path.c_str()));
  size_t length = 0;
  char* bytes = vexa::io::read_file(path.c_str(), &length);
  ASSERT_NE(bytes, nullptr);
  // text_of compiles the block a second time, so this also needs two compilations to give the same
  // text.
  EXPECT_EQ(std::string(bytes, length), text_of(block));
  std::free(bytes);
}

}  // namespace
