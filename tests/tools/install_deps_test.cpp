// scripts/install-deps.sh as a user without root sees it: with stand-ins for
// dpkg-query (nothing installed), id, sudo and apt-get first on PATH, so
// nothing is installed for real.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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
  // With `only_folder` the stand-ins' folder is the whole PATH.
  int run(std::string& out, bool only_folder = false) {
    const std::string log = folder_.file("out.txt");
    const std::string command = "PATH=" + folder_.path().string() + (only_folder ? "" : ":$PATH") + " /bin/bash " +
                                VEXA_SOURCE_DIR + "/scripts/install-deps.sh > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    out = s.str();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  vexa::test::TempFolder folder_{"vexa-install-deps"};
};

// Without a usable sudo the script prints the line for root, which names the
// packages once, and, where sudo exists, the sudo command that runs the script
// itself; then it stops.
TEST_F(InstallDeps, PrintsTheLineForRootOnceAndTheSudoFormOnlyWhereSudoExists) {
  const std::string line = "apt-get update && apt-get install -y --no-install-recommends build-essential cmake";
  const auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  {
    SCOPED_TRACE("a sudo that asks for a password");
    tool("sudo", "exit 1");
    std::string out;
    EXPECT_EQ(run(out), 1);
    EXPECT_NE(out.find("Run, as root:\n  " + line), std::string::npos) << out;
    EXPECT_NE(out.find(" fonts-dejavu-core\n"), std::string::npos) << out;
    EXPECT_EQ(count(out, "fonts-dejavu-core"), 1u) << out;
    EXPECT_NE(out.find(std::string("or, with sudo:\n  sudo bash ") + VEXA_SOURCE_DIR + "/scripts/install-deps.sh\n"),
              std::string::npos)
        << out;
  }
  {
    SCOPED_TRACE("no sudo at all");
    // Only the tools the script uses are on PATH, none of them sudo.
    std::remove(folder_.file("sudo").c_str());
    for (const char* t : {"grep", "mktemp", "cat", "rm", "dirname", "basename", "env"}) {
      const std::string from = std::string("/usr/bin/") + t, to = folder_.file(t);
      ASSERT_EQ(symlink(access(from.c_str(), X_OK) == 0 ? from.c_str() : (std::string("/bin/") + t).c_str(),
                        to.c_str()),
                0)
          << t;
    }
    std::string out;
    EXPECT_EQ(run(out, /*only_folder=*/true), 1);
    EXPECT_NE(out.find("Run, as root:\n  " + line), std::string::npos) << out;
    EXPECT_EQ(out.find("sudo"), std::string::npos) << out;
    EXPECT_EQ(count(out, "fonts-dejavu-core"), 1u) << out;
  }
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
