// Linked into every test program: the environment every test runs in.
#include <cstdlib>

namespace {

// Mesa's software driver keeps compiled shaders in a cache under the user's
// home; tests write only into their own temporary folders, so the OpenGL
// tests, and the engine processes they start, run with the cache off.
struct TestEnvironment {
  TestEnvironment() { setenv("MESA_SHADER_CACHE_DISABLE", "true", 1); }
};
const TestEnvironment test_environment;

}  // namespace
