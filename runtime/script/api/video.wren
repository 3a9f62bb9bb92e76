// vexa: video — MPEG-1 videos from bytes assets, advanced by tick(_,_) with a
// time step, looping at the end, and drawn through their image.
class Video {
  foreign static create(asset_name)
  foreign static destroy(handle)
  foreign static get_image(handle)
  foreign static tick(handle, seconds)
  foreign static playing(handle)
}
