#pragma once
// A live asset store with the random generator and a temporary project folder
// of the test's own, plus small helpers to write, read and list its files.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "assets/vexa.assets.project.h"
#include "assets_fixture.h"
#include "io/vexa.random.h"
#include "support/temp_folder.h"
#include "vexa.unique.h"

namespace assets_test {

class ProjectTest : public AssetsTest {
 protected:
  void SetUp() override {
    AssetsTest::SetUp();
    vexa::random::init();
    ASSERT_TRUE(folder_.ok());
    root_ = folder_.file("project");
    std::filesystem::create_directories(root_);
  }
  void TearDown() override {
    vexa::random::destroy();
    AssetsTest::TearDown();
  }

  // Writes `text` to `name` below the project root, making its folders.
  void put(const std::string& name, const std::string& text) {
    const std::filesystem::path p = std::filesystem::path(root_) / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  void mkdir(const std::string& name) { std::filesystem::create_directories(std::filesystem::path(root_) / name); }
  std::string at(const std::string& name) const { return root_ + "/" + name; }
  bool has(const std::string& name) const { return std::filesystem::exists(at(name)); }
  std::string read(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A place beside the project for times files and the asset list.
  std::string side(const std::string& name) const { return folder_.file(name); }

  // A fresh store: what a restart of the engine sees.
  void restart() {
    vexa::assets::unload_all();
    vexa::assets::init();
  }

  vexa::test::TempFolder folder_{"vexa-assetdb"};
  std::string root_;
};

inline std::vector<std::string> assets_of(const vx::Array<vexa::assets::DBItem>& items) {
  std::vector<std::string> out;
  for (const vexa::assets::DBItem& i : items) out.emplace_back(i.asset, i.asset_len);
  return out;
}

inline std::string uuid_text(const vexa::assets::DBItem& item) {
  return vexa::unique::uuid_to_string(item.uuid).c_str();
}

}  // namespace assets_test
