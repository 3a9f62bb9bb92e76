// vexa: render/font — the images of a compiled font's glyph pages. A font is
// the plain number of its handle (see `Asset.font(id)`).
//
//   import "vexa: render/font" for Font
//   var page = Font.get_page_image(font, 0)   // 0 when there is no such page
class Font {
  foreign static get_page_image(font, page)
}
