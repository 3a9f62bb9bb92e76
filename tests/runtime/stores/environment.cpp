// Program-wide environment: allocators, and a logger writing into a folder of
// its own whose messages the tests read back.
#include <unistd.h>

#include <filesystem>

#include "stores_fixture.h"
#include "vexa.log.h"
#include "vx/memory.h"
#include "tests/support/temp_folder.h"

namespace fs = std::filesystem;

namespace stores_test {

double FakeClock::now = 0;
double FakeClock::step = 0;

// The function-local static is built on first use, so a caller in another file does not depend on
// the order of static initialization.
std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}

// Counts lines, not occurrences: a line holding the text twice adds one, and an empty text matches
// each line.
int count_logged(const std::string& text) {
  int n = 0;
  for (const std::string& line : log_lines())
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

namespace {
struct Environment : ::testing::Environment {
  fs::path folder;
  fs::path previous;
  void SetUp() override {
    if (!vx::memory::initialized()) vx::memory::init(16u * 1024u * 1024u);
    previous = fs::current_path();
    // mkdtemp overwrites the template in place, so the name must be a writable string.
    std::string name = vexa::test::temp_template("vexa-stores");
    folder = ::mkdtemp(name.data());
    fs::current_path(folder);
    vexa::runtime::setup_log("\"test_runtime_stores\"");
    vexa::log::set_callback([](void*, std::string_view text) { log_lines().emplace_back(text); }, nullptr);
  }
  void TearDown() override {
    // The callback goes first, so messages from the shutdown no longer reach log_lines.
    vexa::log::set_callback(nullptr, nullptr);
    vexa::runtime::shutdown_log();
    fs::current_path(previous);
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};
// GoogleTest takes ownership of the environment and deletes it.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);
}  // namespace

}  // namespace stores_test
