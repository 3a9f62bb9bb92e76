// 3D bodies: the body record and its Bullet body, creation from the entity's
// world transform, destruction, the body asset (`VOVIDUDE` with `body.*`
// keys), the body operations and the transform copies.

#include <cstdio>
#include <cstring>

#include "assets/vexa.assets.h"
#include "vexa.bytereader.h"
#include "vexa.log.h"
#include "vexa.names.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

namespace {

// CF_CUSTOM_MATERIAL_CALLBACK makes Bullet run its contact-added callback for the body.
// setCollisionFlags replaces the whole mask, so the three sets carry the bit themselves; one
// without it would no longer ask for that callback.
constexpr int kFlagsStatic = btCollisionObject::CF_STATIC_OBJECT | btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
constexpr int kFlagsDynamic = btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;
// No contact response means that contacts with a kinematic body are still found, but the solver
// pushes nothing apart: a dynamic body passes through it, where a static one would stop it.
constexpr int kFlagsKinematic = btCollisionObject::CF_KINEMATIC_OBJECT |
                                btCollisionObject::CF_NO_CONTACT_RESPONSE |
                                btCollisionObject::CF_CUSTOM_MATERIAL_CALLBACK;

// Gives a new body its starting rules: collide with static, overlap with trigger, ignore ghost.
// The record's own channel is not set here; body3D_set_channel does that later.
ChannelRecord* make_channel(vx::Allocator& a, u32 entity) {
  ChannelRecord* c = make_record<ChannelRecord>(a, "create_body");
  c->entity = entity;
  c->rules[0] = {kChannelStatic, kResponseCollide};
  c->rules[1] = {kChannelTrigger, kResponseOverlap};
  c->rules[2] = {kChannelGhost, kResponseIgnore};
  return c;
}

// Factors scale motion per axis, 0 locking it. A false allow_rotation wins over the asset's
// angular factor: (0, 1, 0) still ends as (0, 0, 0).
void apply_factors(btRigidBody* body, const BodySettings& s) {
  body->setLinearFactor(btVector3(s.linear_factor[0], s.linear_factor[1], s.linear_factor[2]));
  if (s.allow_rotation)
    body->setAngularFactor(btVector3(s.angular_factor[0], s.angular_factor[1], s.angular_factor[2]));
  else
    body->setAngularFactor(btVector3(0, 0, 0));
}

// What a log line calls an asset or key: the text the name registry holds for
// its id, the default body asset's own name (which its id is made from
// without being recorded), else the id in hex.
struct NameText {
  const char* name;
  // Room for "0x", eight hex digits and the terminating zero.
  char hex[11];
  // May point into this object's own buffer, so the text lives no longer than the NameText. Using
  // it inside the same log call is fine; keeping the pointer from a temporary is not.
  const char* text() const { return name ? name : hex; }
};
// Tries the registry, then the one known default, then hex: an unregistered id 0x1a2b gives
// "0x00001a2b". The buffer is filled only in that last case, which is the case text() falls back
// to it.
NameText name_text(ID32 id) {
  NameText n{};
  n.name = names::get(id);
  if (!n.name && id == kDefaultBodyAsset) n.name = "vexa: physics/default.body";
  if (!n.name) std::snprintf(n.hex, sizeof n.hex, "0x%08x", id);
  return n;
}

// The value types of the settings item.
constexpr u32 kTypeBool = 1, kTypeNumber = 2, kTypeString = 3, kTypeFloat3 = 5;

// Skips an entry's value by its type; false when the type is unknown or the
// value runs past the end.
bool skip_value(ByteReader& r, u32 type) {
  // The sizes must match what the readers consume: a bool takes 4 bytes, a number one 8-byte f64,
  // a float3 three of them. A wrong size here would make the next value bytes be read as a key.
  switch (type) {
    case kTypeBool: return r.skip(4);
    case kTypeNumber: return r.skip(8);
    case kTypeString: {
      u32 n = 0;
      // String bytes are padded to a multiple of 4: a length of 5 skips (5 + 3) / 4 * 4 = 8. The
      // sum is done in 64 bits so that a length near the u32 limit can't wrap round to a small
      // skip.
      return r.read(n) && r.skip(((u64)n + 3) / 4 * 4);
    }
    case 4: return r.skip(16);
    case kTypeFloat3: return r.skip(24);
    case 6: return r.skip(32);
    // Without a known type the size is unknown too, so the start of the next entry can't be found
    // and the caller has to stop.
    default: return false;
  }
}

}  // namespace

// --- the body asset ----------------------------------------------------------------

namespace detail_phys {

// Shared by the body and collider readers: the magic and the count; false
// (logged) when the item is too short or the magic is wrong.
bool open_settings_item(ByteReader& r, u32& count, const char* kind, ID32 asset) {
  char magic[8];
  // The magic has no terminating zero, hence memcmp over exactly 8 bytes. The count is read only
  // after the magic matches, which leaves the reader at the first entry.
  if (!r.bytes(magic, 8) || std::memcmp(magic, "VOVIDUDE", 8) != 0 || !r.read(count)) {
    report(__FILE__, __LINE__, "strncmp(&settings.bytes[0], \"VOVIDUDE\", 8) == 0",
           kind);
    vexa::log::error("vexa / physics / 3D / {} asset {} is not a settings item\n", kind, name_text(asset).text());
    return false;
  }
  return true;
}

// The result says whether the reader now stands at the next entry, not whether the key was known.
// It also serves known keys stored with the wrong type, so the skip goes by the stored type, not
// the expected one.
bool unknown_key(ByteReader& r, u32 key, u32 type, const char* kind, ID32 asset) {
  vexa::log::error("unknown physics field in {} asset: {} key: {}\n", kind, name_text(asset).text(),
                   name_text(key).text());
  report(__FILE__, __LINE__, "false", "unknown physics field");
  return skip_value(r, type);
}

}  // namespace detail_phys

bool read_body_settings(const u8* bytes, u64 length, ID32 asset, BodySettings& out) {
  // Starts from the defaults, so a key absent from the item keeps its default. A false return does
  // not undo anything: entries read before the failure stay in out.
  out = BodySettings{};
  ByteReader r(bytes, length);
  u32 count = 0;
  if (!detail_phys::open_settings_item(r, count, "body", asset)) return false;
  bool ok = true;
  for (u32 i = 0; i < count; ++i) {
    u32 key = 0, type = 0;
    // An entry is a u32 key, a u32 type and then the value. A truncated entry ends the read at
    // once, since nothing after it can be located.
    if (!r.read(key) || !r.read(type)) return false;
    // The switch sets at most one of these three pointers. The one set gives both the destination
    // and the type the value must have; a key that appears twice simply writes its destination
    // again.
    f32* number = nullptr;
    f32* triple = nullptr;
    bool* flag = nullptr;
    switch (key) {
      case hash32("body.friction"): number = &out.friction; break;
      case hash32("body.friction_rolling"): number = &out.friction_rolling; break;
      case hash32("body.bounciness"): number = &out.bounciness; break;
      case hash32("body.linear_damping"): number = &out.linear_damping; break;
      case hash32("body.angular_damping"): number = &out.angular_damping; break;
      case hash32("body.sleep_threshold_linear"): number = &out.sleep_threshold_linear; break;
      case hash32("body.sleep_threshold_angular"): number = &out.sleep_threshold_angular; break;
      case hash32("body.ccd_threshold"): number = &out.ccd_threshold; break;
      case hash32("body.ccd_radius"): number = &out.ccd_radius; break;
      case hash32("body.linear_factor"): triple = out.linear_factor; break;
      case hash32("body.angular_factor"): triple = out.angular_factor; break;
      case hash32("body.allow_rotation"): flag = &out.allow_rotation; break;
      case hash32("body.allow_sleep"): flag = &out.allow_sleep; break;
      default: break;
    }
    // Stays 0 for a key the switch doesn't know, so unknown and mistyped keys take the same path:
    // logged, skipped, and the loop goes on with the next entry.
    const u32 expected = number ? kTypeNumber : triple ? kTypeFloat3 : flag ? kTypeBool : 0;
    if (!expected || type != expected) {
      ok = false;
      if (!detail_phys::unknown_key(r, key, type, "body", asset)) return false;
      continue;
    }
    if (number) {
      // Numbers are stored as f64 and narrowed to the f32 the settings hold.
      f64 v = 0;
      if (!r.read(v)) return false;
      *number = (f32)v;
    } else if (triple) {
      f64 v[3];
      if (!r.read(v)) return false;
      for (int k = 0; k < 3; ++k) triple[k] = (f32)v[k];
    } else {
      u32 v = 0;
      if (!r.read(v)) return false;
      *flag = v != 0;
    }
  }
  // False here means that the item was read to its end but at least one entry was refused; the
  // others have been applied.
  return ok;
}

BodySettings body_settings_of(ID32 asset) {
  // Callers get usable settings in every case: a missing asset or one without bytes yields the
  // defaults.
  BodySettings s;
  if (!assets::has_physics(asset)) {
    vexa::log::warn("vexa / physics / 3D / warning: missing physics asset: {}\n", name_text(asset).text());
    return s;
  }
  const assets::AssetBytes bytes = assets::get_physics(asset);
  if (!bytes.bytes) {
    report(__FILE__, __LINE__, "settings.bytes", "the body asset has no bytes");
    return s;
  }
  // The result is ignored on purpose of use: a partly readable asset still contributes the values
  // it gave, over defaults for the rest, and the reader has its own log lines for refused keys.
  read_body_settings(bytes.bytes, bytes.length, asset, s);
  return s;
}

// --- records -----------------------------------------------------------------------

Body3D* find_body3D(Physics3D& m, u32 entity, const char* file, unsigned line) {
  // Two separate refusals: no record at all, or a record whose Bullet body is not built. A
  // non-null result therefore guarantees a non-null body, which the operations below rely on.
  Body3D* b = vx::hash::get(m.bodies, entity, nullptr);
  if (!b) {
    report(file, line, "data != nullptr", "This entity doesn't appear to have a Body3D attached?");
    return nullptr;
  }
  if (!b->body) {
    report(file, line, "data->body != nullptr", "somehow the physics body on this entity doesn't exist!?");
    return nullptr;
  }
  return b;
}

// Declares b and body in the calling function and returns from it when there is no body, so it
// belongs once, at the top. As a macro it reports the line of the operation itself. Void functions
// pass an empty fallback, which leaves a plain return.
#define VEXA_BODY3D(m, entity, fallback)                  \
  Body3D* b = find_body3D(m, entity, __FILE__, __LINE__); \
  if (!b) return fallback;                                \
  btRigidBody* body = b->body;                            \
  (void)body

// Needs b.shape, type, mass and asset in place, and no Bullet body yet; rebuild_body3D is for a
// body that already exists.
void build_body3D(Physics3D& m, Body3D& b) {
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b.shape, b.type, b.mass, mass, inertia);
  // An entity without a transform starts at the origin, unrotated. Positions go to Bullet unscaled
  // here, unlike in the 2D module.
  btTransform start = btTransform::getIdentity();
  if (WorldData* data = world_find(m.world); data && data->transforms.has(b.entity)) {
    const Vec3 p = data->transforms.get_pos_world(b.entity);
    const Quat q = data->transforms.get_rotation_world(b.entity);
    start = btTransform(btQuaternion(q.x, q.y, q.z, q.w), btVector3(p.x, p.y, p.z));
    // A single non-finite component discards the whole placement, rotation included, before it can
    // reach the simulation.
    if (!finite(start)) {
      vexa::log::error("vexa / physics / 3D / entity {}: its placement is not finite, the body starts at the origin\n",
                       b.entity);
      start = btTransform::getIdentity();
    }
  }
  const BodySettings s = body_settings_of(b.physics_asset);
  b.motion = new btDefaultMotionState(start);
  btRigidBody::btRigidBodyConstructionInfo info(mass, b.motion, b.shape, inertia);
  info.m_friction = s.friction;
  info.m_rollingFriction = s.friction_rolling;
  info.m_spinningFriction = 0;
  info.m_restitution = s.bounciness;
  info.m_linearDamping = s.linear_damping;
  info.m_angularDamping = s.angular_damping;
  info.m_linearSleepingThreshold = s.sleep_threshold_linear;
  info.m_angularSleepingThreshold = s.sleep_threshold_angular;
  b.body = new btRigidBody(info);
  b.body->setUserIndex((int)b.entity);
  b.body->setWorldTransform(start);
  // Channel records exist only when the module has filters. Bullet merely borrows the pointer; the
  // body record owns it, and free_body3D releases it after the Bullet body.
  if (m.record->filters) {
    b.channel = make_channel(*m.allocator, b.entity);
    b.body->setUserPointer(b.channel);
  }
  b.body->setCcdMotionThreshold(s.ccd_threshold);
  b.body->setCcdSweptSphereRadius(s.ccd_radius);
  apply_factors(b.body, s);
  // A sleeping kinematic body would no longer have its motion state polled by Bullet, so the
  // kinematic branch below forces never-sleep even when the asset allows sleep.
  if (!s.allow_sleep) b.body->setActivationState(kStateNeverSleep);
  if (b.type == kBodyStatic) {
    b.body->setCollisionFlags(kFlagsStatic);
  } else if (b.type == kBodyKinematic) {
    b.body->setCollisionFlags(kFlagsKinematic);
    b.body->setActivationState(kStateNeverSleep);
  } else {
    b.body->setCollisionFlags(kFlagsDynamic);
  }
  // Must come after the flags: on adding, Bullet uses them to choose the default collision group
  // and to decide whether the body receives world gravity.
  physics3D_dynamics(m)->addRigidBody(b.body);
}

// Used after the compound or mass changed. The same Bullet body is kept, with its placement,
// velocities and surface settings; only shape, mass and inertia are renewed. It must already have
// been built.
void rebuild_body3D(Physics3D& m, Body3D& b) {
  btDynamicsWorld* world = m.record->bullet.dynamics;
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b.shape, b.type, b.mass, mass, inertia);
  // Taking the body out and adding it again gives it a fresh broadphase entry, with bounds from
  // the new shape.
  world->removeRigidBody(b.body);
  b.body->setCollisionShape(b.shape);
  b.body->setMassProps(mass, inertia);
  b.body->updateInertiaTensor();
  world->addRigidBody(b.body);
}

namespace {

void free_collider(vx::Allocator& a, ColliderRecord* c) {
  // Shapes go before the mesh data they may refer to, here and for the single shape below, because
  // Bullet shapes don't own their meshes. Absent pointers are null, and deleting null does
  // nothing.
  for (btCollisionShape* s : c->parts) delete s;
  for (btStridingMeshInterface* s : c->part_meshes) delete s;
  vx::array::set_capacity(c->parts, 0);
  vx::array::set_capacity(c->part_meshes, 0);
  delete c->shape;
  delete c->info_map;
  delete c->mesh;
  free_record(a, c);
}

}  // namespace

void free_body3D(Physics3D& m, Body3D* b) {
  // Doesn't touch the module's map: the caller must drop the entry, as body3D_destroy does first,
  // or the map would keep a dangling pointer.
  vx::Allocator& a = *m.allocator;
  if (b->body) {
    // The world holds a raw pointer to the body, so it has to let go before the delete.
    if (m.record && m.record->bullet.dynamics) m.record->bullet.dynamics->removeRigidBody(b->body);
    delete b->body;
  }
  delete b->motion;
  // A compound doesn't own its children; they are detached here and freed with the collider
  // records below. Going from the last index down stays valid while the count shrinks.
  if (b->shape)
    for (int i = b->shape->getNumChildShapes() - 1; i >= 0; --i) b->shape->removeChildShapeByIndex(i);
  delete b->shape;
  // Both pools are walked from slot 1; slot 0 is not treated as a record.
  for (u32 d = 1; d < b->colliders.size(); ++d) free_collider(a, b->colliders._items[d]);
  b->colliders.destroy();
  for (u32 d = 1; d < b->listeners.size(); ++d) free_record(a, b->listeners._items[d]);
  b->listeners.destroy();
  vx::array::set_capacity(b->touching, 0);
  delete b->terrain;
  // The heights come from the default allocator, not the module's, and must go back there. They
  // are released after the terrain.
  if (b->heights) vx::memory::default_allocator().deallocate(b->heights);
  if (b->channel) free_record(a, b->channel);
  free_record(a, b);
}

// A new record in the module's map (type, asset and empty pools).
Body3D* new_body3D(Physics3D& m, u32 entity, u8 type, ID32 asset, const char* tag) {
  // Makes only the record and an empty compound. Until build_body3D has run, find_body3D refuses
  // the entity. The map entry is set without a check, so callers look for an existing body first.
  Body3D* b = make_record<Body3D>(*m.allocator, tag);
  b->entity = entity;
  b->type = type;
  b->physics_asset = asset;
  b->colliders.init(*m.allocator, nullptr);
  b->listeners.init(*m.allocator, nullptr);
  b->touching = vx::Array<TouchEntry>(*m.allocator);
  b->shape = new btCompoundShape(true);
  // The shape carries the entity just as the Bullet body does, so either can be traced back to it.
  b->shape->setUserIndex((int)entity);
  vx::hash::set(m.bodies, entity, b);
  entity_mark(entity, kEntityHasBody3D);
  return b;
}

bool create_body(Physics3D& m, u32 entity, u8 type, ID32 physics_asset) {
  if (!m.record) return false;
  // A second body is refused before anything is allocated, leaving the existing one untouched.
  if (vx::hash::has(m.bodies, entity)) {
    report(__FILE__, __LINE__, "data == nullptr", "An entity cannot have more than one 3D body attached!");
    return false;
  }
  Body3D* b = new_body3D(m, entity, type, physics_asset, "create_body");
  build_body3D(m, *b);
  return true;
}

bool body_has(const Physics3D& m, u32 entity) { return vx::hash::has(m.bodies, entity); }

void body3D_destroy(Physics3D& m, u32 entity) {
  // Looks the record up directly rather than through find_body3D, so a record without a Bullet
  // body can still be freed.
  Body3D* b = vx::hash::get(m.bodies, entity, nullptr);
  if (!b) {
    report(__FILE__, __LINE__, "data != nullptr", "This entity Body3D is being destroyed but it's data is null?");
    return;
  }
  vx::hash::remove(m.bodies, entity);
  free_body3D(m, b);
}

// --- body operations -----------------------------------------------------------------

void body3D_set_type(Physics3D& m, u32 entity, u8 type) {
  VEXA_BODY3D(m, entity, );
  b->type = type;
  btDynamicsWorld* world = m.record->bullet.dynamics;
  // The type changes while the body is outside the world, because its collision group and gravity
  // are settled again when it is added.
  world->removeRigidBody(body);
  btScalar mass;
  btVector3 inertia;
  body_mass_properties(b->shape, type, b->mass, mass, inertia);
  // Has to precede setCollisionFlags: Bullet's setMassProps itself raises or clears the static
  // flag depending on whether the mass is zero.
  body->setMassProps(mass, inertia);
  body->updateInertiaTensor();
  if (type == kBodyStatic) {
    body->setActivationState(kStateNeverSleep);
    body->setCollisionFlags(kFlagsStatic);
  } else if (type == kBodyKinematic) {
    body->setActivationState(kStateNeverSleep);
    body->setCollisionFlags(kFlagsKinematic);
  } else {
    // A plain set can't leave the never-sleep state that static and kinematic bodies are given;
    // the forced one can, so the body may sleep again once dynamic.
    body->forceActivationState(kStateActive);
    body->setActivationState(kStateActive);
    body->activate();
    body->setCollisionFlags(kFlagsDynamic);
  }
  world->addRigidBody(body);
}

u8 body3D_get_type(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, 0);
  return b->type;
}

void body3D_set_channel(Physics3D& m, u32 entity, ID32 channel) {
  VEXA_BODY3D(m, entity, );
  // Without filters there is no channel record and the call has no effect. The rules stay as they
  // are.
  if (b->channel) b->channel->channel = channel;
}

void body3D_set_physics_asset(Physics3D& m, u32 entity, ID32 asset) {
  VEXA_BODY3D(m, entity, );
  b->physics_asset = asset;
  // Applied to the live body without removing it from the world, since shape, mass and flags don't
  // change. A missing asset resets these values to the defaults.
  const BodySettings s = body_settings_of(asset);
  body->setFriction(s.friction);
  body->setRollingFriction(s.friction_rolling);
  body->setRestitution(s.bounciness);
  body->setDamping(s.linear_damping, s.angular_damping);
  body->setSleepingThresholds(s.sleep_threshold_linear, s.sleep_threshold_angular);
  body->setCcdMotionThreshold(s.ccd_threshold);
  body->setCcdSweptSphereRadius(s.ccd_radius);
  // Replaces any rotation factor set through body3D_set_rotation_allowed.
  apply_factors(body, s);
  if (s.allow_sleep) {
    // A plain set: a body kept awake (state 4) stays awake.
    body->setActivationState(kStateActive);
  } else {
    body->setActivationState(kStateNeverSleep);
    body->activate();
  }
}

bool body3D_get_aabb(Physics3D& m, u32 entity, f32 min[3], f32 max[3]) {
  VEXA_BODY3D(m, entity, false);
  btVector3 lo, hi;
  // Bounds follow the simulated transform, while body3D_get_center reads the motion state, which
  // Bullet interpolates between fixed steps; the two can differ slightly for a moving body.
  b->shape->getAabb(body->getWorldTransform(), lo, hi);
  put(lo, min);
  put(hi, max);
  return true;
}

bool body3D_get_center(Physics3D& m, u32 entity, f32 out[3]) {
  VEXA_BODY3D(m, entity, false);
  btTransform t;
  b->motion->getWorldTransform(t);
  put(t.getOrigin(), out);
  return true;
}

f32 body3D_get_mass(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, 0);
  // The record keeps its mass while the body is static or kinematic, so switching back to dynamic
  // restores it.
  return b->type == kBodyDynamic ? b->mass : 0.0f;
}

bool body3D_get_inertia(Physics3D& m, u32 entity, f32 out[3]) {
  VEXA_BODY3D(m, entity, false);
  btScalar mass;
  btVector3 inertia;
  // Computed afresh from shape and mass, because Bullet keeps only the inverse.
  body_mass_properties(b->shape, b->type, b->mass, mass, inertia);
  put(inertia, out);
  return true;
}

void body3D_set_velocity_linear(Physics3D& m, u32 entity, f32 x, f32 y, f32 z) {
  VEXA_BODY3D(m, entity, );
  body->setLinearVelocity(btVector3(x, y, z));
  body->activate();
}

bool body3D_get_velocity_linear(Physics3D& m, u32 entity, f32 out[3]) {
  VEXA_BODY3D(m, entity, false);
  put(body->getLinearVelocity(), out);
  return true;
}

void body3D_set_velocity_angular(Physics3D& m, u32 entity, f32 x, f32 y, f32 z) {
  VEXA_BODY3D(m, entity, );
  body->setAngularVelocity(btVector3(x, y, z));
  body->activate();
}

bool body3D_get_velocity_angular(Physics3D& m, u32 entity, f32 out[3]) {
  VEXA_BODY3D(m, entity, false);
  put(body->getAngularVelocity(), out);
  return true;
}

void body3D_set_damping_linear(Physics3D& m, u32 entity, f32 d) {
  VEXA_BODY3D(m, entity, );
  // Bullet sets both dampings together, so the other one is passed back unchanged. It clamps each
  // to 0..1: setting 3 reads back as 1.
  body->setDamping(d, body->getAngularDamping());
}

f32 body3D_get_damping_linear(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, 0);
  return body->getLinearDamping();
}

void body3D_set_damping_angular(Physics3D& m, u32 entity, f32 d) {
  VEXA_BODY3D(m, entity, );
  body->setDamping(body->getLinearDamping(), d);
}

f32 body3D_get_damping_angular(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, 0);
  return body->getAngularDamping();
}

void body3D_apply_force_at(Physics3D& m, u32 entity, const f32 force[3], const f32 point[3], bool wake) {
  VEXA_BODY3D(m, entity, );
  // The point is an offset from the centre of mass along world axes, not a world position. With
  // unit factors, force (0, 10, 0) at (2, 0, 0) adds torque (0, 0, 20).
  body->applyForce(bt(force), bt(point));
  if (wake) body->activate();
}

void body3D_apply_force(Physics3D& m, u32 entity, const f32 force[3], bool wake) {
  VEXA_BODY3D(m, entity, );
  // Forces add up until the world's step clears them, so a steady push has to be applied again
  // every tick.
  body->applyCentralForce(bt(force));
  if (wake) body->activate();
}

void body3D_apply_torque(Physics3D& m, u32 entity, const f32 torque[3], bool wake) {
  VEXA_BODY3D(m, entity, );
  body->applyTorque(bt(torque));
  if (wake) body->activate();
}

void body3D_apply_impulse_linear(Physics3D& m, u32 entity, const f32 impulse[3], const f32 point[3], bool wake) {
  VEXA_BODY3D(m, entity, );
  // Changes velocity at once, by impulse over mass: 10 on a mass of 2 adds 5. A body of zero mass
  // ignores it.
  body->applyImpulse(bt(impulse), bt(point));
  if (wake) body->activate();
}

void body3D_apply_impulse_angular(Physics3D& m, u32 entity, const f32 impulse[3], bool wake) {
  VEXA_BODY3D(m, entity, );
  body->applyTorqueImpulse(bt(impulse));
  if (wake) body->activate();
}

void body3D_set_rotation_allowed(Physics3D& m, u32 entity, f32 x, f32 y, f32 z) {
  VEXA_BODY3D(m, entity, );
  // One factor per axis: (0, 1, 0) leaves only turning about y.
  body->setAngularFactor(btVector3(x, y, z));
}

bool body3D_get_rotation_allowed(Physics3D& m, u32 entity, f32 out[3]) {
  VEXA_BODY3D(m, entity, false);
  put(body->getAngularFactor(), out);
  return true;
}

void body3D_set_sleeping_allowed(Physics3D& m, u32 entity, bool allowed) {
  VEXA_BODY3D(m, entity, );
  // Plain sets: once never-sleep (state 4), true leaves the body there.
  body->setActivationState(allowed ? kStateActive : kStateNeverSleep);
}

bool body3D_get_sleeping_allowed(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, false);
  // Reads the current activation state, not a stored choice, so a kinematic body reports false
  // whatever its asset allows.
  return body->getActivationState() != kStateNeverSleep;
}

void body3D_set_sleeping(Physics3D& m, u32 entity, bool sleeping) {
  VEXA_BODY3D(m, entity, );
  set_sleeping(body, sleeping);
}

bool body3D_get_sleeping(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, false);
  return is_sleeping(body);
}

void body3D_set_active(Physics3D& m, u32 entity, bool active) {
  VEXA_BODY3D(m, entity, );
  set_active(body, active);
}

bool body3D_get_active(Physics3D& m, u32 entity) {
  VEXA_BODY3D(m, entity, false);
  return is_active(body);
}

void body3D_set_transform(Physics3D& m, u32 entity, const f32 position[3], const f32 rotation[4]) {
  VEXA_BODY3D(m, entity, );
  // The rotation is in x, y, z, w order.
  const btTransform t(btQuaternion(rotation[0], rotation[1], rotation[2], rotation[3]), bt(position));
  if (!finite(t)) {
    vexa::log::error("vexa / physics / 3D / entity {}: its placement is not finite, the body stays where it was\n",
                     entity);
    return;
  }
  // The body, its interpolation transform and the motion state are moved together, so
  // body3D_get_center gives the new place even before the next step. Velocities are left alone.
  body->setWorldTransform(t);
  body->setInterpolationWorldTransform(t);
  b->motion->setWorldTransform(t);
  body->activate();
}

}  // namespace vexa::world
