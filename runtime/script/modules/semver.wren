// Semantic versions and version ranges: parsing, normalising, comparing,
// sorting and incrementing versions (`SemVer`), single comparators
// (`Comparator`), ranges with their rewriting rules and set operations
// (`SemVerRange`), and the intervals behind union, intersection, inversion
// and subset (`SemVerSubset`, `SemVerSubsetInterval`).
//
// The patterns are written in the ECMAScript regular-expression dialect that
// range texts are defined against; `EcmaPattern` rewrites each one before it
// reaches the io module's engine so that white space, line ends and anchors
// behave as ECMAScript reads them.
import "vexa/io" for Regex

var DefaultLoose = false
var MAX_LENGTH = 256
var MAX_SAFE_INTEGER = Num.maxSafeInteger
var ANY = {}

// Interval end closures and the markers below and above every version.
var OPEN = 0
var CLOSE = 1
var NEG_INF = "/"
var POS_INF = ":"

// Pattern numbers into RE and SRC.
var NUMERICIDENTIFIER = 0
var NUMERICIDENTIFIERLOOSE = 1
var NONNUMERICIDENTIFIER = 2
var MAINVERSION = 3
var MAINVERSIONLOOSE = 4
var PRERELEASEIDENTIFIER = 5
var PRERELEASEIDENTIFIERLOOSE = 6
var PRERELEASE = 7
var PRERELEASELOOSE = 8
var BUILDIDENTIFIER = 9
var BUILD = 10
var FULL = 11
var LOOSE = 12
var GTLT = 13
var XRANGEIDENTIFIERLOOSE = 14
var XRANGEIDENTIFIER = 15
var XRANGEPLAIN = 16
var XRANGEPLAINLOOSE = 17
var XRANGE = 18
var XRANGELOOSE = 19
var LONETILDE = 20
var TILDETRIM = 21
var TILDE = 22
var TILDELOOSE = 23
var LONECARET = 24
var CARETTRIM = 25
var CARET = 26
var CARETLOOSE = 27
var COMPARATORLOOSE = 28
var COMPARATOR = 29
var COMPARATORTRIM = 30
var HYPHENRANGE = 31
var HYPHENRANGELOOSE = 32
var STAR = 33

var RE = List.filled(64, null)
var SRC = List.filled(64, null)
var FULLPLAIN = null
var LOOSEPLAIN = null

// Rewrites a pattern written for ECMAScript into one the io module's engine
// reads the same way:
// - `\s` matches the ECMAScript white space and line terminators, including
//   the non-ASCII ones (no-break space, the Unicode space separators, line
//   and paragraph separators, the byte-order mark), given as code points;
// - with the multi-line flag, `^` and `$` match at the start and end and next
//   to every ECMAScript line terminator (line feed, carriage return, U+2028,
//   U+2029); without it, only at the very start and end.
// The multi-line flag itself is then dropped, since the anchors carry it.
class EcmaPattern {
  // White space that fits in one byte, as class members.
  static spaceBytes_ { "\\t\\n\\x0b\\f\\r\\x20" }
  // The white space of ECMAScript beyond ASCII, as one class.
  static spaceWide_ {
    return "[\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff]"
  }
  static lineEnds_ { "[\\n\\r\\u2028\\u2029]" }

  static flags(flags) { flags & 2 == 0 ? flags : flags - 2 }

  static translate(text, flags) {
    var multiline = flags & 2 != 0
    var out = []
    var chars = text.codePoints.map {|c| String.fromCodePoint(c) }.toList
    var i = 0
    var inClass = false
    var classText = ""
    var classSpace = false
    while (i < chars.count) {
      var c = chars[i]
      if (c == "\\" && i + 1 < chars.count) {
        var e = chars[i + 1]
        i = i + 2
        if (inClass) {
          if (e == "s") {
            classSpace = true
            classText = classText + spaceBytes_
          } else {
            classText = classText + c + e
          }
        } else if (e == "s") {
          out.add("(?:[" + spaceBytes_ + "]|" + spaceWide_ + ")")
        } else {
          out.add(c + e)
        }
      } else if (inClass) {
        i = i + 1
        if (c == "]" && classText != "[" && classText != "[^") {
          inClass = false
          if (classSpace && !classText.startsWith("[^")) {
            out.add("(?:" + classText + "]|" + spaceWide_ + ")")
          } else {
            out.add(classText + "]")
          }
        } else {
          classText = classText + c
        }
      } else {
        i = i + 1
        if (c == "[") {
          inClass = true
          classSpace = false
          classText = "["
          if (i < chars.count && chars[i] == "^") {
            classText = "[^"
            i = i + 1
          }
        } else if (c == "^") {
          out.add(multiline ? "(?<=^|" + lineEnds_ + ")" : "\\A")
        } else if (c == "$") {
          out.add(multiline ? "(?=" + lineEnds_ + "|\\z)" : "\\z")
        } else {
          out.add(c)
        }
      }
    }
    return out.join()
  }

  static compile(text, flags) { Regex.new(translate(text, flags), EcmaPattern.flags(flags)) }
}

// Small helpers shared by the classes below.
class SemVerText_ {
  // The decimal text of a whole number, without an exponent for large ones.
  static int(n) {
    if (!(n is Num)) return "%(n)"
    if (n < 0) return "-" + int(-n)
    if (n < 1e14) return "%(n)"
    var text = ""
    while (n > 0) {
      var d = n % 10
      text = "%(d)" + text
      n = (n - d) / 10
    }
    return text
  }

  // Blanks and tabs removed from both ends.
  static trimBlanks(text) { text.trim(" \t") }

  // Whether a version part is missing or one of the X forms.
  static isX(id) { id == null || id == "" || id == "x" || id == "X" || id == "*" }

  // The number of a matched part plus one, as text.
  static next(id) { int(Num.fromString(id) + 1) }

  // Runs fn in its own fiber; null when it aborts.
  static attempt(fn) {
    var fiber = Fiber.new(fn)
    var result = fiber.try()
    if (fiber.error != null) return null
    return result
  }

  // The text of sub-match i of a match, or the empty text.
  static group(m, i) { i <= m.subcount ? m[i].string : "" }
}

class SemVer {
  static SPEC { "2.0.0" }

  loose { _loose }
  version { _version }
  major { _major }
  minor { _minor }
  patch { _patch }
  prerelease { _prerelease }
  raw { _raw }
  build_ { _build }

  static new(version) { new(version, DefaultLoose) }
  static new(version, loose) {
    if (version is SemVer) {
      if (version.loose == loose) return version
      version = version.version
    } else if (!(version is String)) {
      Fiber.abort("Invalid Version (version is not a string or a SemVer instance): `%(version)` is %(version.type)")
    }
    return SemVer.create(version, loose)
  }

  construct create(version, loose) {
    if (version.count > MAX_LENGTH) Fiber.abort("version is longer than %(MAX_LENGTH) characters")
    version = SemVerText_.trimBlanks(version)
    var info = RE[loose ? LOOSE : FULL].exec(version)
    if (!info.matched) Fiber.abort("Invalid Version (failed to match semver regex): `%(version)`")
    var m = info[0]
    _loose = loose
    _raw = version
    _major = Num.fromString(m[1].string)
    _minor = Num.fromString(m[2].string)
    _patch = Num.fromString(m[3].string)
    if (_major == null || _major < 0 || _major > MAX_SAFE_INTEGER) Fiber.abort("Invalid major version")
    if (_minor == null || _minor < 0 || _minor > MAX_SAFE_INTEGER) Fiber.abort("Invalid minor version")
    if (_patch == null || _patch < 0 || _patch > MAX_SAFE_INTEGER) Fiber.abort("Invalid patch version")
    _prerelease = []
    var pre = SemVerText_.group(m, 4)
    if (pre != "") {
      for (id in pre.split(".")) {
        var value = id
        if (NUMERIC.test(id)) {
          var n = Num.fromString(id)
          if (n != null && n >= 0 && n < MAX_SAFE_INTEGER) value = n
        }
        _prerelease.add(value)
      }
    }
    var build = SemVerText_.group(m, 5)
    _build = build == "" ? [] : build.split(".")
    format()
  }

  format() {
    _version = "%(SemVerText_.int(_major)).%(SemVerText_.int(_minor)).%(SemVerText_.int(_patch))"
    if (_prerelease.count > 0) {
      _version = _version + "-" + _prerelease.map {|id| SemVerText_.int(id) }.join(".")
    }
    return _version
  }

  toString { _version }

  compare(other) {
    if (!(other is SemVer)) other = SemVer.new(other, _loose)
    var c = compareMain(other)
    return c != 0 ? c : comparePre(other)
  }

  compareMain(other) {
    var c = SemVer.compareIdentifiers_(_major, other.major)
    if (c != 0) return c
    c = SemVer.compareIdentifiers_(_minor, other.minor)
    if (c != 0) return c
    return SemVer.compareIdentifiers_(_patch, other.patch)
  }

  comparePre(other) {
    var mine = _prerelease
    var theirs = other.prerelease
    if (mine.count > 0 && theirs.count == 0) return -1
    if (mine.count == 0 && theirs.count > 0) return 1
    if (mine.count == 0) return 0
    var i = 0
    while (true) {
      var a = i < mine.count ? mine[i] : null
      var b = i < theirs.count ? theirs[i] : null
      if (a == null && b == null) return 0
      if (b == null) return 1
      if (a == null) return -1
      if (a != b) return SemVer.compareIdentifiers_(a, b)
      i = i + 1
    }
  }

  // Numbers sort before texts; two numbers by value; two texts by their first
  // differing code point, or by length when one starts the other.
  static compareIdentifiers_(a, b) {
    var an = a is Num
    var bn = b is Num
    if (an && bn) return a < b ? -1 : (a > b ? 1 : 0)
    if (an) return -1
    if (bn) return 1
    var ac = a.codePoints.toList
    var bc = b.codePoints.toList
    var i = 0
    while (i < ac.count && i < bc.count) {
      if (ac[i] != bc[i]) return ac[i] - bc[i]
      i = i + 1
    }
    return ac.count < bc.count ? -1 : (ac.count > bc.count ? 1 : 0)
  }

  ==(other) { other is SemVer && compare(other) == 0 }
  !=(other) { !(other is SemVer) || compare(other) != 0 }
  <(other) { other is SemVer && compare(other) < 0 }
  <=(other) { other is SemVer && compare(other) <= 0 }
  >(other) { other is SemVer && compare(other) > 0 }
  >=(other) { other is SemVer && compare(other) >= 0 }

  inc(release) { inc(release, null) }
  inc(release, identifier) {
    if (release == "premajor") {
      _prerelease = []
      _patch = 0
      _minor = 0
      _major = _major + 1
      inc("pre", identifier)
    } else if (release == "preminor") {
      _prerelease = []
      _patch = 0
      _minor = _minor + 1
      inc("pre", identifier)
    } else if (release == "prepatch") {
      _prerelease = []
      inc("patch", identifier)
      inc("pre", identifier)
    } else if (release == "prerelease") {
      if (_prerelease.count == 0) inc("patch", identifier)
      inc("pre", identifier)
    } else if (release == "major") {
      if (_minor != 0 || _patch != 0 || _prerelease.count == 0) _major = _major + 1
      _minor = 0
      _patch = 0
      _prerelease = []
    } else if (release == "minor") {
      if (_patch != 0 || _prerelease.count == 0) _minor = _minor + 1
      _patch = 0
      _prerelease = []
    } else if (release == "patch") {
      if (_prerelease.count == 0) _patch = _patch + 1
      _prerelease = []
    } else if (release == "pre") {
      if (_prerelease.count == 0) {
        _prerelease = [0]
      } else {
        var i = _prerelease.count - 1
        var grown = false
        while (i >= 0 && !grown) {
          if (_prerelease[i] is Num) {
            _prerelease[i] = _prerelease[i] + 1
            grown = true
          }
          i = i - 1
        }
        if (!grown) _prerelease.add(0)
      }
      if (identifier != null) {
        if (_prerelease[0] == identifier) {
          if (!(_prerelease.count > 1 && _prerelease[1] is Num)) _prerelease = [identifier, 0]
        } else {
          _prerelease = [identifier, 0]
        }
      }
    } else {
      Fiber.abort("invalid increment argument: %(release)")
    }
    format()
    _raw = _version
    return this
  }

  // --- statics ---

  static parse(version) { parse(version, DefaultLoose) }
  static parse(version, loose) {
    if (version is SemVer) return version
    if (!(version is String)) return null
    if (version.count > MAX_LENGTH) return null
    return SemVerText_.attempt { SemVer.new(version, loose) }
  }

  static valid(version) { valid(version, DefaultLoose) }
  static valid(version, loose) {
    var v = parse(version, loose)
    return v == null ? null : v.version
  }

  static clean(version) { clean(version, DefaultLoose) }
  static clean(version, loose) {
    if (!(version is String)) return null
    var text = EXTRA.replace_str(SemVerText_.trimBlanks(version), "")
    var v = parse(text, loose)
    return v == null ? null : v.version
  }

  static inc(version, release) { inc(version, release, DefaultLoose, null) }
  static inc(version, release, identifier) { inc(version, release, DefaultLoose, identifier) }
  static inc(version, release, loose, identifier) {
    return SemVerText_.attempt { SemVer.new(version, loose).inc(release, identifier).version }
  }

  static diff(version1, version2) {
    if (eq(version1, version2)) return null
    var a = parse(version1)
    var b = parse(version2)
    var pre = a.prerelease.count > 0 || b.prerelease.count > 0
    var prefix = pre ? "pre" : ""
    if (a.major != b.major) return prefix + "major"
    if (a.minor != b.minor) return prefix + "minor"
    if (a.patch != b.patch) return prefix + "patch"
    return pre ? "prerelease" : null
  }

  static major(a) { major(a, DefaultLoose) }
  static major(a, loose) { SemVer.new(a, loose).major }
  static minor(a) { minor(a, DefaultLoose) }
  static minor(a, loose) { SemVer.new(a, loose).minor }
  static patch(a) { patch(a, DefaultLoose) }
  static patch(a, loose) { SemVer.new(a, loose).patch }
  static prerelease(a) { prerelease(a, DefaultLoose) }
  static prerelease(a, loose) { SemVer.new(a, loose).prerelease }

  static compare(a, b) { compare(a, b, DefaultLoose) }
  static compare(a, b, loose) { SemVer.new(a, loose).compare(SemVer.new(b, loose)) }
  static rcompare(a, b) { rcompare(a, b, DefaultLoose) }
  static rcompare(a, b, loose) { compare(b, a, loose) }

  // Repeated passes over adjacent pairs until nothing moves: stable.
  static sort(list) { sort(list, DefaultLoose) }
  static sort(list, loose) { sortBy_(list) {|a, b| compare(a, b, loose) } }
  static rsort(list) { rsort(list, DefaultLoose) }
  static rsort(list, loose) { sortBy_(list) {|a, b| rcompare(a, b, loose) } }
  static sortBy_(list, fn) {
    var swapped = true
    while (swapped) {
      swapped = false
      var i = 0
      while (i + 1 < list.count) {
        if (fn.call(list[i], list[i + 1]) > 0) {
          list.swap(i, i + 1)
          swapped = true
        }
        i = i + 1
      }
    }
    return list
  }

  static gt(a, b) { gt(a, b, DefaultLoose) }
  static gt(a, b, loose) { compare(a, b, loose) > 0 }
  static lt(a, b) { lt(a, b, DefaultLoose) }
  static lt(a, b, loose) { compare(a, b, loose) < 0 }
  static eq(a, b) { eq(a, b, DefaultLoose) }
  static eq(a, b, loose) { compare(a, b, loose) == 0 }
  static neq(a, b) { neq(a, b, DefaultLoose) }
  static neq(a, b, loose) { compare(a, b, loose) != 0 }
  static gte(a, b) { gte(a, b, DefaultLoose) }
  static gte(a, b, loose) { compare(a, b, loose) >= 0 }
  static lte(a, b) { lte(a, b, DefaultLoose) }
  static lte(a, b, loose) { compare(a, b, loose) <= 0 }

  static cmp(a, op, b) { cmp(a, op, b, DefaultLoose) }
  static cmp(a, op, b, loose) {
    if (op == "===") return text_(a) == text_(b)
    if (op == "!==") return text_(a) != text_(b)
    if (op == "" || op == "=" || op == "==") return eq(a, b, loose)
    if (op == "!=") return neq(a, b, loose)
    if (op == ">") return gt(a, b, loose)
    if (op == ">=") return gte(a, b, loose)
    if (op == "<") return lt(a, b, loose)
    if (op == "<=") return lte(a, b, loose)
    Fiber.abort("Invalid operator: %(op)")
  }
  static text_(v) { v is SemVer ? v.version : v }

  static max_satisfying(versions, range) { max_satisfying(versions, range, DefaultLoose) }
  static max_satisfying(versions, range, loose) { pick_(versions, range, loose, 1) }
  static min_satisfying(versions, range) { min_satisfying(versions, range, DefaultLoose) }
  static min_satisfying(versions, range, loose) { pick_(versions, range, loose, -1) }
  static pick_(versions, range, loose, sign) {
    var r = SemVerText_.attempt { SemVerRange.new(range, loose) }
    if (r == null) return null
    var best = null
    var bestVersion = null
    for (v in versions) {
      if (r.test(v)) {
        var sv = SemVerText_.attempt { SemVer.new(v, loose) }
        if (sv != null && (bestVersion == null || bestVersion.compare(sv) * sign < 0)) {
          best = v
          bestVersion = sv
        }
      }
    }
    return best
  }

  static satisfies(version, range) { satisfies(version, range, DefaultLoose) }
  static satisfies(version, range, loose) {
    var r = SemVerText_.attempt { SemVerRange.new(range, loose) }
    if (r == null) return false
    return SemVerText_.attempt { r.test(version) } == true
  }

  static valid_range(range) { valid_range(range, DefaultLoose) }
  static valid_range(range, loose) {
    var r = SemVerText_.attempt { SemVerRange.new(range, loose) }
    return r == null ? null : r.toString
  }

  static ltr(version, range) { ltr(version, range, DefaultLoose) }
  static ltr(version, range, loose) { outside(version, range, "<", loose) }
  static gtr(version, range) { gtr(version, range, DefaultLoose) }
  static gtr(version, range, loose) { outside(version, range, ">", loose) }

  static outside(version, range, hilo) { outside(version, range, hilo, DefaultLoose) }
  static outside(version, range, hilo, loose) {
    version = SemVer.new(version, loose)
    range = SemVerRange.new(range, loose)
    var gtfn
    var ltefn
    var ltfn
    var comp
    var ecomp
    if (hilo == ">") {
      gtfn = Fn.new {|a, b| gt(a, b, loose) }
      ltefn = Fn.new {|a, b| lte(a, b, loose) }
      ltfn = Fn.new {|a, b| lt(a, b, loose) }
      comp = ">"
      ecomp = ">="
    } else if (hilo == "<") {
      gtfn = Fn.new {|a, b| lt(a, b, loose) }
      ltefn = Fn.new {|a, b| gte(a, b, loose) }
      ltfn = Fn.new {|a, b| gt(a, b, loose) }
      comp = "<"
      ecomp = "<="
    } else {
      Fiber.abort("Must provide a hilo val of `<` or `>`")
    }
    if (range.test(version)) return false
    for (comparators in range.set) {
      var high = null
      var low = null
      for (c in comparators) {
        if (c.any) c = Comparator.new(">=0.0.0")
        if (high == null) high = c
        if (low == null) low = c
        if (gtfn.call(c.semver, high.semver)) {
          high = c
        } else if (ltfn.call(c.semver, low.semver)) {
          low = c
        }
      }
      if (high.operator == comp || high.operator == ecomp) return false
      if ((low.operator == "" || low.operator == comp) && ltefn.call(version, low.semver)) return false
      if (low.operator == ecomp && ltfn.call(version, low.semver)) return false
    }
    return true
  }
}

class Comparator {
  value { _value }
  semver { _semver }
  operator { _operator }
  loose { _loose }
  any { Object.same(_semver, ANY) }

  static new(comp) { new(comp, DefaultLoose) }
  static new(comp, loose) {
    if (comp is Comparator) {
      if (comp.loose == loose) return comp
      comp = comp.value
    }
    if (!(comp is String)) Fiber.abort("Invalid comparator: %(comp)")
    return Comparator.create(comp, loose)
  }

  construct create(comp, loose) {
    _loose = loose
    var info = RE[loose ? COMPARATORLOOSE : COMPARATOR].exec(comp)
    if (!info.matched) Fiber.abort("Invalid comparator: %(comp)")
    var m = info[0]
    _operator = SemVerText_.group(m, 1)
    if (_operator == "=") _operator = ""
    var version = SemVerText_.group(m, 2)
    _semver = version == "" ? ANY : SemVer.new(version, loose)
    _value = any ? "" : _operator + _semver.version
  }

  toString { _value }

  test(version) {
    if (any) return true
    if (version is String) version = SemVer.new(version, _loose)
    return SemVer.cmp(version, _operator, _semver, _loose)
  }

  inverted() {
    if (any) return null
    var op = ""
    if (_operator == ">") {
      op = "<="
    } else if (_operator == ">=") {
      op = "<"
    } else if (_operator == "<") {
      op = ">="
    } else if (_operator == "<=") {
      op = ">"
    }
    return Comparator.create(op + _semver.version, _loose)
  }

  intersects(comp) { intersects(comp, DefaultLoose) }
  intersects(comp, loose) {
    if (!(comp is Comparator)) Fiber.abort("a Comparator is required")
    if (any || comp.any) return true
    if (_operator == "") return SemVer.satisfies(_value, comp.value, loose)
    if (comp.operator == "") return SemVer.satisfies(comp.semver, _value, loose)
    var up = _operator == ">" || _operator == ">="
    var down = _operator == "<" || _operator == "<="
    var otherUp = comp.operator == ">" || comp.operator == ">="
    var otherDown = comp.operator == "<" || comp.operator == "<="
    var sameVersion = _semver.version == comp.semver.version
    var inclusive = (_operator == ">=" || _operator == "<=") && (comp.operator == ">=" || comp.operator == "<=")
    if (up && otherUp) return true
    if (down && otherDown) return true
    if (sameVersion && inclusive) return true
    if (SemVer.lt(_semver, comp.semver, loose) && up && otherDown) return true
    if (SemVer.gt(_semver, comp.semver, loose) && down && otherUp) return true
    return false
  }
}

class SemVerRange {
  static any { RANGE_ANY }
  static empty { RANGE_EMPTY }

  set { _set }
  loose { _loose }
  range { _range }
  raw { _raw }
  isEmpty { _isEmpty }
  isAny { !_isEmpty && (_range == "" || _range == "*") }

  static new(range) { new(range, DefaultLoose) }
  static new(range, loose) {
    if (range is SemVerRange) {
      if (range.loose == loose) return range
      return SemVerRange.create(range.raw, loose)
    }
    if (range is Comparator) return SemVerRange.create(range.value, loose)
    return SemVerRange.create(range, loose)
  }

  construct create(range, loose) {
    _loose = loose
    _raw = range
    _isEmpty = range == null
    _set = []
    if (range == null) {
      _range = "empty"
      return
    }
    if (!(range is String)) Fiber.abort("Invalid SemVer Range: %(range)")
    for (part in range.split("||")) {
      var list = parseRange_(part.trim())
      if (list.count > 0) _set.add(list)
    }
    if (_set.count == 0) Fiber.abort("Invalid SemVer Range: %(range)")
    _range = _set.map {|list| list.map {|c| c.value }.join(" ").trim() }.join("||").trim()
  }

  toString { _range == "" ? "*" : _range }

  parseRange_(range) {
    var loose = _loose
    range = RE[loose ? HYPHENRANGELOOSE : HYPHENRANGE].replace(range) {|s, m| SemVerRange.hyphen_(m) }
    range = RE[COMPARATORTRIM].replace(range) {|s, m| m[1].string + m[2].string + m[3].string }
    range = RE[TILDETRIM].replace(range) {|s, m| m[1].string + "~" }
    range = RE[CARETTRIM].replace(range) {|s, m| m[1].string + "^" }
    range = SPACES.split(range).where {|t| t != "" }.join(" ")
    var items = []
    for (comp in range.split(" ")) {
      var rewritten = SemVerRange.rewrite_(comp, loose)
      for (item in SPACES.split(rewritten)) items.add(item)
    }
    if (items.count > 1) items = items.where {|t| t != "" }.toList
    if (loose) items = items.where {|t| RE[COMPARATORLOOSE].test(t) }.toList
    return items.map {|t| Comparator.new(t, loose) }.toList
  }

  // A hyphen range as a lower and an upper comparator.
  static hyphen_(m) {
    var from = SemVerText_.group(m, 1)
    var fM = SemVerText_.group(m, 2)
    var fm = SemVerText_.group(m, 3)
    var fp = SemVerText_.group(m, 4)
    var to = SemVerText_.group(m, 7)
    var tM = SemVerText_.group(m, 8)
    var tm = SemVerText_.group(m, 9)
    var tp = SemVerText_.group(m, 10)
    var tpr = SemVerText_.group(m, 11)
    if (SemVerText_.isX(fM)) {
      from = ""
    } else if (SemVerText_.isX(fm)) {
      from = ">=%(fM).0.0"
    } else if (SemVerText_.isX(fp)) {
      from = ">=%(fM).%(fm).0"
    } else {
      from = ">=" + from
    }
    if (SemVerText_.isX(tM)) {
      to = ""
    } else if (SemVerText_.isX(tm)) {
      to = "<%(SemVerText_.next(tM)).0.0"
    } else if (SemVerText_.isX(tp)) {
      to = "<%(tM).%(SemVerText_.next(tm)).0"
    } else if (tpr != "") {
      to = "<=%(tM).%(tm).%(tp)-%(tpr)"
    } else {
      to = "<=" + to
    }
    return (from + " " + to).trim()
  }

  // One blank-separated item through the caret, tilde, X-range and star rules.
  static rewrite_(comp, loose) {
    comp = caret_(comp, loose)
    comp = SPACES.split(comp.trim()).map {|c| tilde_(c, loose) }.join(" ")
    comp = SPACES.split(comp.trim()).map {|c| xrange_(c, loose) }.join(" ")
    return RE[STAR].replace_str(comp.trim(), "")
  }

  static caret_(comp, loose) {
    return SPACES.split(comp.trim()).map {|c|
      return RE[loose ? CARETLOOSE : CARET].replace(c) {|s, m|
        var M = SemVerText_.group(m, 1)
        var mi = SemVerText_.group(m, 2)
        var p = SemVerText_.group(m, 3)
        var pr = SemVerText_.group(m, 4)
        if (SemVerText_.isX(M)) return ""
        if (SemVerText_.isX(mi)) return ">=%(M).0.0 <%(SemVerText_.next(M)).0.0"
        if (SemVerText_.isX(p)) {
          if (M == "0") return ">=%(M).%(mi).0 <%(M).%(SemVerText_.next(mi)).0"
          return ">=%(M).%(mi).0 <%(SemVerText_.next(M)).0.0"
        }
        if (pr != "" && !pr.startsWith("-")) pr = "-" + pr
        var low = ">=%(M).%(mi).%(p)%(pr)"
        if (M == "0") {
          if (mi == "0") return "%(low) <%(M).%(mi).%(SemVerText_.next(p))"
          return "%(low) <%(M).%(SemVerText_.next(mi)).0"
        }
        return "%(low) <%(SemVerText_.next(M)).0.0"
      }
    }.join(" ")
  }

  static tilde_(comp, loose) {
    return RE[loose ? TILDELOOSE : TILDE].replace(comp) {|s, m|
      var M = SemVerText_.group(m, 1)
      var mi = SemVerText_.group(m, 2)
      var p = SemVerText_.group(m, 3)
      var pr = SemVerText_.group(m, 4)
      if (SemVerText_.isX(M)) return ""
      if (SemVerText_.isX(mi)) return ">=%(M).0.0 <%(SemVerText_.next(M)).0.0"
      if (SemVerText_.isX(p)) return ">=%(M).%(mi).0 <%(M).%(SemVerText_.next(mi)).0"
      if (pr != "" && !pr.startsWith("-")) pr = "-" + pr
      return ">=%(M).%(mi).%(p)%(pr) <%(M).%(SemVerText_.next(mi)).0"
    }
  }

  static xrange_(comp, loose) {
    return RE[loose ? XRANGELOOSE : XRANGE].replace(comp.trim()) {|s, m|
      var gtlt = SemVerText_.group(m, 1)
      var M = SemVerText_.group(m, 2)
      var mi = SemVerText_.group(m, 3)
      var p = SemVerText_.group(m, 4)
      var xM = SemVerText_.isX(M)
      var xm = xM || SemVerText_.isX(mi)
      var xp = xm || SemVerText_.isX(p)
      if (gtlt == "=" && xp) gtlt = ""
      if (xM) return (gtlt == ">" || gtlt == "<") ? "<0.0.0" : "*"
      if (gtlt != "" && xp) {
        if (xm) mi = "0"
        p = "0"
        if (gtlt == ">") {
          gtlt = ">="
          if (xm) {
            M = SemVerText_.next(M)
            mi = "0"
          } else {
            mi = SemVerText_.next(mi)
          }
        } else if (gtlt == "<=") {
          gtlt = "<"
          if (xm) {
            M = SemVerText_.next(M)
          } else {
            mi = SemVerText_.next(mi)
          }
        }
        return "%(gtlt)%(M).%(mi).%(p)"
      }
      if (xm) return ">=%(M).0.0 <%(SemVerText_.next(M)).0.0"
      if (xp) return ">=%(M).%(mi).0 <%(M).%(SemVerText_.next(mi)).0"
      return m.string
    }
  }

  test(version) {
    if (version == null || version == "") return false
    if (version is String) {
      version = SemVerText_.attempt { SemVer.new(version, _loose) }
      if (version == null) return false
    } else if (!(version is SemVer)) {
      return false
    }
    for (list in _set) {
      if (SemVerRange.testList_(list, version)) return true
    }
    return false
  }

  static testList_(list, version) {
    for (c in list) {
      if (!c.test(version)) return false
    }
    if (version.prerelease.count > 0) {
      for (c in list) {
        if (!c.any && c.semver.prerelease.count > 0) {
          var a = c.semver
          if (a.major == version.major && a.minor == version.minor && a.patch == version.patch) return true
        }
      }
      return false
    }
    return true
  }

  union(other) { union(other, _loose) }
  union(other, loose) {
    other = SemVerRange.new(other, loose)
    if (_isEmpty) return other
    if (other.isEmpty) return this
    return SemVerRange.new("%(this) || %(other)", loose)
  }

  intersects(range) { intersects(range, DefaultLoose) }
  intersects(range, loose) {
    if (_isEmpty) return false
    if (isAny) return true
    if (range == null) return false
    if (!(range is SemVerRange)) Fiber.abort("a SemVerRange is required")
    if (range.isEmpty) return false
    if (range.isAny) return true
    return _set.any {|mine|
      return mine.all {|c|
        return range.set.any {|theirs| theirs.all {|o| c.intersects(o, loose) } }
      }
    }
  }

  intersection(other) { intersection(other, _loose) }
  intersection(other, loose) {
    if (other == null) return RANGE_EMPTY
    other = SemVerRange.new(other, loose)
    if (other.isEmpty || _isEmpty) return RANGE_EMPTY
    if (!intersects(other, loose)) return RANGE_EMPTY
    var found = []
    for (mine in SemVerSubset.intervals(this)) {
      for (theirs in SemVerSubset.intervals(other)) {
        var i = mine.intersect(theirs)
        if (i != null) found.add(i)
      }
    }
    return SemVerSubset.rangeOf(SemVerSubset.merge(found))
  }

  inverted() {
    if (_isEmpty) return RANGE_ANY
    if (isAny) return RANGE_EMPTY
    var merged = SemVerSubset.merge(SemVerSubset.intervals(this))
    var gaps = []
    var left = SemVerSubsetInterval.NEG_INF
    var leftClosure = SemVerSubsetInterval.OPEN
    for (i in merged) {
      if (i.leftValue != SemVerSubsetInterval.NEG_INF) {
        gaps.add(SemVerSubsetInterval.new(leftClosure, left, i.leftValue, 1 - i.left))
      }
      left = i.rightValue
      leftClosure = 1 - i.right
    }
    if (left != SemVerSubsetInterval.POS_INF) {
      gaps.add(SemVerSubsetInterval.new(leftClosure, left, SemVerSubsetInterval.POS_INF, SemVerSubsetInterval.OPEN))
    }
    return SemVerSubset.rangeOf(gaps)
  }

  static subset(needle, haystack) { subset(needle, haystack, DefaultLoose) }
  static subset(needle, haystack, loose) { SemVerSubset.subset(needle, haystack, loose) }

  subset_contains(other) { subset_contains(other, _loose) }
  subset_contains(other, loose) { SemVerSubset.subset(other, this, loose) }
  subset_of(other) { subset_of(other, _loose) }
  subset_of(other, loose) { SemVerSubset.subset(this, other, loose) }
}

// A stretch of versions between two ends, each open or closed. An end is a
// `Comparator` (its version is the end) or one of the markers NEG_INF and
// POS_INF, which lie below and above every version.
class SemVerSubsetInterval {
  static OPEN { OPEN }
  static CLOSE { CLOSE }
  static NEG_INF { NEG_INF }
  static POS_INF { POS_INF }

  left { _left }
  right { _right }
  leftValue { _leftValue }
  rightValue { _rightValue }

  construct new(left, leftValue, rightValue, right) {
    _left = left
    _leftValue = leftValue
    _rightValue = rightValue
    _right = right
  }

  toString { "left:%(_left) leftValue:%(_leftValue) rightValue:%(_rightValue) right:%(_right)" }

  // -1, 0 or 1 for two ends, markers included.
  static compareEnds(a, b) {
    var ra = a is String ? (a == NEG_INF ? -1 : 1) : 0
    var rb = b is String ? (b == NEG_INF ? -1 : 1) : 0
    if (ra != rb) return ra < rb ? -1 : 1
    if (ra != 0) return 0
    var c = a.semver.compare(b.semver)
    return c < 0 ? -1 : (c > 0 ? 1 : 0)
  }

  // Whether no version lies inside.
  isEmpty {
    var c = SemVerSubsetInterval.compareEnds(_leftValue, _rightValue)
    if (c > 0) return true
    return c == 0 && (_left == SemVerSubsetInterval.OPEN || _right == SemVerSubsetInterval.OPEN)
  }

  // The versions inside both, or null when there are none.
  intersect(other) {
    var left = _left
    var leftValue = _leftValue
    var c = SemVerSubsetInterval.compareEnds(other.leftValue, _leftValue)
    if (c > 0) {
      left = other.left
      leftValue = other.leftValue
    } else if (c == 0 && other.left == SemVerSubsetInterval.OPEN) {
      left = SemVerSubsetInterval.OPEN
    }
    var right = _right
    var rightValue = _rightValue
    c = SemVerSubsetInterval.compareEnds(other.rightValue, _rightValue)
    if (c < 0) {
      right = other.right
      rightValue = other.rightValue
    } else if (c == 0 && other.right == SemVerSubsetInterval.OPEN) {
      right = SemVerSubsetInterval.OPEN
    }
    var i = SemVerSubsetInterval.new(left, leftValue, rightValue, right)
    return i.isEmpty ? null : i
  }

  // Whether every version inside this one lies inside the other.
  within(other) {
    if (isEmpty) return true
    var c = SemVerSubsetInterval.compareEnds(_leftValue, other.leftValue)
    if (c < 0) return false
    if (c == 0 && _left == SemVerSubsetInterval.CLOSE && other.left == SemVerSubsetInterval.OPEN) return false
    c = SemVerSubsetInterval.compareEnds(_rightValue, other.rightValue)
    if (c > 0) return false
    if (c == 0 && _right == SemVerSubsetInterval.CLOSE && other.right == SemVerSubsetInterval.OPEN) return false
    return true
  }

  // The comparator text of this stretch ("*" for everything).
  text {
    var lower = ""
    var upper = ""
    if (_leftValue is Comparator) lower = (_left == SemVerSubsetInterval.CLOSE ? ">=" : ">") + _leftValue.semver.version
    if (_rightValue is Comparator) upper = (_right == SemVerSubsetInterval.CLOSE ? "<=" : "<") + _rightValue.semver.version
    if (lower == "" && upper == "") return "*"
    if (lower == "") return upper
    if (upper == "") return lower
    if (_left == SemVerSubsetInterval.CLOSE && _right == SemVerSubsetInterval.CLOSE &&
        _leftValue.semver.version == _rightValue.semver.version) {
      return _leftValue.semver.version
    }
    return lower + " " + upper
  }
}

// Intervals of ranges, and the subset test built on them.
class SemVerSubset {
  // The interval of one comparator list: every comparator narrows it.
  static gen_interval(comparators) {
    var i = SemVerSubsetInterval.new(SemVerSubsetInterval.OPEN, SemVerSubsetInterval.NEG_INF,
                                     SemVerSubsetInterval.POS_INF, SemVerSubsetInterval.OPEN)
    for (c in comparators) {
      var one = null
      var op = c.operator
      if (c.any) {
        continue
      } else if (op == "") {
        one = SemVerSubsetInterval.new(SemVerSubsetInterval.CLOSE, c, c, SemVerSubsetInterval.CLOSE)
      } else if (op == ">" || op == ">=") {
        var closure = op == ">=" ? SemVerSubsetInterval.CLOSE : SemVerSubsetInterval.OPEN
        one = SemVerSubsetInterval.new(closure, c, SemVerSubsetInterval.POS_INF, SemVerSubsetInterval.OPEN)
      } else {
        var closure = op == "<=" ? SemVerSubsetInterval.CLOSE : SemVerSubsetInterval.OPEN
        one = SemVerSubsetInterval.new(SemVerSubsetInterval.OPEN, SemVerSubsetInterval.NEG_INF, c, closure)
      }
      i = i.intersect(one)
      if (i == null) return null
    }
    return i
  }

  // The non-empty intervals of a range's lists.
  static intervals(range) {
    var out = []
    for (list in range.set) {
      var i = gen_interval(list)
      if (i != null) out.add(i)
    }
    return out
  }

  // Intervals sorted by their left ends, overlapping or touching ones joined.
  static merge(list) {
    var sorted = list.toList
    SemVer.sortBy_(sorted) {|a, b|
      var c = SemVerSubsetInterval.compareEnds(a.leftValue, b.leftValue)
      if (c != 0) return c
      return b.left - a.left
    }
    var out = []
    for (i in sorted) {
      if (out.count == 0) {
        out.add(i)
      } else {
        var last = out[-1]
        var c = SemVerSubsetInterval.compareEnds(i.leftValue, last.rightValue)
        var touches = c < 0 || (c == 0 && (i.left == SemVerSubsetInterval.CLOSE || last.right == SemVerSubsetInterval.CLOSE))
        if (!touches) {
          out.add(i)
        } else {
          var r = SemVerSubsetInterval.compareEnds(i.rightValue, last.rightValue)
          var right = last.right
          var rightValue = last.rightValue
          if (r > 0) {
            right = i.right
            rightValue = i.rightValue
          } else if (r == 0 && i.right == SemVerSubsetInterval.CLOSE) {
            right = SemVerSubsetInterval.CLOSE
          }
          out[-1] = SemVerSubsetInterval.new(last.left, last.leftValue, rightValue, right)
        }
      }
    }
    return out
  }

  // A strict range made of intervals; the empty range when there are none.
  static rangeOf(intervals) {
    if (intervals.count == 0) return RANGE_EMPTY
    return SemVerRange.new(intervals.map {|i| i.text }.join(" || "))
  }

  // Whether the needle interval lies inside the haystack interval.
  static isSubset(needle, haystack) { needle.within(haystack) }

  // Whether every version of the needle lies in the haystack.
  static subset(needle, haystack, loose) {
    needle = SemVerRange.new(needle, loose)
    haystack = SemVerRange.new(haystack, loose)
    if (haystack.isAny) return true
    if (needle.isAny) return false
    var hay = merge(intervals(haystack))
    for (i in intervals(needle)) {
      if (!hay.any {|h| isSubset(i, h) }) return false
    }
    return true
  }
}

// Builds pattern `index` from `text`, and compiles it with `flags`.
var SemVerPattern_ = Fn.new {|index, text, flags|
  SRC[index] = text
  RE[index] = EcmaPattern.compile(text, flags)
}

var gim = Regex.gim
var g = Regex.g

SemVerPattern_.call(NUMERICIDENTIFIER, "0|[1-9]\\d*", gim)
SemVerPattern_.call(NUMERICIDENTIFIERLOOSE, "[0-9]+", gim)
SemVerPattern_.call(NONNUMERICIDENTIFIER, "\\d*[a-zA-Z-][a-zA-Z0-9-]*", gim)
SemVerPattern_.call(MAINVERSION,
    "(%(SRC[NUMERICIDENTIFIER]))\\.(%(SRC[NUMERICIDENTIFIER]))\\.(%(SRC[NUMERICIDENTIFIER]))", gim)
SemVerPattern_.call(MAINVERSIONLOOSE,
    "(%(SRC[NUMERICIDENTIFIERLOOSE]))\\.(%(SRC[NUMERICIDENTIFIERLOOSE]))\\.(%(SRC[NUMERICIDENTIFIERLOOSE]))", gim)
SemVerPattern_.call(PRERELEASEIDENTIFIER, "(?:%(SRC[NUMERICIDENTIFIER])|%(SRC[NONNUMERICIDENTIFIER]))", gim)
SemVerPattern_.call(PRERELEASEIDENTIFIERLOOSE, "(?:%(SRC[NUMERICIDENTIFIERLOOSE])|%(SRC[NONNUMERICIDENTIFIER]))", gim)
SemVerPattern_.call(PRERELEASE,
    "(?:-(%(SRC[PRERELEASEIDENTIFIER])(?:\\.%(SRC[PRERELEASEIDENTIFIER]))*))", gim)
SemVerPattern_.call(PRERELEASELOOSE,
    "(?:-?(%(SRC[PRERELEASEIDENTIFIERLOOSE])(?:\\.%(SRC[PRERELEASEIDENTIFIERLOOSE]))*))", gim)
SemVerPattern_.call(BUILDIDENTIFIER, "[0-9A-Za-z-]+", gim)
SemVerPattern_.call(BUILD, "(?:\\+(%(SRC[BUILDIDENTIFIER])(?:\\.%(SRC[BUILDIDENTIFIER]))*))", gim)
FULLPLAIN = "v?%(SRC[MAINVERSION])%(SRC[PRERELEASE])?%(SRC[BUILD])?"
SemVerPattern_.call(FULL, "^%(FULLPLAIN)$", gim)
LOOSEPLAIN = "[v=\\s]*%(SRC[MAINVERSIONLOOSE])%(SRC[PRERELEASELOOSE])?%(SRC[BUILD])?"
SemVerPattern_.call(LOOSE, "^%(LOOSEPLAIN)$", gim)
SemVerPattern_.call(GTLT, "((?:<|>)?=?)", gim)
SemVerPattern_.call(XRANGEIDENTIFIERLOOSE, "%(SRC[NUMERICIDENTIFIERLOOSE])|x|X|\\*", gim)
SemVerPattern_.call(XRANGEIDENTIFIER, "%(SRC[NUMERICIDENTIFIER])|x|X|\\*", gim)
SemVerPattern_.call(XRANGEPLAIN,
    "[v=\\s]*(%(SRC[XRANGEIDENTIFIER]))(?:\\.(%(SRC[XRANGEIDENTIFIER]))(?:\\.(%(SRC[XRANGEIDENTIFIER]))" +
    "(?:%(SRC[PRERELEASE]))?%(SRC[BUILD])?)?)?", gim)
SemVerPattern_.call(XRANGEPLAINLOOSE,
    "[v=\\s]*(%(SRC[XRANGEIDENTIFIERLOOSE]))(?:\\.(%(SRC[XRANGEIDENTIFIERLOOSE]))(?:\\.(%(SRC[XRANGEIDENTIFIERLOOSE]))" +
    "(?:%(SRC[PRERELEASELOOSE]))?%(SRC[BUILD])?)?)?", gim)
SemVerPattern_.call(XRANGE, "^%(SRC[GTLT])\\s*%(SRC[XRANGEPLAIN])$", gim)
SemVerPattern_.call(XRANGELOOSE, "^%(SRC[GTLT])\\s*%(SRC[XRANGEPLAINLOOSE])$", gim)
SemVerPattern_.call(LONETILDE, "(?:~>?)", gim)
SemVerPattern_.call(TILDETRIM, "(\\s*)%(SRC[LONETILDE])\\s+", g)
SemVerPattern_.call(TILDE, "^%(SRC[LONETILDE])%(SRC[XRANGEPLAIN])$", gim)
SemVerPattern_.call(TILDELOOSE, "^%(SRC[LONETILDE])%(SRC[XRANGEPLAINLOOSE])$", gim)
SemVerPattern_.call(LONECARET, "(?:\\^)", gim)
SemVerPattern_.call(CARETTRIM, "(\\s*)%(SRC[LONECARET])\\s+", g)
SemVerPattern_.call(CARET, "^%(SRC[LONECARET])%(SRC[XRANGEPLAIN])$", gim)
SemVerPattern_.call(CARETLOOSE, "^%(SRC[LONECARET])%(SRC[XRANGEPLAINLOOSE])$", gim)
SemVerPattern_.call(COMPARATORLOOSE, "^%(SRC[GTLT])\\s*(%(LOOSEPLAIN))$|^$", gim)
SemVerPattern_.call(COMPARATOR, "^%(SRC[GTLT])\\s*(%(FULLPLAIN))$|^$", gim)
SemVerPattern_.call(COMPARATORTRIM, "(\\s*)%(SRC[GTLT])\\s*(%(LOOSEPLAIN)|%(SRC[XRANGEPLAIN]))", g)
SemVerPattern_.call(HYPHENRANGE, "^\\s*(%(SRC[XRANGEPLAIN]))\\s+-\\s+(%(SRC[XRANGEPLAIN]))\\s*$", gim)
SemVerPattern_.call(HYPHENRANGELOOSE, "^\\s*(%(SRC[XRANGEPLAINLOOSE]))\\s+-\\s+(%(SRC[XRANGEPLAINLOOSE]))\\s*$", gim)
SemVerPattern_.call(STAR, "(<|>)?=?\\s*\\*", gim)

var NUMERIC = EcmaPattern.compile("^[0-9]+$", g)
var SPACES = EcmaPattern.compile("\\s+", g)
var EXTRA = EcmaPattern.compile("^[=v]+", g)

var RANGE_ANY = SemVerRange.new("*")
var RANGE_EMPTY = SemVerRange.new(null)
