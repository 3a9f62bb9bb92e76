// OpenGL render passes: the begin and end handlers and the framebuffer cache
// they share. A pass draws into the window or into images; for images one GL
// framebuffer is kept per distinct set of attachments, its images attached at
// every begin and detached at every end. Begin also sets the viewport and
// scissor from the pass and performs its clears. The automatic depth
// renderbuffer of a multisample pass takes the colour image's sample count,
// so the framebuffer stays complete on drivers with fewer samples.

#include <cmath>
#include <cstring>
#include <string>

#include "render/vexa.render.gl.internal.h"
#include "vexa.log.h"
#include "vexa.names.h"

namespace vexa::render {

namespace {

// Handle value that stands for the window, but only in colour slot 0; in other slots the same
// number is checked and looked up like an ordinary image handle.
constexpr u32 kScreen = 1;

// The image of an attachment; a handle that is no longer live reads as no
// image (the begin handler skips such a pass before anything is attached).
GLImage& image_of(BackendGL& d, u32 handle) {
  // Callers always get a record, so they test its texture for 0 instead of testing a pointer.
  return d.images.get(handle != 0 && d.images.valid(handle) ? handle : 0);
}

// True when every image the pass attaches is live (the window counts as live).
bool attachments_live(BackendGL& d, const PassDescription& pass) {
  for (u32 k = 0; k < 4; ++k) {
    const u32 image = pass.color[k].image;
    if (image != 0 && !(k == 0 && image == kScreen) && !d.images.valid(image)) return false;
  }
  for (const u32 image : {pass.depth.image, pass.stencil.image})
    if (image != 0 && !d.images.valid(image)) return false;
  return true;
}

// The cached value packs the framebuffer name in the low 32 bits and its own depth renderbuffer in
// the high 32. A half that is 0 is skipped, so the 0 that a failed cache lookup returns can be
// passed in directly.
void delete_framebuffer(BackendGL& d, u64 cached) {
  GLuint fbo = (GLuint)(cached & 0xFFFFFFFFu), rbo = (GLuint)(cached >> 32);
  if (fbo) {
    // GL drops the binding of a deleted framebuffer and may hand the same name out again. Without
    // this reset, bind_framebuffer would take a new framebuffer with the old name for already
    // bound and skip the bind.
    if (d.cache.bound_framebuffer == fbo) d.cache.bound_framebuffer = 0xFFFFFFFFu;
    glDeleteFramebuffers(1, &fbo);
  }
  if (rbo) {
    if (d.cache.bound_renderbuffer == rbo) d.cache.bound_renderbuffer = 0xFFFFFFFFu;
    glDeleteRenderbuffers(1, &rbo);
  }
}

// Records which textures the framebuffer cached under `hash` attaches.
void note_framebuffer_use(BackendGL& d, u64 hash, const FramebufferKey& key) {
  GLFramebufferUse use;
  use.hash = hash;
  // Words 0 to 3 of the key are the colour textures, 16 the depth texture and 20 the stencil
  // texture; an unused slot records 0.
  for (u32 k = 0; k < 4; ++k) use.textures[k] = key.words[k];
  use.textures[4] = key.words[16];
  use.textures[5] = key.words[20];
  // Each hash keeps a single record: a framebuffer rebuilt under the same hash overwrites its old
  // entry, so gl_drop_framebuffers_of meets it once.
  for (GLFramebufferUse& u : d.framebuffer_uses)
    if (u.hash == hash) {
      u = use;
      return;
    }
  vx::array::push_back(d.framebuffer_uses, use);
}

GLenum attach_target(u32 type) {
  // Type 0 means no image, yet detaching an empty slot still needs a valid texture target, so it
  // gets the plain 2D one.
  return type == 0 ? GL_TEXTURE_2D : gl_image_target((ImageType)type);
}

// Binds only what differs from the cached names. A caller that wants to leave one of the two
// bindings alone passes its cached value back in.
void bind_framebuffer(BackendGL& d, u32 fbo, u32 rbo) {
  if (fbo != d.cache.bound_framebuffer) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    d.cache.bound_framebuffer = fbo;
  }
  if (rbo != d.cache.bound_renderbuffer) {
    glBindRenderbuffer(GL_RENDERBUFFER, rbo);
    d.cache.bound_renderbuffer = rbo;
  }
}

// Attaches (or, with texture 0, detaches) one texture by the rules of its image type.
void attach(GLenum attachment, u32 texture, u32 layer, u32 level, u32 type, bool cube) {
  const GLint lvl = texture ? (GLint)level : 0;
  // For a cube the layer is the face, counted from positive X in GL's order, so it must be 0 to 5;
  // layer 3, for example, selects negative Y.
  if (cube) {
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer, texture, lvl);
  } else if (type == 2 || type == 4) {
    // Types 2 and 4 attach a single layer of the image. The branch below ignores the layer, though
    // it is still part of the key.
    glFramebufferTextureLayer(GL_FRAMEBUFFER, attachment, texture, lvl, (GLint)layer);
  } else {
    glFramebufferTexture2D(GL_FRAMEBUFFER, attachment, attach_target(type), texture, lvl);
  }
}

// Returns null for a status it has no text for; check_status then logs the number instead.
const char* status_message(GLenum status) {
  switch (status) {
    case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
      return "vexa / render / backend / error / gl / Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_ATTACHMENT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
      return "vexa / render / backend / error / gl / Incomplete framebuffer: "
             "FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT\n";
    case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER: return "Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER\n";
    case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
      return "vexa / render / backend / error / gl / Incomplete framebuffer: FRAMEBUFFER_INCOMPLETE_READ_BUFFER\n";
    case GL_FRAMEBUFFER_UNSUPPORTED:
      return "vexa / render / backend / error / gl / Incomplete framebuffer: FRAMEBUFFER_UNSUPPORTED\n";
    default: return nullptr;
  }
}

// Examines whichever framebuffer is bound, so it must run after the attachments are made. A
// failure is only logged and the pass goes on.
void check_status() {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE) return;
  if (const char* message = status_message(status)) vexa::log::error("{}", message);
  else vexa::log::error("vexa / render / backend / error / gl / Incomplete framebuffer: unknown status: {}\n", status);
}

void name_text(ID32 id, std::string& out) {
  const char* t = vexa::names::get(id);
  out = t ? t : "unknown";
}

}  // namespace

bool gl_framebuffer_key(BackendGL& d, const PassDescription& pass, FramebufferKey& key) {
  // The words are laid out as colour textures 0 to 3, layers 4 to 7, levels 8 to 11 and types 12
  // to 15, then texture, layer, level and type for depth at 16 to 19 and for stencil at 20 to 23.
  key = FramebufferKey{};
  bool redefined = false;
  for (u32 k = 0; k < 4; ++k) {
    const ColorAttachment& c = pass.color[k];
    GLImage& image = image_of(d, c.image);
    key.words[k] = image.texture;
    key.words[4 + k] = c.layer;
    key.words[8 + k] = c.level;
    key.words[12 + k] = (u32)image.desc.type;
    // An empty slot maps to GL_NONE, so shader outputs for it are discarded while the later
    // outputs keep their own slot numbers.
    key.draw_buffers[k] = image.texture ? GL_COLOR_ATTACHMENT0 + k : GL_NONE;
    key.cube[k] = image.desc.type == ImageType::imageCube;
    key.multisample[k] = image.desc.type == ImageType::image2DMultisample;
    // The flag is consumed here, so the call that reads it is the one that must act on the result;
    // a second call for the same pass returns false.
    if (image.texture != 0 && image.redefined) {
      redefined = true;
      image.redefined = 0;
    }
  }
  key.samples = image_of(d, pass.color[0].image).desc.samples;
  const GLImage& depth = image_of(d, pass.depth.image);
  key.words[16] = depth.texture, key.words[17] = pass.depth.layer, key.words[18] = pass.depth.level;
  key.words[19] = (u32)depth.desc.type;
  const GLImage& stencil = image_of(d, pass.stencil.image);
  key.words[20] = stencil.texture, key.words[21] = pass.stencil.layer, key.words[22] = pass.stencil.level;
  key.words[23] = (u32)stencil.desc.type;
  return redefined;
}

// Only the words are hashed. The draw buffers and the cube and multisample flags follow from the
// textures and types already in them.
u64 gl_framebuffer_hash(const FramebufferKey& key) { return gl_fnv64(key.words, sizeof key.words); }

void gl_drop_framebuffers_of(BackendGL& d, u32 texture) {
  // Unused slots are recorded as 0, so a search for texture 0 would match nearly every
  // framebuffer.
  if (texture == 0) return;
  for (u32 i = 0; i < d.framebuffer_uses.size;) {
    const GLFramebufferUse& use = d.framebuffer_uses[i];
    bool attached = false;
    for (u32 t : use.textures) attached = attached || t == texture;
    if (!attached) {
      ++i;
      continue;
    }
    // The GL names are read from the cache entry, so they must be deleted before the entry is
    // removed.
    delete_framebuffer(d, vx::hash::get(d.framebuffers, use.hash, 0ull));
    vx::hash::remove(d.framebuffers, use.hash);
    // The last record fills the gap and i stays put, so the moved record is examined next. With
    // records A, B, C and A dropped, the array becomes C, B and the loop looks at C.
    d.framebuffer_uses[i] = d.framebuffer_uses[d.framebuffer_uses.size - 1];
    d.framebuffer_uses.size -= 1;
  }
}

void gl_cmd_begin_render_pass(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  std::memcpy(&d.current_pass, payload, sizeof(PassDescription));
  const PassDescription& pass = d.current_pass;
  const bool screen = pass.color[0].image == kScreen;
  // A pass recorded before one of its images was destroyed draws nothing.
  d.pass_drawable = attachments_live(d, pass);
  // Returning here leaves the bindings, viewport and scissor as they were and performs no clears;
  // the end handler later sees the flag and skips the detach.
  if (!d.pass_drawable) {
    std::string pass_name;
    name_text(pass.name, pass_name);
    vexa::log::error("vexa / render / backend / error / gl / pass `{}` attaches an image that was destroyed; "
                     "its drawing is skipped\n", pass_name);
    return;
  }
  FramebufferKey key;
  if (screen) {
    d.cache.target_size = d.drawable_size;
    glDrawBuffer(GL_BACK);
    bind_framebuffer(d, d.default_framebuffer, d.default_renderbuffer);
  } else {
    const GLImage& color = image_of(d, pass.color[0].image);
    const GLImage& depth = image_of(d, pass.depth.image);
    if (vexa::log::enabled(vexa::log::Level::trace)) {
      std::string pass_name, color_name, depth_name;
      name_text(pass.name, pass_name);
      name_text(color.desc.id, color_name);
      name_text(depth.desc.id, depth_name);
      vexa::log::trace("check fbo pass `{}` -- color image `{}`({}) / depth image `{}`({})\n", pass_name, color_name,
                       color.desc.id, depth_name, depth.desc.id);
    }
    // A pass without an image in colour slot 0 takes its size from the depth image.
    const ImageDesc& sized = color.desc.type != ImageType::none ? color.desc : depth.desc;
    // Each mip level halves the size: a 1024x512 image at level 2 has scale 0.25 and a 256x128
    // target. Fractions are cut off, so a width of 5 at level 1 gives 2.
    const f32 scale = std::pow(0.5f, (f32)pass.color[0].level);
    d.cache.target_size = {(i32)((f32)sized.width * scale), (i32)((f32)sized.height * scale)};

    const bool redefined = gl_framebuffer_key(d, pass, key);
    const u64 hash = gl_framebuffer_hash(key);
    u64 cached = vx::hash::get(d.framebuffers, hash, 0ull);
    u32 fbo = (u32)(cached & 0xFFFFFFFFu), rbo = (u32)(cached >> 32);
    bool built = false;
    // A framebuffer is built when the key is new or when an attached image was redefined. In the
    // second case the old framebuffer and its renderbuffer go first, because the new pair takes
    // over their cache entry.
    if (redefined || fbo == 0) {
      delete_framebuffer(d, cached);
      fbo = rbo = 0;
      glGenFramebuffers(1, &fbo);
      bind_framebuffer(d, fbo, d.cache.bound_renderbuffer);
      // Without a depth image the framebuffer gets a depth renderbuffer of its own, the size of
      // the target. It has to be bound first, because the storage calls act on the bound
      // renderbuffer.
      if (key.words[16] == 0) {
        glGenRenderbuffers(1, &rbo);
        bind_framebuffer(d, fbo, rbo);
        if (key.multisample[0])
          glRenderbufferStorageMultisample(GL_RENDERBUFFER, key.samples, GL_DEPTH_COMPONENT24, d.cache.target_size.width,
                                           d.cache.target_size.height);
        else
          glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, d.cache.target_size.width,
                                d.cache.target_size.height);
      }
      // Framebuffer 7 with renderbuffer 3 is stored as 0x0000000300000007; delete_framebuffer and
      // the end handler unpack it the same way.
      vx::hash::set(d.framebuffers, hash, (u64)fbo | ((u64)rbo << 32));
      note_framebuffer_use(d, hash, key);
      built = true;
    }
    // Needed when the framebuffer came from the cache; after a build the framebuffer is already
    // bound and that call is skipped.
    bind_framebuffer(d, fbo, rbo);
    // The end handler detached the images, so they are attached again even to a cached
    // framebuffer. Slots with texture 0 are detached by the same call.
    for (u32 k = 0; k < 4; ++k)
      attach(GL_COLOR_ATTACHMENT0 + k, key.words[k], key.words[4 + k], key.words[8 + k], key.words[12 + k],
             key.cube[k]);
    if (rbo && key.words[16] == 0)
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, rbo);
    else
      attach(GL_DEPTH_ATTACHMENT, key.words[16], key.words[17], key.words[18], key.words[19], key.cube[0]);
    if (key.words[20] != 0)
      attach(GL_STENCIL_ATTACHMENT, key.words[20], key.words[21], key.words[22], key.words[23], key.cube[0]);
    // Checked once per build, and only now that the attachments are in place.
    if (built) check_status();
    // The draw buffer list belongs to the bound framebuffer, so it is set after the bind.
    glDrawBuffers(4, key.draw_buffers);
  }

  // Viewport and scissor from the pass's fractions; y counts from the top.
  const i32 W = d.cache.target_size.width, H = d.cache.target_size.height;
  const i32 x = (i32)(pass.viewport[0] * (f32)W);
  const i32 w = (i32)(pass.viewport[2] * (f32)W);
  const i32 h = (i32)(pass.viewport[3] * (f32)H);
  // GL counts y from the bottom, so the rectangle is flipped. With H 600, a top of 0.25 and a
  // height of 0.25, h is 150 and y is 600 - (150 + 150) = 300.
  const i32 y = H - ((i32)(pass.viewport[1] * (f32)H) + h);
  const i32 rect[4] = {x, y, w, h};
  if (std::memcmp(rect, d.cache.viewport_rect, sizeof rect) != 0) {
    std::memcpy(d.cache.viewport_rect, rect, sizeof rect);
    glViewport(x, y, w, h);
  }
  // This has to come before the clears: while the scissor test is on, glClear touches only the
  // scissor rectangle.
  if (std::memcmp(rect, d.cache.scissor_rect, sizeof rect) != 0) {
    std::memcpy(d.cache.scissor_rect, rect, sizeof rect);
    glScissor(x, y, w, h);
  }

  // Clears: attachment 0 with depth and stencil together, then 1 to 3 one by one.
  GLbitfield mask = 0;
  if (pass.color[0].load_action == 2) {
    const f32* c = pass.color[0].clear;
    glClearColor(c[0], c[1], c[2], c[3]);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (pass.depth.load_action == 2) {
    glClearDepth(pass.depth.clear);
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (pass.stencil.load_action == 2) {
    glClearStencil((GLint)pass.stencil.clear);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  if (mask) glClear(mask);
  bool cleared_more = false;
  for (u32 k = 1; k < 4; ++k) {
    if (pass.color[k].load_action != 2) continue;
    const GLenum buffer = GL_COLOR_ATTACHMENT0 + k;
    // A colour clear writes to every enabled draw buffer, so the list is narrowed to this one
    // attachment before it is cleared with its own colour.
    glDrawBuffers(1, &buffer);
    const f32* c = pass.color[k].clear;
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    cleared_more = true;
  }
  // Puts the pass's draw buffers back; otherwise its draws would reach only the attachment cleared
  // last.
  if (cleared_more) {
    if (screen) glDrawBuffer(GL_BACK);
    else glDrawBuffers(4, key.draw_buffers);
  }
}

void gl_cmd_end_render_pass(Backend* device, CommandBuffer*, const void* payload) {
  BackendGL& d = gl_device(device);
  PassDescription pass;
  std::memcpy(&pass, payload, sizeof(PassDescription));
  const bool drawn = d.pass_drawable;
  // Set back to true whatever happened, so that a skipped pass does not mark what follows it as
  // not drawable.
  d.pass_drawable = true;
  // Liveness is tested again because an image may have been destroyed since begin; it would then
  // read as texture 0 and the key would no longer match.
  if (drawn && pass.color[0].image != kScreen && attachments_live(d, pass)) {
    FramebufferKey key;
    // The key is rebuilt from this payload, so the payload must describe the same attachments as
    // the one given to begin for the lookup to find its framebuffer.
    gl_framebuffer_key(d, pass, key);
    const u64 cached = vx::hash::get(d.framebuffers, gl_framebuffer_hash(key), 0ull);
    const GLenum attachments[6] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1, GL_COLOR_ATTACHMENT2,
                                   GL_COLOR_ATTACHMENT3, GL_DEPTH_ATTACHMENT,  GL_STENCIL_ATTACHMENT};
    const u32 fbo = (u32)(cached & 0xFFFFFFFFu), rbo = (u32)(cached >> 32);
    // There is no entry when the framebuffer was dropped during the pass, and then nothing is left
    // to detach.
    if (fbo != 0) {
      bind_framebuffer(d, fbo, rbo);
      // Detach every image with the target it was attached by, so no image
      // stays attached to a framebuffer outside its pass.
      for (u32 k = 0; k < 4; ++k)
        if (key.words[k]) attach(attachments[k], 0, key.words[4 + k], 0, key.words[12 + k], key.cube[k]);
      if (key.words[16]) attach(GL_DEPTH_ATTACHMENT, 0, key.words[17], 0, key.words[19], key.cube[0]);
      if (key.words[20]) attach(GL_STENCIL_ATTACHMENT, 0, key.words[21], 0, key.words[23], key.cube[0]);
    }
  }
  // Runs for skipped and window passes too, so the default framebuffer is bound after every pass.
  bind_framebuffer(d, d.default_framebuffer, d.default_renderbuffer);
}

}  // namespace vexa::render
