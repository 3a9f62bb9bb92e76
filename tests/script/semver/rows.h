#pragma once
// Table tests of Wren expressions through the script host: each row is one
// expression and the line it must print.
#include <string>
#include <utility>
#include <vector>

#include "script/host/host_fixture.h"

using Rows = std::vector<std::pair<std::string, std::string>>;

class RowsTest : public HostTest {
 protected:
  // Runs `imports` then prints every row's expression on its own line, and
  // checks each line and that nothing else was printed.
  void expect_rows_after(const std::string& imports, const Rows& rows) {
    std::string source = imports;
    for (const auto& row : rows) source += "Sys.print(" + row.first + ")\n";
    const std::string out = run_ok(source);
    size_t at = 0;
    for (const auto& row : rows) {
      const size_t end = out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << "no line for " << row.first << "\n" << out;
      EXPECT_EQ(out.substr(at, end - at), row.second) << row.first;
      at = end + 1;
    }
    EXPECT_EQ(at, out.size()) << "unexpected output:\n" << out.substr(at);
  }
};
