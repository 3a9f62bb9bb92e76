// A hidden window of SDL's offscreen driver with an OpenGL 4.3 core context
// (no swap interval) and the engine's OpenGL device on it, for the
// benchmarks that draw a frame on OpenGL. Closing it destroys the context and
// the window; the device is the caller's to shut down and delete first.
#pragma once

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <cstdlib>

#include "render/vexa.render.backend.gl.h"

namespace vexa::bench {

struct GLWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;
  GLuint vao = 0;

  // The device on a new window of w x h, or null.
  vexa::render::BackendGL* open(const char* title, int w, int h) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    window = SDL_CreateWindow(title, 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window) return nullptr;
    context = SDL_GL_CreateContext(window);
    if (!context) return nullptr;
    SDL_GL_MakeCurrent(window, context);
    SDL_GL_SetSwapInterval(0);
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    auto* gl = new vexa::render::BackendGL();
    int dw = 0, dh = 0;
    SDL_GL_GetDrawableSize(window, &dw, &dh);
    gl->get_drawable_size()->width = dw;
    gl->get_drawable_size()->height = dh;
    return gl;
  }

  void close() {
    if (context) {
      glDeleteVertexArrays(1, &vao);
      SDL_GL_DeleteContext(context);
    }
    if (window) SDL_DestroyWindow(window);
    if (window || context) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    window = nullptr;
    context = nullptr;
  }
};

}  // namespace vexa::bench
