// Language tests written as Wren files: every tests/script/vm/wren/NAME.wren
// runs as module "NAME" and its output (prints, then any error lines in the
// order they came) must equal NAME.expected. Imports are answered from
// tests/script/vm/wren/modules/.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "vm_run_support.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

fs::path testFolder() { return fs::path(VEXA_SOURCE_DIR) / "tests" / "script" / "vm" / "wren"; }

// Runs every program with the given collection threshold.
class WrenFiles : public vm_run::VmRun {
 protected:
  void adjust(WrenConfiguration* config) override {
    config->initialHeapSize = heapSize;
    config->minHeapSize = heapSize;
    config->heapGrowthPercent = heapSize == 0 ? 0 : 10;
  }

  void runAll() {
    std::vector<fs::path> programs;
    for (const auto& entry : fs::directory_iterator(testFolder())) {
      if (entry.path().extension() == ".wren") programs.push_back(entry.path());
    }
    std::sort(programs.begin(), programs.end());
    ASSERT_GE(programs.size(), 10u);

    for (const fs::path& program : programs) {
      SCOPED_TRACE(program.filename().string());
      fs::path expectedPath = program;
      expectedPath.replace_extension(".expected");
      ASSERT_TRUE(fs::exists(expectedPath)) << expectedPath;

      // A fresh VM per program.
      wrenFreeVM(vm);
      capture = vm_run::Capture();
      for (const auto& entry : fs::directory_iterator(testFolder() / "modules")) {
        capture.modules[entry.path().stem().string()] = readFile(entry.path());
      }
      SetUp();

      std::string name = program.stem().string();
      run(readFile(program), name.c_str());
      EXPECT_EQ(capture.all, readFile(expectedPath));
    }
  }

  uint64_t heapSize = 64 * 1024;
};

TEST_F(WrenFiles, EveryProgramPrintsItsExpectedOutput) { runAll(); }

// The same programs with a collection before every allocation after the
// core module is built: every object a native operation holds must be
// reachable.
TEST_F(WrenFiles, EveryProgramSurvivesCollectionAtEveryAllocation) {
  heapSize = 0;
  runAll();
}

}  // namespace
