// vexa: render — the scripts' renderer interface. Every engine object is a
// number (a tagged handle; 0 means none); scripts destroy what they create.
//
//   import "vexa: render" for Render, Geometry, Material, Image
//
//   import "vexa: bytes" for Floats
//
//   var path = Render.create_path()
//   Render.path_add_render_layer(path, "main", ["default"], [], Render.render_layer("main",
//       Render.sort_by_state, 0, "", Render.pass([Render.color("target", [0, 0, 0, 1], Render.clear)])))
//   var set = Render.create_set()
//   var geometry = Geometry.create(Geometry.triangles, Material.create("vexa: material_basis/solid"), 3)
//   Render.set_add(set, geometry)
//   var projection = Floats.new(16)
//   projection.ortho(0, 640, 960, 0, -1, 1)      // window units, y up
//   var camera = Floats.new(16)
//   camera.transform(0, 0, 0, 0, 0, 0, 1, 1, 1)
//   // every frame, in the renderer script's tick(delta)
//   Render.submit(set, path, "screen", [0, 0, 1, 1], projection, camera)
//
// Description lists are flat: Render.pass, Render.color, Render.depth and
// Render.stencil build them. Names are Strings. Matrices are `Floats` of 16
// column-major floats (module "vexa: bytes").
class Render {
  // Sort modes of a render layer.
  static sort_by_state { 0 }
  static sort_by_depth { 1 }
  static sort_by_z_descending { 2 }
  static sort_by_z_ascending { 3 }
  static sort_none { 4 }
  // Load actions of an attachment.
  static load { 0 }
  static clear { 2 }

  // A colour attachment: target name ("target" is the submission's target,
  // "screen" the window), clear colour [r, g, b, a], load action.
  static color(target, clear_color, load_action) { color(target, clear_color, load_action, 0, 0) }
  static color(target, clear_color, load_action, level, layer) {
    return [target, clear_color[0], clear_color[1], clear_color[2], clear_color[3], load_action, 0, level, layer, 0]
  }
  // No attachment.
  static no_color { color("", [0, 0, 0, 0], 0) }
  static depth(target, clear_value, load_action) { [target, clear_value, load_action, 0, 0, 0, 0] }
  static no_depth { depth("", 1, 0) }
  static stencil(target, clear_value, load_action) { [target, clear_value, load_action, 0, 0, 0, 0] }
  static no_stencil { stencil("", 0, 0) }

  // The 58 elements of a pass description: up to four colour attachments,
  // a depth and a stencil attachment.
  static pass(colors) { pass(colors, no_depth, no_stencil) }
  static pass(colors, depth, stencil) {
    var list = [0, 0, 1, 1]
    for (i in 0...4) list.addAll(i < colors.count ? colors[i] : no_color)
    list.addAll(depth)
    list.addAll(stencil)
    return list
  }

  // The description list of a render layer: label, sort mode, layer material
  // (0: each geometry's own), variant key ("" for none), pass description.
  static render_layer(label, sort, material, variant, pass) {
    var list = [label, sort, material, variant]
    list.addAll(pass)
    return list
  }
  // The description list of a pass layer: the material it draws the screen with.
  static pass_layer(material, pass) {
    var list = [material]
    list.addAll(pass)
    return list
  }

  foreign static create_set()
  foreign static destroy_set(set)
  foreign static valid_set(set)
  foreign static set_add(set, geometry)
  foreign static set_remove(set, geometry)
  // Appends the set's geometry (then its child sets') to `list` and answers it.
  foreign static set_get_geometry(set, list)
  foreign static set_get_count(set)

  foreign static define_resource(name, image)
  foreign static undefine_resource(name)
  foreign static resource_get_image(name)

  foreign static create_path()
  foreign static destroy_path(path)
  foreign static valid_path(path)
  foreign static path_remove(path, layer)
  static path_update(path, layer, sort, pass) {
    var list = [sort]
    list.addAll(pass)
    path_update_(path, layer, list)
  }
  static path_add_render_layer(path, layer, desc) { path_add_render_layer_(path, layer, desc) }
  static path_add_render_layer(path, layer, include, exclude, desc) {
    path_add_render_layers_(path, layer, include, exclude, desc)
  }
  static path_add_pass_layer(path, layer, desc) { path_add_pass_layer_(path, layer, desc) }
  // `bindings`: groups of four (word, type, name, buffer).
  static path_add_compute_layer(path, compute, layer, size, bindings) {
    path_add_compute_layer_(path, compute, layer, size, bindings)
  }
  foreign static path_update_(path, layer, list)
  foreign static path_add_render_layer_(path, layer, desc)
  foreign static path_add_render_layers_(path, layer, include, exclude, desc)
  foreign static path_add_pass_layer_(path, layer, desc)
  foreign static path_add_compute_layer_(path, compute, layer, size, bindings)

  // Draws the set through the path at the next frame (submit) or at once
  // (submit_now). viewport: [x, y, width, height] as fractions of the target.
  static submit(set, path, target, viewport, projection, camera) {
    submit_(set, path, target, viewport, projection, camera)
  }
  static submit_now(set, path, target, viewport, projection, camera) {
    submit_now_(set, path, target, viewport, projection, camera)
  }
  foreign static submit_(set, path, target, viewport, projection, camera)
  foreign static submit_now_(set, path, target, viewport, projection, camera)

  foreign static window_w()
  foreign static window_h()
  foreign static drawable_w()
  foreign static drawable_h()
  foreign static drawable_ratio()
  foreign static window_state()
  foreign static window_focus()
  foreign static window_hide(hidden)

  foreign static dispatch(library, function, x, y, z)
  // [count, name, type, offset, buffer, ..., stride count, strides...]
  static define_vertex_format(name, desc) { define_vertex_format_(name, desc) }
  foreign static define_vertex_format_(name, desc)
  foreign static undefine_vertex_format(name)
  // [wrap r, wrap s, wrap t, min filter, mag filter, mip filter]
  static define_sampler_state(name, desc) { define_sampler_state_(name, desc) }
  foreign static define_sampler_state_(name, desc)
  foreign static undefine_sampler_state(name)
  foreign static define_compute(name, library, function, blocks)
  foreign static undefine_compute(name)

  foreign static create_vertex_buffer(floats, size)
  foreign static vertex_buffer_get_size(buffer)
  foreign static vertex_buffer_get_data(buffer, floats, size, offset)
  foreign static vertex_buffer_replace(buffer, floats, size)
  foreign static vertex_buffer_update(buffer, floats, size, data_offset, offset)
  foreign static destroy_vertex_buffer(buffer)
  foreign static create_index_buffer(bytes, size)
  foreign static index_buffer_get_size(buffer)
  foreign static index_buffer_get_data(buffer, bytes, size, offset)
  foreign static index_buffer_replace(buffer, bytes, size)
  // Note the order: data offset, then size.
  foreign static index_buffer_update(buffer, bytes, data_offset, size, offset)
  foreign static destroy_index_buffer(buffer)

  foreign static create_text(material, size, font, color, set)
  foreign static destroy_text(text)
  foreign static valid_text(text)
  foreign static text_set_text_buffer(text, string)
  // name: "size", "color" or "font".
  foreign static text_set_attr(text, first, count, name, value)
  foreign static text_set_pos(text, x, y, z)
  foreign static text_set_align(text, horizontal, vertical)
  foreign static text_set_bounds(text, x, y, width, height)
  foreign static text_attr_clear(text)
  foreign static text_commit(text)
  foreign static text_get_geometry(text)
  foreign static text_get_extents(text, first, count)
  foreign static text_get_character_bounds(text, index)

  foreign static get_path_vertex_count(points, width, cap, join, closed, miter_limit)
  foreign static get_path_vertices(positions, position_start, position_extra, colors, color_start, color_extra, points, color, width, cap, join, closed, miter_limit)
}

class Geometry {
  static points { 0 }
  static lines { 1 }
  static line_strip { 2 }
  static triangles { 3 }
  static triangle_strip { 4 }

  foreign static create(primitive, material, count)
  foreign static create(primitive, material, count, index_type, index_buffer)
  foreign static destroy(geometry)
  foreign static valid(geometry)
  foreign static set_vertex_buffer(geometry, slot, buffer)
  foreign static get_vertex_buffer(geometry, slot)
  foreign static get_index_buffer(geometry)
  foreign static get_instance_count(geometry)
  foreign static set_instance_count(geometry, count)
  foreign static get_vert_count(geometry)
  foreign static set_vert_count(geometry, count)
  foreign static set_world_matrix(geometry, floats)
  foreign static set_material(geometry, material)
  foreign static get_material(geometry)
  foreign static set_stencil_references(geometry, first, second)
  foreign static set_aabb(geometry, cx, cy, cz, ex, ey, ez)
  foreign static get_aabb(geometry)
  foreign static get_world_obb(geometry)
  // The distance to the box, or null for a miss.
  foreign static obb_intersect_ray(geometry, ox, oy, oz, dx, dy, dz)
  foreign static layer_include_add(geometry, layer)
  foreign static layer_include_remove(geometry, layer)
  foreign static layer_exclude_add(geometry, layer)
  foreign static layer_exclude_remove(geometry, layer)
}

class InputBuffer {
  foreign static create(library, type, input, count)
  foreign static set(buffer, bytes)
}

class Material {
  static define(name, desc) { define_(name, desc) }
  foreign static define_(name, desc)
  foreign static undefine(name)
  foreign static create(basis)
  foreign static destroy(material)
  foreign static valid(material)
  foreign static clone(material)
  // `values`: one element per value (Lists for vectors, Floats for mat4).
  static set_input(material, name, values) { set_input_(material, name, values) }
  foreign static set_input_(material, name, values)
  foreign static has_input(material, name)
  foreign static is_input_array(material, name)
  foreign static get_input_image(material, name)
  foreign static get_source_id(material)
  foreign static set_source_id(material, id)
  foreign static set_stencil_references(material, first, second)
}

class MaterialInputBlock {
  foreign static create(name, type, library, count)
  foreign static get_defined(name)
  foreign static has_input(block, name)
  foreign static is_input_array(block, name)
  static set(block, name, values) { set_(block, name, values) }
  foreign static set_(block, name, values)
  foreign static set_floats(block, field, floats)
  foreign static set_bytes(block, field, bytes)
}

class Atlas {
  foreign static create(size, material)
  foreign static valid(atlas)
  foreign static destroy(atlas)
  foreign static get_size(atlas)
  foreign static get_material(atlas)
  foreign static rect_add(atlas, name, rect, frame, rotated)
  foreign static rect_remove(atlas, name)
  foreign static rect_get_rect(atlas, name)
  foreign static rect_get_frame(atlas, name)
  foreign static rect_get_rotated(atlas, name)
  foreign static rect_exists(atlas, name)
}

class Image {
  // [name, type, pixel format, width, height, depth, levels, layers, samples, flags]
  static create(desc) { create_(desc) }
  foreign static create_(desc)
  foreign static destroy(image)
  foreign static valid(image)
  foreign static generate_mipmaps(image)
  static redefine(image, desc) { redefine_(image, desc) }
  foreign static redefine_(image, desc)
  foreign static update(image, x, y, width, height, level, layer, bytes)
  foreign static get_type(image)
  foreign static get_pixel_format(image)
  foreign static get_depth(image)
  foreign static get_mipmap_levels(image)
  foreign static get_array_length(image)
  foreign static get_sample_count(image)
  foreign static get_width(image)
  foreign static get_height(image)
  foreign static get_bytes(image, bytes)
  foreign static get_resource(name)
}
