// vexa: game — script functions in the frame: section lists with an order
// value (before, on, after, or once), the next, tick and end queues, and
// repeating timers. Handles are plain numbers; 0 means nothing was added.
class Frame {
  foreign static end(fn)
  foreign static next(fn)
  foreign static queue(fn)
  foreign static schedule(interval, count, fn)
  foreign static unschedule(handle)
  foreign static once(section, order, fn)
  foreign static off(handle)
  foreign static on(section, order, fn)
  foreign static before(section, order, fn)
  foreign static after(section, order, fn)
}
