// scripts/install-deps.sh as a user without root sees it: with stand-ins for
// dpkg-query (nothing installed), id, sudo and apt-get first on PATH, so
// nothing is installed for real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_folder.h"

namespace {

class InstallDeps : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    tool("dpkg-query", "exit 1");  // nothing is installed
    tool("id", "echo 1000");       // not root
  }
  // A stand-in program `name` running the shell text `body`.
  void tool(const std::string& name, const std::string& body) {
    const std::string path = folder_.file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
  }
  // Runs the script; its exit code and what it printed (both streams).
  int run(std::string& out) {
    const std::string log = folder_.file("out.txt");
    const std::string command = "PATH=" + folder_.path().string() + ":$PATH bash " + VEXA_SOURCE_DIR +
                                "/scripts/install-deps.sh > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  vexa::test::TempFolder folder_{"vexa-install-deps"};
};

// Without a usable sudo the script prints a line for root and one that works
// under sudo (one root shell for both commands), and stops.
TEST_F(InstallDeps, PrintsALineForRootAndOneThatWorksWithSudo) {
  tool("sudo", "exit 1");
  std::string out;
  EXPECT_EQ(run(out), 1);
  const std::string line = "apt-get update && apt-get install -y --no-install-recommends build-essential cmake";
  EXPECT_NE(out.find("Run, as root:\n  " + line), std::string::npos) << out;
  EXPECT_NE(out.find("or, with sudo:\n  sudo sh -c '" + line), std::string::npos) << out;
  EXPECT_NE(out.find(" fonts-dejavu-core'\n"), std::string::npos) << out;
}

// The package manager's progress stays out of the output, unless installing
// fails: then all of it is shown.
TEST_F(InstallDeps, KeepsThePackageManagersProgressOutUnlessItFails) {
  tool("sudo", "[ \"$1\" = -n ] && shift\nexec \"$@\"");
  tool("apt-get", "for i in 1 2 3; do echo \"Unpacking package $i ...\"; done\nexit 0");
  std::string out;
  EXPECT_EQ(run(out), 0) << out;
  EXPECT_EQ(out.find("Unpacking"), std::string::npos) << out;
  EXPECT_NE(out.find("installing "), std::string::npos) << out;
  EXPECT_NE(out.find(" packages\n"), std::string::npos) << out;

  tool("apt-get", "echo \"Unpacking package 1 ...\"\necho \"E: Unable to locate package\" >&2\nexit 100");
  EXPECT_EQ(run(out), 1) << out;
  EXPECT_NE(out.find("Unpacking package 1 ...\nE: Unable to locate package\n"), std::string::npos) << out;
  EXPECT_NE(out.find("installing the packages failed"), std::string::npos) << out;
}

}  // namespace
