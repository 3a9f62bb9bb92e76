// Runs a Wren file through the engine's script VM and prints what it prints.
//
//   vexa-wren FILE.wren
//
// The file runs as a module named after the file (without folder and
// extension); `import "name"` loads name.wren from the file's folder. Script
// output goes to standard output; compile errors, runtime errors and stack
// traces go to standard error. The heap is collected when it has doubled. Exit codes: 0 success, 65 compile error, 70
// runtime error, 66 when the file cannot be read.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "script/vm/wren_vm.h"

namespace {

std::filesystem::path folder;

bool readText(const std::filesystem::path& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return true;
}

void writeText(WrenVM*, const char* text, size_t length, bool lineEnd) {
  std::fwrite(text, 1, length, stdout);
  if (lineEnd) std::fputc('\n', stdout);
}

void reportError(WrenVM*, WrenErrorType type, const char* module, int line, const char* message) {
  const char* name = module != nullptr ? module : "(none)";
  switch (type) {
    case WREN_ERROR_COMPILE:
      std::fprintf(stderr, "[%s line %d] %s\n", name, line, message);
      break;
    case WREN_ERROR_RUNTIME:
      std::fprintf(stderr, "%s\n", message);
      break;
    case WREN_ERROR_STACK_TRACE:
      std::fprintf(stderr, "[%s line %d] in %s\n", name, line, message);
      break;
  }
}

void freeSource(WrenVM*, const char*, WrenLoadModuleResult result) { delete[] result.source; }

WrenLoadModuleResult loadModule(WrenVM*, const char* name) {
  WrenLoadModuleResult result{nullptr, nullptr, nullptr};
  // Module names stay inside the script's folder.
  std::string relative(name);
  if (relative.empty() || relative.find("..") != std::string::npos || relative[0] == '/') return result;
  std::string text;
  if (!readText(folder / (relative + ".wren"), &text)) return result;
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  result.source = copy;
  result.onComplete = freeSource;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vexa-wren FILE.wren\n");
    return 64;
  }
  std::filesystem::path path(argv[1]);
  std::string source;
  if (!readText(path, &source)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 66;
  }
  folder = path.parent_path();

  WrenConfiguration config;
  wrenInitConfiguration(&config);
  config.writeFn = writeText;
  config.errorFn = reportError;
  config.loadModuleFn = loadModule;
  // The engine collects incrementally every frame; a plain run instead
  // collects when the heap has doubled since the last collection, starting
  // small so that short-lived objects are collected and their memory reused
  // before the process touches fresh pages for new ones.
  config.heapGrowthPercent = 100;
  config.initialHeapSize = 1024 * 1024;
  config.minHeapSize = 1024 * 1024;
  WrenVM* vm = wrenNewVM(&config);

  std::string module = path.stem().string();
  WrenInterpretResult result = wrenInterpret(vm, module.c_str(), source.c_str());
  std::fflush(stdout);
  wrenFreeVM(vm);

  if (result == WREN_RESULT_COMPILE_ERROR) return 65;
  if (result == WREN_RESULT_RUNTIME_ERROR) return 70;
  return 0;
}
