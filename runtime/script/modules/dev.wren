// The development entry class and its tools: the command-line front end
// (`Runtime`) that finds the engine version a project asks for, switches to
// another installed runtime, installs verified releases from the module
// registry and hands the project to `vexa: project`, the project's file
// locations (`ProjectPaths`), the build target record (`Target`), a vx reader,
// writer and flattener written in Wren (`VX`), and small string and path
// helpers (`Str`).
import "vexa/version" for RuntimeVersion
import "vexa/io" for IO, Flags, Regex, Process, URL
import "vexa/semver" for SemVer

class ProjectPaths {
  static dev { ".vexa" }
  static deploy { "_vexa.deploy" }
  static versions { ".vexa.versions" }
  static project { "vexa.project" }
  static ignore { project + "/ignore" }
  static modules { project + "/modules.vx" }
  static version { project + "/version.vx" }
  static version_detail { project + "/version.detail.vx" }
}

class Target {
  target { _target }
  action { _action }
  host { _host }
  runtime { _runtime }
  vexa { _vexa }

  construct new(map) {
    _vexa = map["vexa"]
    _target = map["target"]
    _action = map["action"]
    _host = map["host"]
    _runtime = map["runtime"]
  }

  toString { "action %(_action) | target %(_target) | host %(_host) | runtime %(_runtime)" }
}

class DefaultRenderer {
  construct new() {
    Sys.print("vexa / render / default renderer script")
  }
  render_path(ctx) {}
  tick(delta) {}
}

class Runtime {
  static version { RuntimeVersion }
  version { RuntimeVersion }
  static flags { __flags }
  flags { __flags }
  static renderer { __renderer }

  construct vexa(args) {
    _args = args
    __flags = Flags.new(args)
    _list = __flags.all()
    _cache = null
    _handler = null
  }

  // The renderer set-up of the release entry class, for tools that draw.
  static internal_init_renderer_script(renderer_id) {
    if (renderer_id == "none") {
      __renderer = DefaultRenderer.new()
      return
    }
    Sys.print("vexa / render / init renderer script `%(renderer_id)`")
    var error = IO.run_module(renderer_id)
    if (error != null) {
      Sys.print("vexa / unable to run the game")
      Sys.print("vexa / failed to load entry renderer script `%(renderer_id)`\n  >>  \n")
      Fiber.abort(error)
    }
    __renderer = Sys.getModuleVariable(renderer_id, "Renderer").new()
    __renderer.ready()
  }

  // The argument after `index`, unless there is none or it is a `--` flag.
  next_flag(index, default) {
    if (index + 1 >= _list.count) return default
    var arg = _list[index + 1]
    if (arg.bytes.count >= 2 && arg[0...2] == "--") return default
    return arg
  }

  ready() {
    Sys.print("vexa / Engine / %(version)")
    Sys.print("vexa / Engine / dev mode")
    var root = IO.vexa_root_path()
    _cache = root + "/modules"
    Sys.print("vexa / paths / root / located at `%(root)`")
    Sys.print("vexa / paths / modules / located at `%(_cache)`")
    IO.runtime_dev_modules_reset()
    IO.runtime_dev_modules_set("vexa", _cache + "/vexa/" + version)

    if (__flags.has("flags")) print_flags()
    // The front end has no frame work of its own: after the usage the
    // process ends (0 when the usage was asked for, 1 after a command line it
    // cannot run) rather than idling in the frame loop.
    if (_list.count <= 1) {
      usage()
      IO.shutdown(0)
      return
    }

    var action = _list[1]
    if (action == "help" || action == "--help" || action == "-h") {
      usage()
      IO.shutdown(0)
      return
    }
    var project_actions = ["build", "run", "deploy", "modules", "package", "entry", "launch", "runtime"]
    if (project_actions.contains(action)) {
      run_project(next_flag(1, "project"), action)
    } else if (action == "module") {
      import "vexa: pakrane" for Pakrane
      Pakrane.run(_list.count > 2 ? _list[2..-1] : [])
    } else if (action == "install" || action == "update") {
      // The process ends with the outcome, so that a failed install never
      // reads as success to whoever ran it.
      var installed = install(_cache, next_flag(1, null))
      IO.shutdown(installed == null ? 1 : 0)
    } else {
      Sys.print("\nvexa / cli")
      Sys.print("unknown action: `%(action)`")
      usage()
      IO.shutdown(1)
    }
  }

  tick(delta) {
    if (_handler != null) _handler.tick(delta)
  }

  destroy() {
    if (_handler != null) _handler.destroy()
  }

  usage() {
    Sys.print("usage: vexa <action> <options>\n")
    Sys.print("projects:")
    Sys.print("  - vexa run <project>")
    Sys.print("  - vexa build <project>")
    Sys.print("  - vexa deploy <project>")
    Sys.print(" <project> is optional:")
    Sys.print("    > it is a .vexa project file (no extension needed) ")
    Sys.print("    > if not specified, will use `project.vexa`")
  }

  fail(r) {
    Sys.print("\nUnfortunately something went wrong!")
    Sys.print(r)
    return null
  }

  print_flags() { __flags.print() }

  // A version text that may become part of a path: only a text that is its
  // own normalised version (no `/`, no `..`, no line breaks).
  static checked_version(ver) {
    if (!(ver is String)) return null
    var valid = SemVer.valid(ver)
    return valid == ver ? ver : null
  }

  // The module registry's address (setting `engine.dev.registry`), without
  // trailing slashes; empty while none is configured.
  static registry() {
    var fiber = Fiber.new {
      import "vexa: settings" for Settings
      return Settings.get("engine.dev.registry", "")
    }
    var value = fiber.try()
    if (fiber.error != null || !(value is String)) return ""
    while (value.endsWith("/")) value = value[0...-1]
    return value
  }

  // Whether a download address may be used: HTTPS, or plain HTTP only to
  // this machine (a local registry).
  static safe_address(url) {
    if (!(url is String)) return false
    var info = URL.parse(url)
    if (info == null) return false
    var host = info["host"]
    if (info["protocol"] == "https") return host != ""
    if (info["protocol"] == "http") return ["127.0.0.1", "localhost", "[::1]"].contains(host)
    return false
  }

  // A SHA-256 given as 64 hexadecimal digits, in lowercase; null for any
  // other value.
  static sha256_text(value) {
    if (!(value is String) || value.bytes.count != 64) return null
    var out = []
    for (b in value.bytes) {
      if (b >= 48 && b <= 57 || b >= 97 && b <= 102) {
        out.add(String.fromByte(b))
      } else if (b >= 65 && b <= 70) {
        out.add(String.fromByte(b + 32))
      } else {
        return null
      }
    }
    return out.join()
  }

  // The registry's release list at `url`: its `releases` list, or null after
  // saying why.
  get_releases(url) {
    var response = IO.http_sync(url)
    if (response == null) return fail("Failed to reach the module registry at `%(url)`.")
    if (response.status != 200) {
      return fail("The module registry answered `%(url)` with status %(response.status).")
    }
    var parser = Fiber.new { VX.parse(response.body) }
    var root = parser.try()
    if (parser.error != null || !(root is Map)) return fail("Failed to parse the pakrane response as json!")
    var releases = root["releases"]
    if (!(releases is List)) return fail("Failed to find the releases node?")
    return releases
  }

  // The latest version of a release list; versions that could not name a
  // cache folder are left out.
  static latest_of(releases) {
    var versions = []
    for (release in releases) {
      if (release is Map && Runtime.checked_version(release["version"]) != null) versions.add(release["version"])
    }
    if (versions.count == 0) return null
    return SemVer.sort(versions)[-1]
  }

  get_latest_version(url) {
    var releases = get_releases(url)
    if (releases == null) return null
    var latest = Runtime.latest_of(releases)
    if (latest == null) return fail("Failed to find a release with a valid version?")
    Sys.print(" - latest version is `%(latest)`")
    return latest
  }

  // Downloads a release from the registry, checks it against the SHA-256 its
  // release list gives and unpacks it into the cache's vexa/VERSION folder.
  // The archive is unpacked into a folder beside that one, which takes its
  // name only once everything has succeeded; any failure leaves the cache as
  // it was. The version on success, else null after saying why.
  install(cache, version) {
    if (version != null && Runtime.checked_version(version) == null) {
      return fail("`%(version)` is not a version that can be installed (expected major.minor.patch).")
    }
    var registry = Runtime.registry()
    if (registry == "") {
      return fail("No module registry is configured (setting `engine.dev.registry`), so vexa cannot be installed or updated.")
    }
    var base = registry + "/modules/vexa"
    if (!Runtime.safe_address(base + "/")) {
      return fail("The module registry `%(registry)` is not used: downloads go over https only (plain http only to this machine).")
    }
    var releases = get_releases(base + "/")
    if (releases == null) return null
    if (version == null) {
      Sys.print("\ninstalling vexa, fetching latest version...")
      version = Runtime.latest_of(releases)
      if (version == null) {
        return fail("Failed to fetch the latest version.\nYou can try specify one manually, vexa install <version>")
      }
      Sys.print(" - latest version is `%(version)`")
      Sys.print("  - latest version found as %(version)...")
    }

    var folder = cache + "/vexa"
    var ver_path = folder + "/" + version
    if (IO.exists(ver_path)) {
      if (!__flags.has("force")) {
        return fail("- vexa %(version) seems to already be installed!\n- To reinstall, delete `%(ver_path)` and try again\n")
      }
      Sys.print("  - forced - installing over existing install at `%(ver_path)`")
    }

    var release = null
    for (entry in releases) {
      if (entry is Map && entry["version"] == version) release = entry
    }
    if (release == null) return fail("vexa %(version) is not in the module registry's release list.")
    var sha256 = Runtime.sha256_text(release["sha256"])
    if (sha256 == null) {
      return fail("The release list gives no valid SHA-256 for vexa %(version), so it is not installed.")
    }
    var archive_url = release["archive"]
    if (archive_url == null) archive_url = base + "/" + version + "/vexa-" + version + ".zip"
    if (!Runtime.safe_address(archive_url)) {
      return fail("The archive address `%(archive_url)` of vexa %(version) is not used: downloads go over https only (plain http only to this machine).")
    }

    var tmp = cache + "/.tmp"
    for (path in [cache, tmp, folder]) {
      if (!IO.exists(path)) IO.make_directory(path)
      if (!IO.is_directory(path)) return fail("Failed to create the folder `%(path)`.")
    }

    Sys.print("\ninstalling vexa version %(version) ...\n")
    Sys.print("  - destination `%(ver_path)`")
    var tmp_zip = tmp + "/vexa-" + version + ".zip"
    Sys.print("  - downloading to tmp file `%(tmp_zip)`...\n")
    var response = IO.http_sync(archive_url)
    if (response == null) return fail("Failed to download `%(archive_url)`.")
    if (response.status != 200) {
      return fail("Failed to download `%(archive_url)`: the server answered with status %(response.status).")
    }
    if (IO.exists(tmp_zip)) IO.delete_path(tmp_zip)
    if (!IO.write(tmp_zip, response.body)) {
      IO.delete_path(tmp_zip)
      return fail("Failed to write the download to `%(tmp_zip)`.")
    }
    var digest = IO.sha256_file(tmp_zip)
    if (digest != sha256) {
      IO.delete_path(tmp_zip)
      return fail("The archive of vexa %(version) does not match its SHA-256 (expected %(sha256), got %(digest)), so it is not installed.")
    }

    Sys.print("\n  - done, unzipping...\n")
    var staging = folder + "/." + version + ".installing"
    if (IO.exists(staging) && !IO.delete_path(staging)) {
      IO.delete_path(tmp_zip)
      return fail("Failed to clear `%(staging)` from an earlier install.")
    }
    var extracted = IO.zip_extract(tmp_zip, staging)
    IO.delete_path(tmp_zip)
    if (!extracted) {
      IO.delete_path(staging)
      return fail("Failed to unzip the archive of vexa %(version), so it is not installed.")
    }
    if (!IO.exists(staging + "/module.vx")) {
      IO.delete_path(staging)
      return fail("The archive of vexa %(version) holds no `module.vx`, so it is not installed.")
    }

    // A forced install keeps the old folder until the new one is in place.
    var replaced = null
    if (IO.exists(ver_path)) {
      replaced = folder + "/." + version + ".replaced"
      if (IO.exists(replaced)) IO.delete_path(replaced)
      if (!IO.rename_path(ver_path, replaced)) {
        IO.delete_path(staging)
        return fail("Failed to move the existing install `%(ver_path)` aside.")
      }
    }
    if (!IO.rename_path(staging, ver_path)) {
      if (replaced != null) IO.rename_path(replaced, ver_path)
      IO.delete_path(staging)
      return fail("Failed to move the unpacked runtime into `%(ver_path)`.")
    }
    if (replaced != null) IO.delete_path(replaced)

    var list_file = cache + "/.modules"
    if (!IO.exists(list_file)) IO.write(list_file, "vexa : %(version) : %(ver_path)")
    Sys.print("\n  - done.")
    Sys.print("\nvexa version %(version) was installed!\n")
    return version
  }

  // Runs the installed runtime `ver` with this command line and `--runtime
  // ver`, and ends this process with its exit code.
  switch_runtime(ver) {
    var ver_path = _cache + "/vexa/" + ver
    var binary = ver_path + "/bin/" + IO.os() + "/" + (IO.os() == "windows" ? "vexa.exe" : "vexa")
    if (!IO.exists(binary) || IO.is_directory(binary)) {
      Fiber.abort("vexa / dev / project / runtime `%(ver)` has no executable at `%(binary)`")
    }
    Sys.print("vexa / dev / project / using runtime `%(ver)` at `%(binary)`")
    var args = (_list.count > 1 ? _list[1..-1] : []) + ["--runtime", ver]
    var result = Process.exec(binary, args, {"silent": false, "quoted": true})
    IO.shutdown(result[0])
    return result[0]
  }

  get_dev_version() {
    var dev = _cache + "/vexa/dev"
    if (!IO.exists(dev)) return null
    var file = dev + "/module.vx"
    if (!IO.exists(file)) return null
    var root = VX.parse(IO.read(file))
    if (!(root is Map)) return null
    return root["version"]
  }

  run_project(module, action) {
    if (!module.endsWith(".vexa")) module = module + ".vexa"
    if (!IO.exists(module)) Fiber.abort("error: cannot find requested project file `%(module)` to %(action)")

    upgrade_project()

    if (!__flags.has("runtime")) {
      var ver = project_runtime(module)
      var override = __flags.value("runtime-version", false)
      Sys.print("vexa / dev / project / runtime version specified as `%(ver)`")
      if (ver != "dev" && Runtime.checked_version(ver) == null) {
        Fiber.abort("vexa / dev / project / `%(ver)` is not a valid version (expected major.minor.patch)")
      }
      if (override != null && override != "dev" && Runtime.checked_version(override) == null) {
        Fiber.abort("vexa / dev / project / `%(override)` is not a valid version (expected major.minor.patch)")
      }

      var ver_path = _cache + "/vexa/" + ver
      if (!IO.exists(ver_path) || !IO.exists(ver_path + "/module.vx")) {
        if (ver == "dev") Fiber.abort("vexa / dev / project / dev version not found!")
        Sys.print("vexa / dev / project / version `%(ver)` not found, trying dev version...")
        var dev = get_dev_version()
        var same = dev != null && Fiber.new { SemVer.eq(dev, ver) }.try() == true
        if (same) {
          Sys.print("vexa / dev / project / found `%(ver)` under `dev` so using that!")
          override = "dev"
        } else {
          if (dev != null) Sys.print("vexa / dev / project / dev version found but not `%(ver)`, skipping.")
          Fiber.abort("vexa version `%(ver)` is not installed. For now manually install (automated installation disabled till new dependency solver is connected)")
        }
      }

      if (ver == "dev" || override != null) {
        if (ver == "dev" || override == "dev") {
          var dev = get_dev_version()
          RuntimeVersion = dev != null ? "%(dev)" : "dev"
          Sys.print("vexa / dev / project / runtime dev version `%(RuntimeVersion)` - vexa @ %(_cache)/vexa/dev")
          IO.runtime_dev_modules_set("vexa", _cache + "/vexa/dev")
        } else {
          RuntimeVersion = override
          Sys.print("vexa / dev / project / runtime version override `%(ver)` => `%(RuntimeVersion)` - vexa @ %(_cache)/vexa/%(RuntimeVersion)")
          IO.runtime_dev_modules_set("vexa", _cache + "/vexa/" + RuntimeVersion)
        }
      } else if (ver != version) {
        switch_runtime(ver)
        return
      } else {
        Sys.print("vexa / dev / project / runtime ok `%(ver)` `%(version)`")
      }
    }

    var error = IO.run_module(module)
    if (error != null) Fiber.abort(error)

    var targets = __flags.has("target") ? __flags.values("target") : [IO.os()]
    var target = Target.new({
      "vexa": this,
      "target": targets,
      "host": IO.os(),
      "action": action,
      "runtime": version
    })

    var project = Sys.getModuleVariable(module, "Project").entry(target)
    var path = module
    if (!Regex.new("^\\/|^([A-Za-z]):\\/", Regex.gim).test(path)) path = IO.path(IO.cwd() + "/" + path)
    project.path = path

    var modules = project_depends(module)
    modules["vexa"] = version
    project.project_modules = modules

    import "vexa: project" for Handler
    _handler = Handler.new(__flags, target, project)
    _handler.entry()
  }

  upgrade_project() {
    if (!IO.exists(ProjectPaths.project)) IO.make_directory(ProjectPaths.project)
    var old_ignore = ".vexaignore"
    if (IO.exists(old_ignore)) {
      if (!IO.copy_path(old_ignore, ProjectPaths.ignore, false)) {
        Fiber.abort("vexa / project / failed to move `%(old_ignore)` file? might have to move it manually to `%(ProjectPaths.ignore)`")
      }
      IO.delete_path(old_ignore)
    }
    var old_modules = "project.modules.vx"
    if (IO.exists(old_modules)) {
      if (!IO.copy_path(old_modules, ProjectPaths.modules, false)) {
        Fiber.abort("vexa / project / failed to move `%(old_modules)` file? might have to move it manually into `%(ProjectPaths.modules)`")
      }
      IO.delete_path(old_modules)
    }
  }

  project_depends_path(project_file_path) {
    var folder = Str.path_directory(project_file_path)
    if (folder == "") folder = "."
    return folder + "/" + ProjectPaths.modules
  }

  project_depends(project_file_path) {
    var path = project_depends_path(project_file_path)
    if (!IO.exists(path)) Fiber.abort("vexa / project / missing `%(ProjectPaths.modules)` file?")
    var text = IO.read(path)
    if (text == null || text.bytes.count == 0) {
      Fiber.abort("vexa / project / invalid `%(ProjectPaths.modules)` file, zero bytes?")
    }
    var parser = Fiber.new { VX.parse(text) }
    var root = parser.try()
    if (parser.error != null || !(root is Map)) {
      Fiber.abort("vexa / project / invalid `%(ProjectPaths.modules)` file, failed to parse as vx")
    }
    var modules = root["modules"]
    if (!(modules is Map)) {
      Fiber.abort("vexa / project / `%(ProjectPaths.modules)` file requires a modules = { module=version } format. modules node not found.")
    }
    if (modules["vexa"] == null) {
      Fiber.abort("vexa / project / `%(ProjectPaths.modules)` requires a vexa version specified!")
    }
    return modules
  }

  project_runtime(file) { project_depends(file)["vexa"] }
}

class VX {
  static parse(str) {
    if (str == null || str == false) return null
    return VXParser.new(str).root
  }

  static stringify(root) { stringify(root, 2, false) }
  static stringify(root, spaces) { stringify(root, spaces, false) }
  static stringify(root, spaces, with_root) { VXtoString.new(root, spaces, with_root).text }

  static flatten(vx) { flatten(vx, ".") }
  static flatten(vx, delimiter) { VXFlatten.flatten(vx, [], {}, delimiter) }
}

// Reads vx text: nodes of key/value pairs, lists, quoted strings and bare
// numbers, bools and null, with `//` comments.
class VXParser {
  root { _root }

  construct new(text) {
    _chars = text.replace("\r\n", "\n").codePoints.map {|c| String.fromCodePoint(c) }.toList
    _at = 0
    _line = 0
    _col = 0
    skip_()
    if (peek_ == "[") {
      _root = list_()
    } else if (peek_ == "{") {
      advance_()
      _root = pairs_("}")
    } else {
      _root = pairs_(null)
    }
    skip_()
    if (peek_ != null) unexpected_()
  }

  peek_ { _at < _chars.count ? _chars[_at] : null }

  advance_() {
    var c = _chars[_at]
    _at = _at + 1
    if (c == "\n") {
      _line = _line + 1
      _col = 0
    } else {
      _col = _col + 1
    }
    return c
  }

  static isSpace_(c) { c == " " || c == "\t" || c == "\n" }
  static isToken_(c) { c == "," || c == ":" || c == "{" || c == "}" || c == "[" || c == "]" }

  // White space and comments.
  skip_() {
    while (peek_ != null) {
      var c = peek_
      if (VXParser.isSpace_(c)) {
        advance_()
      } else if (c == "/" && _at + 1 < _chars.count && _chars[_at + 1] == "/") {
        while (peek_ != null && peek_ != "\n") advance_()
      } else {
        return
      }
    }
  }

  // White space, comments and the commas between items.
  skipSeparators_() {
    skip_()
    while (peek_ == ",") {
      advance_()
      skip_()
    }
  }

  unexpected_() {
    var c = peek_
    var err = c == null ? "end of file" : c
    var point = c == null ? -1 : c.codePoints[0]
    Fiber.abort("unexpected `%(err)` at line %(_line):%(_col) (%(point))")
  }

  pairs_(close) {
    var map = {}
    while (true) {
      skipSeparators_()
      var c = peek_
      if (c == null) {
        if (close != null) unexpected_()
        return map
      }
      if (c == close) {
        advance_()
        return map
      }
      var key = key_()
      skip_()
      if (peek_ != ":" && peek_ != "=") unexpected_()
      advance_()
      skip_()
      map[key] = value_()
    }
  }

  key_() {
    var c = peek_
    if (c == null || c == "=" || VXParser.isToken_(c)) unexpected_()
    var out = []
    if (c == "\"") {
      advance_()
      while (peek_ != "\"") {
        if (peek_ == null || peek_ == "=") {
          Fiber.abort("unclosed quotes for key at line %(_line):%(_col), a \" is missing here")
        }
        out.add(advance_())
      }
      advance_()
      return out.join()
    }
    while (peek_ != ":" && peek_ != "=") {
      if (peek_ == null) unexpected_()
      if (peek_ == "\"") Fiber.abort("closing quote without open quote for key at line %(_line):%(_col)")
      out.add(advance_())
    }
    return out.join().trimEnd(" \t\n")
  }

  value_() {
    var c = peek_
    if (c == null || c == "=" || VXParser.isToken_(c) && c != "{" && c != "[") unexpected_()
    if (c == "{") {
      advance_()
      return pairs_("}")
    }
    if (c == "[") return list_()
    if (c == "\"") {
      advance_()
      var out = []
      while (peek_ != "\"") {
        if (peek_ == null) unexpected_()
        out.add(advance_())
      }
      advance_()
      return out.join()
    }
    var out = []
    while (peek_ != null && !VXParser.isToken_(peek_) && !VXParser.isSpace_(peek_)) out.add(advance_())
    var text = out.join()
    if (text == "true") return true
    if (text == "false") return false
    if (text == "null") return null
    return Num.fromString(text)
  }

  list_() {
    advance_()
    var list = []
    while (true) {
      skipSeparators_()
      if (peek_ == null) unexpected_()
      if (peek_ == "]") {
        advance_()
        return list
      }
      list.add(value_())
    }
  }
}

// Writes a map or list as vx text, piece by piece.
class VXStringify {
  construct new(spaces) {
    _indent = " " * spaces
    _out = []
  }

  pieces { _out }

  root(value, with_root) {
    if (!(value is Map) && !(value is List)) Fiber.abort("vx Stringify requires a map/object or an array")
    if (value is List) {
      write(value, 0)
      return
    }
    var depth = 0
    if (with_root) {
      _out.add("{\n")
      depth = 1
    }
    _out.add("\n")
    for (key in value.orderedKeys) {
      entry(key, value[key], depth)
      _out.add("\n")
    }
    if (with_root) _out.add("}")
  }

  entry(key, value, depth) {
    _out.add(_indent * depth)
    _out.add(key is String && key.contains(":") ? "\"%(key)\"" : "%(key)")
    _out.add(" = ")
    write(value, depth)
    _out.add("\n")
  }

  write(value, depth) {
    if (value is Map) {
      _out.add("{\n")
      for (key in value.orderedKeys) entry(key, value[key], depth + 1)
      _out.add(_indent * depth)
      _out.add("}")
    } else if (value is List) {
      _out.add("[\n")
      for (item in value) {
        _out.add(_indent * (depth + 1))
        write(item, depth + 1)
        _out.add("\n")
      }
      _out.add(_indent * depth)
      _out.add("]")
    } else if (value is String) {
      _out.add("\"%(value)\"")
    } else {
      _out.add("%(value)")
    }
  }
}

class VXtoString {
  text { _text }
  construct new(root, spaces, with_root) {
    var writer = VXStringify.new(spaces)
    writer.root(root, with_root)
    _text = writer.pieces.join()
  }
}

class VXFlatten {
  // Every non-map value of vx under its path: the keys so far joined with the
  // delimiter, then a point and the last key.
  static flatten(vx, from, into, delimiter) {
    for (key in vx.orderedKeys) {
      var value = vx[key]
      var flat = from.count == 0 ? "%(key)" : from.join(delimiter) + "." + "%(key)"
      if (value is Map) {
        flatten(value, from + ["%(key)"], into, delimiter)
      } else {
        into[flat] = value
      }
    }
    return into
  }
}

class Str {
  // The bytes of `string` from byte `from` up to byte `to`.
  static slice_(string, from, to) { to <= from ? "" : string[from...to] }

  static split(string, delim) {
    if (string == null) Fiber.abort("null string in Str.split")
    if (string == "" ) return [""]
    if (delim == null || delim == "") return [string]
    var out = []
    var at = 0
    var size = string.bytes.count
    var step = delim.bytes.count
    var found = string.indexOf(delim, at)
    while (found >= 0) {
      out.add(slice_(string, at, found))
      at = found + step
      found = at < size ? string.indexOf(delim, at) : -1
    }
    out.add(slice_(string, at, size))
    return out
  }

  static split_lines(string) {
    if (string == null) Fiber.abort("null string in Str.split_lines")
    if (string == "") return [""]
    return split(string.replace("\r\n", "\n"), "\n")
  }

  static trim(string) {
    if (string == null) Fiber.abort("null string in Str.trim")
    return string.trim(" \n\t")
  }

  static internal_min(a, b) { a < b ? a : b }

  static compare(a, b) {
    var ac = a.codePoints.toList
    var bc = b.codePoints.toList
    var n = internal_min(ac.count, bc.count)
    var i = 0
    while (i < n) {
      if (ac[i] != bc[i]) return ac[i] - bc[i]
      i = i + 1
    }
    return ac.count < bc.count ? -1 : (ac.count > bc.count ? 1 : 0)
  }

  static replace(string, sub, repl) {
    if (string == null) Fiber.abort("null string in Str.replace")
    if (sub == null || sub == "") return string
    return string.replace(sub, repl)
  }

  static path_directory(path) {
    var parts = split(path, "/")
    return parts.count <= 1 ? "" : parts[0...-1].join("/")
  }

  static path_filename(path) { split(path, "/")[-1] }

  static path_extension(path) { split(path_filename(path), ".")[-1] }

  // The path without the file name's last "."-separated part; a name without
  // a point is kept whole.
  static path_extensionless(path) {
    var folder = path_directory(path)
    var parts = split(path_filename(path), ".")
    var name = parts.count <= 1 ? parts[0] : parts[0...-1].join(".")
    return folder == "" ? name : folder + "/" + name
  }

  static bytes_formatted(byte_count) { bytes_formatted(byte_count, 3) }
  static bytes_formatted(byte_count, precision) {
    var units = ["bytes", "Kb", "MB", "GB", "TB"]
    var index = byte_count <= 0 ? 0 : (byte_count.log.floor / 1024.log).floor
    if (index > units.count - 1) index = units.count - 1
    var scale = 10.pow(precision)
    var value = ((byte_count / 1024.pow(index)) * scale + 0.5).floor / scale
    return "%(value) %(units[index])"
  }
}
