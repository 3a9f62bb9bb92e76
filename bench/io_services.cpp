// The io module's services measured beside peers on the same data in one run:
// IO.write and IO.read of a 10 MB file from a script against fwrite/fread of
// the same bytes (target: within 1.2x), small saves through the engine's
// whole-file write against a bare write and rename, the extraction of an
// archive of many small entries, and HTTP requests per
// second over loopback from a script client to a script server served once
// per frame (with the frames ticked meanwhile) against the HTTP library's own
// client and threaded server.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/script_host.h"

#include "tests/support/loopback_port.h"
#include "tests/support/script_services.h"
#include "assets/vexa.assets.h"
#include "io/vexa.io.h"
#include "io/vexa.random.h"
#include "io/vexa.zip.h"
#include "script/vexa.script.h"
#include "script/vexa.script.http.h"
#include "tools/pack/script_modules.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "vexa.plot.h"
#include "vexa.runtime.events.h"
#include "vexa.runtime.tick.h"
#include "vexa.set.h"
#include "vexa.settings.h"
#include "vx/memory.h"

namespace {

constexpr size_t kFileBytes = 10u << 20;

// A folder of the benchmark's own, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    const char* base = std::getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vexa-bench-XXXXXX";
    if (mkdtemp(t.data())) path = t;
  }
  ~Folder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// A script host without a game: scripts run through wrenInterpret and calls.
struct Host : vexa::bench::ScriptHost {
  // Calls the static `signature` of class B in module "bench"; its result as
  // a bool.
  bool call(WrenHandle* method) {
    wrenEnsureSlots(vm, 1);
    wrenGetVariable(vm, "bench", "B", 0);
    return wrenCall(vm, method) == WREN_RESULT_SUCCESS && wrenGetSlotType(vm, 0) == WREN_TYPE_BOOL && wrenGetSlotBool(vm, 0);
  }
};

void BM_ScriptWriteReadTenMegabytes(benchmark::State& state) {
  Folder folder;
  Host host;
  const std::string file = folder.path + "/data.bin";
  const std::string source = "import \"vexa/io\" for IO\n"
                             "class B {\n"
                             "  static init() {\n"
                             "    __data = \"x\"\n"
                             "    while (__data.bytes.count < " + std::to_string(kFileBytes) + ") __data = __data + __data\n"
                             "    __data = __data[0..." + std::to_string(kFileBytes) + "]\n"
                             "  }\n"
                             "  static run() {\n"
                             "    if (!IO.write(\"" + file + "\", __data)) return false\n"
                             "    return IO.read(\"" + file + "\").bytes.count == " + std::to_string(kFileBytes) + "\n"
                             "  }\n"
                             "}\n"
                             "B.init()\n";
  if (wrenInterpret(host.vm, "bench", source.c_str()) != WREN_RESULT_SUCCESS) {
    state.SkipWithError("the bench script does not run");
    return;
  }
  WrenHandle* run = wrenMakeCallHandle(host.vm, "run()");
  for (auto _ : state) {
    if (!host.call(run)) {
      state.SkipWithError("IO.write or IO.read failed");
      break;
    }
  }
  wrenReleaseHandle(host.vm, run);
  state.SetBytesProcessed(state.iterations() * kFileBytes * 2);
}
BENCHMARK(BM_ScriptWriteReadTenMegabytes)->Unit(benchmark::kMillisecond);

// The peer: the same bytes through fwrite and fread.
void BM_StdioWriteReadTenMegabytes(benchmark::State& state) {
  Folder folder;
  const std::string file = folder.path + "/data.bin";
  const std::string data(kFileBytes, 'x');
  std::string back;
  for (auto _ : state) {
    FILE* f = std::fopen(file.c_str(), "wb");
    bool ok = f && std::fwrite(data.data(), 1, data.size(), f) == data.size();
    if (f) std::fclose(f);
    f = std::fopen(file.c_str(), "rb");
    if (f) {
      std::fseek(f, 0, SEEK_END);
      back.resize((size_t)std::ftell(f));
      std::fseek(f, 0, SEEK_SET);
      ok = ok && std::fread(back.data(), 1, back.size(), f) == back.size();
      std::fclose(f);
    }
    if (!ok || back.size() != kFileBytes) {
      state.SkipWithError("fwrite or fread failed");
      break;
    }
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes * 2);
}
BENCHMARK(BM_StdioWriteReadTenMegabytes)->Unit(benchmark::kMillisecond);

// Small saves: 100 bytes written whole (temporary file, rename) to one of 8
// names in turn through the engine's whole-file write, as a game saves its
// state. Argument 0: without the flush to disk (IO.write); 1: with it (the
// engine's own files), where the disk's flush is most of the time.
constexpr int kSaveNames = 8;
constexpr size_t kSaveBytes = 100;

void BM_SmallSaves(benchmark::State& state) {
  Folder folder;
  const bool sync = state.range(0) != 0;
  std::vector<std::string> names;
  for (int i = 0; i < kSaveNames; ++i) names.push_back(folder.path + "/save" + std::to_string(i) + ".vx");
  const std::string bytes(kSaveBytes, 's');
  size_t turn = 0;
  for (auto _ : state) {
    if (!vexa::io::write_file(names[turn++ % kSaveNames].c_str(), bytes.data(), bytes.size(), sync)) {
      state.SkipWithError("a save failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallSaves)->Arg(0)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallSaves)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The peer: the plainest whole-file save, the bytes to one fixed temporary
// name beside the file, then a rename (with the flush to disk for argument 1).
void BM_PlainRenameSaves(benchmark::State& state) {
  Folder folder;
  const bool sync = state.range(0) != 0;
  std::vector<std::string> names;
  for (int i = 0; i < kSaveNames; ++i) names.push_back(folder.path + "/save" + std::to_string(i) + ".vx");
  const std::string temp = folder.path + "/save.tmp";
  const std::string bytes(kSaveBytes, 's');
  size_t turn = 0;
  for (auto _ : state) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
    if (ok && sync) ok = ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok || ::rename(temp.c_str(), names[turn++ % kSaveNames].c_str()) != 0) {
      state.SkipWithError("a save failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainRenameSaves)->Arg(0)->Iterations(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainRenameSaves)->Arg(1)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// An archive of many one-byte entries (a mod or an asset pack of small
// files) extracted through IO.zip_extract's engine half into a new folder;
// the argument is the number of entries. Every entry's temporary file is
// held until all of them take their names, so the cost of holding one must
// not grow with how many are held.
void BM_ZipExtractManyEntries(benchmark::State& state) {
  Folder folder;
  const int entries = (int)state.range(0);
  const std::string archive = folder.path + "/pack.zip";
  int error = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  static const char kByte = 'x';
  for (int i = 0; za && i < entries; ++i) {
    zip_source_t* source = zip_source_buffer(za, &kByte, 1, 0);
    const std::string name = "d" + std::to_string(i % 16) + "/e" + std::to_string(i) + ".txt";
    if (!source || zip_file_add(za, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(za);
      za = nullptr;
    }
  }
  if (!za || zip_close(za) != 0) {
    if (za) zip_discard(za);
    state.SkipWithError("the archive cannot be made");
    return;
  }
  int run = 0;
  for (auto _ : state) {
    const std::string out = folder.path + "/out" + std::to_string(run++);
    if (!vexa::io::zip_extract(archive.c_str(), out.c_str(), 1ull << 30)) {
      state.SkipWithError("the extraction failed");
      break;
    }
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_ZipExtractManyEntries)->Arg(10000)->Arg(40000)->Iterations(3)->Unit(benchmark::kMillisecond);

using vexa::test::free_port;

// One request at a time from a script client to a script server; each
// iteration ticks frames (the io tick: slot poll, then each server's step,
// at most one route per server) until the answer has reached the script.
void BM_ScriptHttpLoopback(benchmark::State& state) {
  Host host;
  const int port = free_port();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/ping";
  const std::string source = "import \"vexa/io\" for IO, Server\n"
                             "class B {\n"
                             "  static init() {\n"
                             "    __server = Server.create(\"127.0.0.1\", " + std::to_string(port) + ")\n"
                             "    Server.get(__server, \"/ping\", Fn.new {|req, res| res.body = \"pong\" })\n"
                             "    __answered = true\n"
                             "    return __server != 0\n"
                             "  }\n"
                             "  static send() {\n"
                             "    __answered = false\n"
                             "    IO.http(\"GET\", \"" + url + "\", null, null, Fn.new {|e| __answered = true }, null,\n"
                             "            Fn.new {|r| __answered = r.body == \"pong\" })\n"
                             "    return true\n"
                             "  }\n"
                             "  static answered() { __answered }\n"
                             "}\n";
  if (wrenInterpret(host.vm, "bench", source.c_str()) != WREN_RESULT_SUCCESS) {
    state.SkipWithError("the bench script does not run");
    return;
  }
  WrenHandle* init = wrenMakeCallHandle(host.vm, "init()");
  WrenHandle* send = wrenMakeCallHandle(host.vm, "send()");
  WrenHandle* answered = wrenMakeCallHandle(host.vm, "answered()");
  if (!host.call(init)) state.SkipWithError("the server does not listen");
  uint64_t frames = 0;
  for (auto _ : state) {
    host.call(send);
    do {
      vexa::script::io::http_tick();
      ++frames;
    } while (!host.call(answered));
  }
  state.counters["frames_per_request"] = benchmark::Counter((double)frames / (double)state.iterations());
  state.SetItemsProcessed(state.iterations());
  for (WrenHandle* h : {init, send, answered}) wrenReleaseHandle(host.vm, h);
}
BENCHMARK(BM_ScriptHttpLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The peer: the HTTP library's client against its own threaded server.
void BM_LibraryHttpLoopback(benchmark::State& state) {
  httplib::Server server;
  server.Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("pong", "text/plain"); });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (auto _ : state) {
    httplib::Client client("127.0.0.1", port);
    auto r = client.Get("/ping");
    if (!r || r->body != "pong") {
      state.SkipWithError("no answer");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
  server.stop();
  serving.join();
}
BENCHMARK(BM_LibraryHttpLoopback)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
