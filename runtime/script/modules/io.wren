// vexa/io: files, paths, flags, handle sets, engine events, child processes,
// HTTP clients and servers, and regular expressions. The foreign methods are
// implemented by the engine.

var SeekSet = 0
var SeekCur = 1
var SeekEnd = 2

class HandleTag {
  static invalid { 0 }
  static path { 1 }
  static render_set { 2 }
  static geo { 3 }
  static ib { 4 }
  static vb { 5 }
  static mat { 6 }
  static mat_block { 7 }
  static image { 8 }
  static world { 9 }
  static entity { 10 }
  static scene { 11 }
  static camera { 12 }
  static transform { 13 }
  static text { 14 }
  static anim { 15 }
  static interval { 16 }
  static clock { 17 }
  static shape2D { 18 }
  static ray2D { 19 }
  static context { 20 }
  static ui { 21 }
  static control { 22 }
  static tile { 23 }
  static block { 24 }
  static block_slot { 25 }
  static set { 26 }
  static atlas { 27 }
}

class DirNode {
  path { _path }
  name { _name }
  ext { _ext }
  is_regular { _is_regular }
  is_directory { _is_directory }

  construct new(in_path, in_name, in_ext, in_is_regular, in_is_directory) {
    _path = in_path
    _name = in_name
    _ext = in_ext
    _is_regular = in_is_regular
    _is_directory = in_is_directory
  }

  toString {
    var kind = _is_directory ? "directory" : (_is_regular ? "file" : "file (!regular)")
    return "%(kind) - `%(_name)` - `%(_path)`"
  }
}

class Dev {
  foreign static connect()
  foreign static disconnect()
  foreign static state()
  foreign static send(data)
  foreign static set_()
  static set(fn) {
    set_()
    __fn = fn
  }
  static internal_events(str) {
    if (__fn != null) __fn.call(str)
  }
}

class URL {
  static regex { URLRegexString }

  // The parts of an address as a map, or null for an address that names no
  // usable host and port: a port outside 1 to 65535, or text other than a
  // path, query or fragment right after the host. A host and port without a
  // scheme ("localhost:8080/p") read as that host and port.
  static parse(url) {
    var bare = Regex.new(URLHostPortString, 0).exec(url)
    if (bare.matched) return parse_parts_(url, bare[0][1].string, bare[0][2].string, bare[0][3].string)
    var info = Regex.new(URLRegexString, Regex.gim).exec(url)
    if (!info.matched) return null
    var m = info[0]
    var sub = Fn.new {|i| i <= m.subcount ? m[i].string : "" }
    var protocol = sub.call(2)
    var port = sub.call(7)
    if (port == "") {
      port = protocol == "https" ? 443 :
             protocol == "ftp" ? 21 :
             protocol == "ssh" ? 22 :
             protocol == "telnet" ? 23 :
             protocol == "smtp" ? 25 : 80
    } else {
      port = port_(port)
      if (port == null) return null
    }
    var path = sub.call(8)
    if (sub.call(1).contains("//") && path != "" && !path.startsWith("/")) return null
    if (path == "") path = "/"
    var query = sub.call(9)
    var fragment = sub.call(10)
    return {
      "url": sub.call(0),
      "origin": sub.call(1),
      "protocol": protocol,
      "username": sub.call(3),
      "password": sub.call(4),
      "hostname": sub.call(5),
      "host": sub.call(6),
      "port": port,
      "path": path,
      "endpoint": path + query + fragment,
      "query": query,
      "fragment": fragment
    }
  }

  // A port's digits as a number, or null outside 1 to 65535.
  static port_(digits) {
    if (digits.count > 5) return null
    var port = Num.fromString(digits)
    return port != null && port >= 1 && port <= 65535 ? port : null
  }

  // An address of a host, a port and what follows them, without a scheme.
  static parse_parts_(url, host, digits, rest) {
    var port = port_(digits)
    if (port == null) return null
    var tail = Regex.new(URLRegexString, Regex.gim).exec(rest)[0]
    var path = tail[8].string
    if (path == "") path = "/"
    var query = tail[9].string
    var fragment = tail[10].string
    return {
      "url": url,
      "origin": host + ":" + digits,
      "protocol": "",
      "username": "",
      "password": "",
      "hostname": host + ":" + digits,
      "host": host,
      "port": port,
      "path": path,
      "endpoint": path + query + fragment,
      "query": query,
      "fragment": fragment
    }
  }
}

// A host, a colon and digits, then a path, query or fragment or nothing: an
// address without a scheme.
var URLHostPortString = "^([^:\\/#\\?@\\[\\]\\s]+):([0-9]+)([\\/?#][\\s\\S]*)?\\z"

var URLRegexString = "^(?:(?:(([^:\\/#\\?]+):?(?:(?:\\/\\/)(?:(?:(?:([^:@\\/#\\?]+)(?:\\:([^:@\\/#\\?]*))?)@)?(([^:\\/#\\?\\]\\[]+|\\[[^\\/\\]@#?]+\\])(?:\\:([0-9]+))?))?)?)?((?:\\/?(?:[^\\/\\?#]+\\/+)*)(?:[^\\?#]*)))?(\\?[^#]+)?)(#.*)?"

class IO {
  foreign static class_fields(type)
  foreign static internal_init()
  foreign static emit(type)
  foreign static http_(req_id, method, url, endpoint, port, scheme, headers, body)
  foreign static http_sync_(url, endpoint, port, scheme)
  foreign static get_log(count: Num)
  foreign static set_log(fn: Fn)
  foreign static printf(string: String)
  foreign static eval(string: String, return_kind: Num)
  foreign static shutdown()
  foreign static shutdown(exit_code)
  foreign static path(path)
  foreign static parse_vx(source_name, data)
  foreign static stringify_vx(root: Any, spaces: Num, whitespace_char: String, with_root: Bool, is_json: Bool)
  foreign static clipboard_get()
  foreign static clipboard_set(string)
  foreign static isatty(fd)
  foreign static base64_encode(bytes)
  foreign static base64_decode(bytes)
  foreign static tray(icon, items)
  foreign static image_info(bytes)
  foreign static image_load(bytes, req_components)
  foreign static image_save(bytes, path, w, h, components, hdr)
  foreign static image_failure_reason()
  foreign static pack_rects(rects, size, pad, allow_rotate)
  foreign static pair_16(x, y)
  foreign static unpair_16(key, into)
  foreign static hash_32_combine(hash_a, hash_b)
  foreign static hash_64_combine(hash_a, hash_b)
  foreign static hash_64(bytes)
  foreign static hash_64_hex(bytes)
  foreign static hash_64_string(bytes)
  foreign static hash_64_file(path)
  foreign static hash_32(bytes)
  foreign static hash_32_hex(bytes)
  foreign static hash_32_string(bytes)
  foreign static string_trim(string)
  foreign static wildcard_match(needle, haystack)
  foreign static mash(string)
  foreign static exists(path)
  foreign static copy_path(path, dest, overwrite)
  foreign static rename_path(path, dest)
  foreign static write_whole_(path, content, length)
  // A regular file's bytes to its end for `read` (a fiber error for any
  // other kind of file, or one larger than a String read can hold).
  foreign static read_whole_(path)
  // A regular file's size; 0 when there is none or it is a folder.
  foreign static regular_size_(path)
  foreign static sha256_file(path)
  foreign static delete_path(path)
  foreign static zip_decompress(bytes)
  foreign static zip_decompress(bytes, max_bytes)
  foreign static zip_extract(path, dest)
  foreign static zip_extract(path, dest, max_bytes)
  foreign static zip_path(path, dest_zip, ignore_list)
  foreign static modified_time(path)
  foreign static is_directory(path)
  foreign static is_link_(path)
  foreign static home_directory()
  foreign static app_directory()
  foreign static process_path()
  foreign static prefs_directory(org, app)
  foreign static env_get(name)
  foreign static env_set(name, value)
  foreign static env_unset(name)
  foreign static env_path_add(path)
  foreign static os()
  foreign static list_directory_(path, recurse)
  foreign static list_directory_(path, recurse, dot_names)
  foreign static cwd()
  foreign static set_cwd(path)
  foreign static timestamp()
  foreign static date_and_time()
  foreign static date_and_time(from: Num)
  foreign static date_and_time(from: Num, format: String)
  foreign static time_since_epoch_utc()
  foreign static set_log_level()
  foreign static set_log_level(level)
  foreign static filewatch_add(path)
  foreign static filewatch_remove(path)
  foreign static runtime_dev_modules_set(module, path)
  foreign static runtime_game_init()
  foreign static runtime_game_ready()
  foreign static runtime_game_entry()
  foreign static plugin_load_(path, id)
  foreign static plugin_unload_(id)
  foreign static report_crashes()
  foreign static plot_define(id: String, type, max_history: Num)
  foreign static plot(id: String, value: Num)
  foreign static plot_list()
  foreign static plot_history(id: String)
  foreign static plot_latest(id: String) : Num
  foreign static plot_average(id: String) : Num
  foreign static process_exec_detached(cmd, args, cwd)
  foreign static process_exec_running(handle)
  foreign static dialog_open(default_path)
  foreign static dialog_open(default_path, filters)
  foreign static dialog_save(default_path)
  foreign static dialog_save(default_path, filters)
  foreign static dialog_path(default_path)
  foreign static runtime_dev_modules_reset()
  foreign static make_directory(path, mode)

  static image_save(bytes, path, w, h, components) { image_save(bytes, path, w, h, components, false) }
  static plot_define(id: String, type) { plot_define(id, type, 60) }
  static dialog_open() { dialog_open(null) }
  static dialog_save() { dialog_save(null) }
  static make_directory(path) { make_directory(path, 493) }

  static list_recursive(path) { list_recursive(path, [], null, [".", ".."], ["."]) }
  static list_recursive(path, into) { list_recursive(path, into, null, [".", ".."], ["."]) }
  static list_recursive(path, into, ignore_suffix) { list_recursive(path, into, ignore_suffix, [".", ".."], ["."]) }
  static list_recursive(path, into, ignore_suffix, ignore_name) {
    return list_recursive(path, into, ignore_suffix, ignore_name, ["."])
  }
  static list_recursive(path, into, ignore_suffix, ignore_name, ignore_prefix) {
    if (path == null || path == "") Fiber.abort("invalid path passed to list_recursive `%(path)`")
    // Names beginning with `.` are listed too: the ignore lists alone say
    // what is left out (`["."]` by default).
    var entries = list_directory_(path, false, true)
    for (e in entries == null ? [] : entries) {
      var node = DirNode.new(e[0], e[1], e[2], e[3], e[4])
      var name = node.name
      var skip = false
      if (ignore_prefix != null) {
        for (prefix in ignore_prefix) if (name.startsWith(prefix)) skip = true
      }
      if (ignore_suffix != null) {
        for (suffix in ignore_suffix) if (name.endsWith(suffix)) skip = true
      }
      if (ignore_name != null) {
        for (ignored in ignore_name) if (name == ignored) skip = true
      }
      if (!skip) {
        if (node.is_directory) {
          // A link to a folder is listed, not entered: it may lead back up
          // the tree (a link to `..`) or out of it.
          into.add(node)
          if (!is_link_(node.path)) list_recursive(node.path, into, ignore_suffix, ignore_name, ignore_prefix)
        } else if (node.is_regular) {
          into.add(node)
        }
      }
    }
    return into
  }

  // The file's bytes; the empty String for an empty file; null when there
  // is no file (a folder is none) or it cannot be read. Any other kind of
  // file (a FIFO, a device) and a file larger than one String read can hold
  // are fiber errors.
  static read(file) {
    if (!exists(file) || is_directory(file)) return null
    return read_whole_(file)
  }

  static size(file) { regular_size_(file) }

  static write(file, content) {
    if (content == null) content = ""
    return write(file, content, content.bytes.count)
  }

  // Replaces the file with the first `length` bytes of the content, whole or
  // not at all: a write that fails leaves the file as it was. True when all of
  // it was written.
  static write(file, content, length) {
    if (content == null) content = ""
    return write_whole_(file, content, length)
  }

  static run_module(module) { run_module(module, false) }
  static run_module(module, quiet) {
    var load = Fiber.new { Sys.importModule(module) }
    load.try()
    if (load.error == null) return null
    if (!quiet) Sys.print("\n  >>  \nvexa / failed to load `%(module)` - reason: `%(load.error)`")
    return load.error
  }

  static exists_case_sensitive(file) {
    if (!exists(file)) return false
    var normal = path(file)
    var slash = -1
    var at = normal.indexOf("/")
    while (at >= 0) {
      slash = at
      at = normal.indexOf("/", at + 1)
    }
    var folder = slash < 0 ? "." : normal[0...slash]
    for (entry in list_directory_(folder, false)) {
      var entry_path = entry[0]
      if (folder == ".") entry_path = entry_path[2..-1]
      if (entry_path == normal) return true
    }
    return false
  }

  static list_directory(path) { list_directory(path, false) }
  static list_directory(path, recurse) {
    var nodes = []
    var entries = list_directory_(path, recurse)
    if (entries == null) return nodes
    for (e in entries) nodes.add(DirNode.new(e[0], e[1], e[2], e[3], e[4]))
    return nodes
  }

  static flags() {
    import "vexa/" for Runtime
    return Runtime.flags
  }

  static on(type, fn) {
    if (fn == null) return
    if (__events == null) __events = {}
    var id = hash_32(type)
    var list = __events[id]
    if (list == null) {
      list = []
      __events[id] = list
    }
    if (!list.contains(fn)) list.add(fn)
  }

  static internal_ev(type_in, data_in) {
    import "vexa: assets" for Strings
    var name = Strings.get(type_in)
    if (name == null) name = type_in
    var data = {}
    var i = data_in.count
    while (i >= 2) {
      var value = data_in[i - 1]
      var key = data_in[i - 2]
      i = i - 2
      if (key == 1361572173) {
        data["type"] = name
      } else {
        var key_name = Strings.get(key)
        data[key_name == null ? key : key_name] = value
      }
    }
    if (__events == null) return
    var all = __events[789356349]
    if (all != null) for (fn in all) fn.call(name, data)
    var own = __events[type_in]
    if (own != null) for (fn in own) fn.call(name, data)
  }

  static http(url, done) { http("GET", url, null, null, null, null, done) }
  static http(url, done, progress) { http("GET", url, null, null, null, progress, done) }
  static http(url, done, progress, err) { http("GET", url, null, null, err, progress, done) }
  static http(method, url, headers, body, err, progress, done) {
    var info = URL.parse(url)
    if (info == null) {
      IO.http_error_(err, "unable to parse url `%(url)`")
      return
    }
    var id = null
    var reused = HTTP_free.count > 0
    if (reused) {
      id = HTTP_free[-1]
    } else if (HTTP_seq < 64) {
      id = HTTP_seq
    } else {
      IO.http_error_(err, "too many requests in flight (64), `%(url)` is not sent")
      return
    }
    // The id is taken once the request is on its way: a request refused with
    // an error (a header that breaks its line) leaves every id free.
    http_(id, method, info["host"], info["endpoint"], info["port"], info["protocol"] == "https" ? 1 : 0, headers, body)
    if (reused) {
      HTTP_free.removeAt(-1)
    } else {
      HTTP_seq = HTTP_seq + 1
    }
    HTTP_data[id] = [HTTPResponse.new(), progress, done, err]
  }

  // A request's failure goes to its error function, or to the log without one.
  static http_error_(err, message) {
    if (err != null) {
      err.call(message)
    } else {
      Sys.print("vexa / http / error / %(message)")
    }
  }

  static http_sync(url) {
    var info = URL.parse(url)
    if (info == null) return null
    var result = http_sync_(info["host"], info["endpoint"], info["port"], info["protocol"] == "https" ? 1 : 0)
    if (result == null) return null
    var response = HTTPResponse.new()
    response.internal_set(result[0], result[1], result[2])
    return response
  }

  // Progress and results of the requests, delivered once per frame.
  static internal_events(data) {
    var id = data[0]
    var entry = HTTP_data[id]
    if (entry == null) return
    var kind = data[1]
    if (kind == 0) {
      entry[0].internal_progress(data[2], data[3])
      if (entry[1] != null) entry[1].call(entry[0])
      return
    }
    HTTP_data[id] = null
    HTTP_free.add(id)
    if (kind == 1) {
      entry[0].internal_set(data[2], data[3], data[4])
      if (entry[2] != null) entry[2].call(entry[0])
    } else {
      IO.http_error_(entry[3], "unable to complete the request")
    }
  }

  static vexa_prefs_path() {
    var prefs = prefs_directory("divedidaro", "vexa")
    if (prefs == null) Fiber.abort("vexa / paths / error / unable to locate prefs path for `divedidaro/vexa`?")
    return path(prefs)
  }
  static vexa_prefs_path(path) { IO.path(vexa_prefs_path() + "/" + path) }
  static vexa_config_path() { vexa_prefs_path(".vexa.paths") }
  static vexa_default_root_path() {
    var home = home_directory()
    if (is_directory(home + "/.vexa/modules/vexa")) return path(home + "/.vexa")
    return vexa_prefs_path(".vexa")
  }
  static vexa_config() {
    var config_path = vexa_config_path()
    if (exists(config_path)) {
      var result = parse_vx(config_path, read(config_path))
      if (result.isErr) {
        for (message in result.value) Sys.print(message)
        Fiber.abort("vexa / paths / error / failed to parse config file at `%(config_path)`!")
      }
      return result.value
    }
    var root = vexa_default_root_path()
    write(config_path, "path = \"%(root)\"\n")
    return { "path": root }
  }
  static vexa_root_path() {
    var path = vexa_config()["path"]
    if (path == null) {
      Fiber.abort("vexa / paths / error / missing `path` key in vexa config file at `%(IO.vexa_config_path())`")
    }
    if (!(path is String)) {
      Fiber.abort("vexa / paths / error / `path` key in vexa config: expected a string, got `%(path.type)`, in config file `%(IO.vexa_config_path())`")
    }
    if (exists(path) && !is_directory(path)) {
      Fiber.abort("vexa / paths / error / `path` key in vexa config points to `%(path)`, it exists, but is not a directory?")
    }
    if (!exists(path)) make_directory(path)
    return path
  }
  static vexa_root_path(path) { IO.path(vexa_root_path() + "/" + path) }
  static vexa_bin_path() { path(home_directory() + "/.vexa/bin") }
  static vexa_bin_path(path) { IO.path(home_directory() + "/.vexa/bin/" + path) }
  static vexa_binary_path() { vexa_bin_path(os() == "windows" ? "vexa.exe" : "vexa") }
}

foreign class UInt64 {
  foreign toString
}

foreign class Ptr {
  foreign valid()
}

foreign class Source {
  construct new(file, mode) {}

  size {
    var at = tell()
    seek(0, SeekEnd)
    var end = tell()
    seek(at, SeekSet)
    return end
  }

  read() { read_(size) }
  read(length) { read_(length) }
  write(data) { write_(data, data.bytes.count) }
  write(data, length) { write_(data, length) }
  seek(offset, origin) { seek_(offset, origin) }
  tell() { tell_() }
  close() { close_() }

  foreign read_(length)
  foreign write_(data, length)
  foreign seek_(offset, origin)
  foreign tell_()
  foreign close_()
}

class ProcFlags {
  static none { 0 }
  static setuid { 1 }
  static setgid { 2 }
  static windows_verbatim_arguments { 4 }
  static detached { 8 }
  static windows_hide { 16 }
  static windows_hide_console { 32 }
  static windows_hide_gui { 64 }
}

class Proc {
  foreign static create(cmd, args, cwd, flags)
  foreign static running(proc)
  foreign static terminate(proc)
  foreign static pid(proc)
}

foreign class Process {
  construct new(cmd, args, quoted) {}

  foreign exit_code()
  foreign pid()
  foreign exited()
  foreign close()
  foreign close_in()
  foreign read_err(length)
  foreign read_out(length)
  foreign write_in(data, length)

  static exec(cmd) { exec(cmd, [], {"silent": false, "quoted": true}) }
  static exec(cmd, args) { exec(cmd, args, {"silent": false, "quoted": true}) }
  static exec(cmd, args, options) {
    if (options == null) options = {}
    var quoted = options["quoted"]
    if (quoted == null) quoted = true
    var silent = options["silent"] == true
    var cwd = options["cwd"]
    // What cannot start the program is a script error: an answer would read
    // as the program's. A zero byte would cut the text where the system reads
    // it, and so run something else than was given.
    if (!(cmd is String)) Fiber.abort("Process.exec: expected the program to run as a string")
    if (cmd.contains("\0")) Fiber.abort("Process.exec: the program to run holds a zero byte")
    if (!(args is List)) Fiber.abort("Process.exec: process arguments must be a list of strings")
    for (arg in args) {
      if (!(arg is String)) Fiber.abort("Process.exec: process arguments must be strings")
      if (arg.contains("\0")) Fiber.abort("Process.exec: a process argument holds a zero byte")
    }
    var previous = null
    if (cwd != null) {
      previous = IO.cwd()
      if (!(cwd is String) || IO.set_cwd(cwd) != 0) {
        Fiber.abort("Process.exec: cannot run in the folder `%(cwd)`: it does not exist or cannot be entered")
      }
    }
    var process = Process.new(cmd, args, quoted)
    if (process.pid() < 0) {
      if (previous != null) IO.set_cwd(previous)
      Fiber.abort("Process.exec: `%(cmd)` could not be started")
    }
    // The pieces are joined once at the end: appending each piece to a
    // growing string would copy all the output read so far on every read.
    var out = []
    var err = []
    var all = []
    var out_open = true
    var err_open = true
    while (out_open || err_open) {
      var idle = true
      if (out_open) {
        var text = process.read_out(65536)
        if (text == null) {
          out_open = false
        } else if (text is String) {
          idle = false
          out.add(text)
          all.add(text)
          if (!silent) Sys.write(text)
        }
      }
      if (err_open) {
        var text = process.read_err(65536)
        if (text == null) {
          err_open = false
        } else if (text is String) {
          idle = false
          err.add(text)
          all.add(text)
          if (!silent) Sys.write(text)
        }
      }
      // Nothing was ready: sleep until a pipe has bytes or ends.
      if (idle && (out_open || err_open)) process.wait_(250)
    }
    var code = process.exit_code()
    process.close()
    if (previous != null) IO.set_cwd(previous)
    return [code, out.join(), err.join(), all.join()]
  }

  // Waits up to `milliseconds` until the output or error pipe has bytes or
  // has ended.
  foreign wait_(milliseconds)
}

class Set {
  foreign static create(tag: HandleTag)
  foreign static destroy(set: Set)
  foreign static valid(set: Set)
  foreign static get(set: Set, index: Num)
  foreign static count(set: Set)
  foreign static clear(set: Set)
  foreign static reserve(set: Set, count: Num)
  #doc = "Add an untagged/raw handle into the set"
  foreign static add(set: Set, handle: Handle)
  #doc = "Add an already tagged handle into the set"
  foreign static add_tagged(set: Set, handle: Handle)
  #doc = "Remove an untagged/raw handle from the set"
  foreign static remove(set: Set, handle: Handle)
  #doc = "Remove an already tagged handle from the set"
  foreign static remove_tagged(set: Set, handle: Handle)

  static into_list(set, list) {
    var n = count(set)
    var i = 0
    while (i < n) {
      list.add(get(set, i))
      i = i + 1
    }
    return list
  }
  static to_list(set) { into_list(set, []) }
  static each(set, fn) {
    for (handle in to_list(set)) fn.call(handle)
  }
}

// The joined command line: every argument between double quotes, separated
// by one blank. Inside an argument that holds a double quote, the quote is
// written as \" and a run of backslashes before a quote (or before the closing
// quote) is doubled; every other backslash stands for itself.
class Flags {
  construct new(args) {
    _list = []
    _delimiter = "--"
    var inside = false
    var current = []
    var slashes = 0
    for (c in args) {
      if (!inside) {
        if (c == "\"") {
          inside = true
          current = []
          slashes = 0
        }
      } else if (c == "\\") {
        slashes = slashes + 1
      } else if (c == "\"") {
        current.add("\\" * (slashes / 2).floor)
        if (slashes % 2 == 1) {
          current.add("\"")
        } else {
          inside = false
          _list.add(current.join())
        }
        slashes = 0
      } else {
        if (slashes > 0) current.add("\\" * slashes)
        slashes = 0
        current.add(c)
      }
    }
    if (inside) Fiber.abort("arguments contain unclosed double quotes!")
  }

  all() { _list.toList }

  print() {
    var idx = 0
    for (flag in _list) {
      Sys.print("arg %(idx) = %(flag)")
      idx = idx + 1
    }
  }

  has(flag) {
    for (arg in _list) {
      if (arg.bytes.count > 2 && arg[2..-1] == flag) return true
    }
    return false
  }

  value(flag) { value(flag, true) }
  value(flag, require) {
    var found = values(flag, require)
    return found.count > 0 ? found[0] : null
  }

  values(flag) { values(flag, true) }
  values(flag, require) {
    var out = []
    var seeking = true
    for (arg in _list) {
      if (seeking) {
        if (arg.bytes.count > 2 && arg[2..-1] == flag) seeking = false
      } else if (arg.startsWith(_delimiter)) {
        if (require) Fiber.abort("flag `%(flag)` found, but lacks required value.")
      } else {
        out.add(arg)
        seeking = true
      }
    }
    if (!seeking && require) Fiber.abort("flag `%(flag)` found, but lacks required value.")
    return out
  }
}

foreign class Regex {
  static i { 1 }
  static m { 2 }
  static b { 4 }
  static g { 8 }
  static gim { 11 }

  construct new(pattern, flags) {}

  foreign exec_(string)

  exec(string) { exec(string, RegexInfo.new()) }
  exec(string, into) {
    into.internal_set(exec_(string))
    return into
  }

  test(string) { exec(string).matched }

  split(string) {
    var info = exec(string)
    if (!info.matched) return [string]
    var bytes = string.bytes
    var out = []
    var at = 0
    for (m in info.match) {
      out.add(RegexInfo.slice_(string, at, m.offset))
      at = m.offset + m.count
    }
    out.add(RegexInfo.slice_(string, at, bytes.count))
    return out
  }

  replace_str(string, replacement) { replace(string, Fn.new {|s, m| replacement }) }

  replace(string, fn) {
    var info = exec(string)
    if (!info.matched) return string
    var out = []
    var at = 0
    for (m in info.match) {
      out.add(RegexInfo.slice_(string, at, m.offset))
      var text = fn.call(string, m)
      if (!(text is String)) text = "%(text)"
      if (text.contains("$")) text = RegexInfo.expand_(text, m)
      out.add(text)
      at = m.offset + m.count
    }
    out.add(RegexInfo.slice_(string, at, string.bytes.count))
    return out.join()
  }
}

class RegexSubMatch {
  count { _count }
  offset { _offset }
  string { _string }
  index { _index }
  [index] { index == 0 ? _count : (index == 1 ? _offset : (index == 2 ? _string : null)) }
  construct new(index, string, count, offset) {
    _index = index
    _string = string
    _count = count
    _offset = offset
  }
  toString { "sub %(_index) = offset:%(_offset) count:%(_count) `%(_string)`" }
}

class RegexMatch {
  subcount { _subs.count - 1 }
  string { _subs[0].string }
  offset { _subs[0].offset }
  count { _subs[0].count }
  index { _index }
  [index] { _subs[index] }
  construct new(index, subs) {
    _index = index
    _subs = subs
  }
  toString {
    var text = "  - match %(_index): `%(string)` offset:%(offset) count:%(count) with %(subcount) sub matches"
    var i = 1
    while (i < _subs.count) {
      text = text + "\n   - " + _subs[i].string
      i = i + 1
    }
    return text
  }
}

class RegexInfo {
  matched { _matched }
  match { _match }
  [index] { _match[index] }
  construct new() {
    _matched = false
    _match = []
  }
  internal_set(data) {
    _match = []
    if (data == null) {
      _matched = false
      return false
    }
    _matched = true
    var index = 0
    for (m in data) {
      var subs = []
      var s = 0
      for (sub in m) {
        subs.add(RegexSubMatch.new(s, sub[2], sub[0], sub[1]))
        s = s + 1
      }
      _match.add(RegexMatch.new(index, subs))
      index = index + 1
    }
    return true
  }
  toString {
    if (!_matched || _match.count == 0) return "- regex result: 0 matches"
    var text = "- regex result: %(_match.count) matches"
    for (m in _match) text = text + "\n" + m.toString
    return text
  }

  // The bytes of `string` from byte `from` up to byte `to`, as they stand.
  foreign static slice_(string, from, to)

  // `text` with each dollar sign that is followed by a group's number replaced
  // by that group's text of match `m`, in one pass: the group texts put in are
  // not read again. The longest run of digits that names a group is taken, so
  // that $10 is never read as $1 and "0"; a number other than 0 has no leading
  // zero; a dollar sign that names no group stays as it is.
  static expand_(text, m) {
    var bytes = text.bytes
    var size = bytes.count
    var out = []
    var copied = 0
    var at = text.indexOf("$")
    while (at >= 0) {
      var group = -1
      var end = at + 1
      var value = 0
      var i = at + 1
      while (i < size && value <= m.subcount) {
        var b = bytes[i]
        if (b < 48 || b > 57) break
        value = value * 10 + b - 48
        i = i + 1
        if (value <= m.subcount) {
          group = value
          end = i
        }
        if (value == 0) break
      }
      if (group >= 0) {
        out.add(slice_(text, copied, at))
        out.add(m[group].string)
        copied = end
      }
      at = end < size ? text.indexOf("$", end) : -1
    }
    if (out.isEmpty) return text
    out.add(slice_(text, copied, size))
    return out.join()
  }
}

IO.internal_init()

var HTTP_seq = 0
var HTTP_data = List.filled(64, null)
var HTTP_free = []

class Request {
  construct new(method, endpoint) {
    _method = method
    _endpoint = endpoint
    _headers = {}
    _body = null
  }
  method { _method }
  method=(v) { _method = v }
  endpoint { _endpoint }
  endpoint=(v) { _endpoint = v }
  headers { _headers }
  header(k, v) { _headers[k] = v }
  header(k) { _headers[k] }
  body { _body }
  body=(v) { _body = v }

  internal_array() {
    var list = [_method, _endpoint, _body, _headers.count]
    for (key in _headers.keys) {
      list.add(key)
      list.add(_headers[key])
    }
    return list
  }

  toString {
    return "Request (%(_method)) {
    endpoint: %(_endpoint)
    headers: %(_headers)
    body: %(_body == null ? "null" : "%(_body.bytes.count) bytes")
  }"
  }
}

class ClientResponse {
  construct new(status, body, headers) {
    _status = status
    _body = body
    _headers = {}
    for (pair in headers) _headers[pair[0]] = pair[1]
  }
  status { _status }
  body { _body }
  headers { _headers }

  toString {
    return "Response (%(_status)) {
    headers: %(_headers)
    body: %(_body == null ? "null" : "%(_body.bytes.count) bytes")
  }"
  }
}

class ServerRequest {
  construct new(method, path, headers, params, body) {
    _method = method
    _path = path
    _headers = {}
    for (pair in headers) _headers[pair[0]] = pair[1]
    _params = {}
    for (pair in params) _params[pair[0]] = pair[1]
    _body = body
  }
  method { _method }
  path { _path }
  headers { _headers }
  params { _params }
  body { _body }

  toString {
    return "Request (%(_method)) {
    path: %(_path)
    headers: %(_headers)
    params: %(_params)
    body: %(_body == null ? "null" : "%(_body.bytes.count) bytes")
  }"
  }
}

class ServerResponse {
  construct new() {
    _status = 200
    _redirect = null
    _body = null
    _content_type = "text/plain"
    _headers = {}
  }
  status { _status }
  status=(v) { _status = v }
  redirect { _redirect }
  redirect=(v) { _redirect = ServerResponse.header_text_("redirect", v) }
  body { _body }
  body=(v) { _body = v }
  content_type { _content_type }
  content_type=(v) { _content_type = ServerResponse.header_text_("content_type", v) }
  header(key) { _headers[key] }
  header(key, value) {
    ServerResponse.header_text_("header name", key)
    if (value == null) {
      _headers.remove(key)
    } else {
      _headers[key] = ServerResponse.header_text_("header value", value)
    }
  }

  // A CR, LF or NUL would end the header early and let the rest of the text
  // write headers of its own.
  static header_text_(what, v) {
    if (v is String && (v.contains("\r") || v.contains("\n") || v.contains("\0"))) {
      Fiber.abort("ServerResponse %(what) holds CR, LF or NUL")
    }
    return v
  }

  internal_array() {
    var list = [_body, _content_type, _status, _redirect, _headers.count]
    for (key in _headers.keys) {
      list.add(key)
      list.add(_headers[key])
    }
    return list
  }

  toString {
    return "Response (%(_status)) {
    redirect: %(_redirect)
    headers: %(_headers)
    body: %(_body == null ? "null" : "%(_body.bytes.count) bytes")
  }"
  }
}

class HTTPResponse {
  construct new() {
    _done = false
    _progress = 0
    _total = 0
    _status = 0
    _headers = {}
    _body = null
  }
  done { _done }
  progress { _progress }
  total { _total }
  status { _status }
  headers { _headers }
  body { _body }

  internal_progress(p, t) {
    _progress = p
    _total = t
  }

  internal_set(status, body, headers) {
    _done = true
    _status = status
    _body = body
    _headers = {}
    for (pair in headers) _headers[pair[0]] = pair[1]
  }

  toString { "HTTPResponse = status:%(_status) done:%(_done) body:%(_body ? _body.bytes.count : 0) `%(_progress)/%(_total)` `%(_headers)`" }
}

class Client {
  foreign static create(host)
  foreign static destroy(client)
  foreign static request_(client, req)

  static request(client, req) {
    var result = request_(client, req.internal_array())
    if (result == null) return null
    return ClientResponse.new(result[0], result[1], result[2])
  }
  static get(client, endpoint) {
    var req = Request.new("GET", endpoint)
    req.header("User-Agent", "vexa engine/0.0")
    return request(client, req)
  }
  static head(client, endpoint) {
    var req = Request.new("HEAD", endpoint)
    req.header("User-Agent", "vexa engine/0.0")
    return request(client, req)
  }
}

class Server {
  foreign static create(host, port)
  foreign static destroy(server)
  foreign static get_(server, endpoint, fn)
  foreign static post_(server, endpoint, fn)

  static get(server, endpoint, fn) {
    return get_(server, endpoint, Fn.new {|method, path, headers, params|
      var response = ServerResponse.new()
      fn.call(ServerRequest.new(method, path, headers, params, null), response)
      return response.internal_array()
    })
  }
  static post(server, endpoint, fn) {
    return post_(server, endpoint, Fn.new {|method, path, headers, params, body|
      var response = ServerResponse.new()
      fn.call(ServerRequest.new(method, path, headers, params, body), response)
      return response.internal_array()
    })
  }
}
