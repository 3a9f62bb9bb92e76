// vexa: string — Loc, the localization tables (languages, texts, plural
// forms), and Str, text utilities: markup stripping, fixed-point printing,
// ASCII case conversion and word wrapping.
class Loc {
  foreign static set_primary(language)
  foreign static get_primary()
  foreign static set_language(language)
  foreign static get_language()
  foreign static add_language_(language, plural_forms)
  static add_language(language) { add_language_(language, null) }
  static add_language(language, plural_forms) { add_language_(language, plural_forms) }
  foreign static add(language, space, key, text)
  foreign static add_plural(language, space, key, texts)
  foreign static has(language, space, key)
  foreign static get(language, space, key)
  foreign static get_plural(language, space, key, count)
  foreign static get(space, key)
}

class Str {
  foreign static strip_markup(text)
  foreign static fixed(number, digits)
  foreign static upper(text)
  foreign static lower(text)
  foreign static wrap(text, width)
}
