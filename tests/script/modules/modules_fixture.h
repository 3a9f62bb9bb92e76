#pragma once
// The script host with the stores the small core modules use (localization
// tables and toggle groups), and helpers that run script text and read what
// it printed or the error it raised.
#include <gtest/gtest.h>

#include <string>

#include "script/host/host_fixture.h"
#include "vexa.localization.h"
#include "vexa.toggle.h"

class ModulesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    vexa::loc::init();
    vexa::toggle::init();
  }
  void TearDown() override {
    vexa::toggle::shutdown();
    vexa::loc::destroy();
    HostTest::TearDown();
  }

  // Runs `body` inside a fiber and returns the error it raised ("" for none).
  std::string error_of(const std::string& imports, const std::string& body) {
    static int counter = 0;
    const std::string name = "err" + std::to_string(++counter);
    const std::string out = run_ok(imports + "\nvar f = Fiber.new {\n" + body +
                                       "\n}\nvar e = f.try()\nSys.print(f.error == null ? \"<none>\" : f.error)\n",
                                   name.c_str());
    std::string line = out;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    const size_t last = line.rfind('\n');
    if (last != std::string::npos) line = line.substr(last + 1);
    return line == "<none>" ? "" : line;
  }
};
