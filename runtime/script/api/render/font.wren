// vexa: render/font — the images of a compiled font's glyph pages. A font is
// the plain number of its handle (`Assets.get_handle` of the font type, below).
//
//   import "vexa: render/font" for Font
//   import "vexa: assets" for Assets
//
//   var font = Assets.get_handle("vexa: type/font.asset", "fonts/sans")   // a font of parcel.vx's `fonts`
//   var page = Font.get_page_image(font, 0)   // 0 when there is no such page
class Font {
  foreign static get_page_image(font, page)
}
