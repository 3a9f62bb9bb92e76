// The 3D physics module's world: the Bullet world of each world, stepping,
// the material combination of touching colliders, collision channels, the
// contact pass that turns manifolds into begin / stay / end events for the
// bodies' listeners, and debug drawing.

#include <BulletCollision/CollisionDispatch/btInternalEdgeUtility.h>
#include <BulletCollision/Gimpact/btGImpactCollisionAlgorithm.h>

#include <algorithm>

#include "vexa.log.h"
#include "vexa.runtime.tick.h"
#include "vexa.settings.h"
#include "vx/memory.h"
#include "world/vexa.world.phys.internal.h"

namespace vexa::world {

namespace {

// read_collider_settings hashes the mode text of an asset with the same function, so the two can
// be compared directly.
constexpr ID32 kModeAverage = hash32("average");
constexpr ID32 kModeMinimum = hash32("minimum");
constexpr ID32 kModeMultiply = hash32("multiply");
constexpr ID32 kModeMaximum = hash32("maximum");

// An unknown mode ranks with multiply. On a tie pick_mode keeps the first collider's mode.
int mode_priority(ID32 mode) {
  if (mode == kModeAverage) return 0;
  if (mode == kModeMinimum) return 1;
  if (mode == kModeMultiply) return 2;
  if (mode == kModeMaximum) return 3;
  return 2;
}

// A's mode unless B's has a higher priority.
ID32 pick_mode(ID32 a, ID32 b) { return mode_priority(b) > mode_priority(a) ? b : a; }

// For values 0.5 and 0.8 average gives 0.65, minimum 0.5, multiply 0.4 and maximum 0.8. An unknown
// mode gives the first value alone, so there the order of the arguments matters.
f32 combine(ID32 mode, f32 a, f32 b) {
  if (mode == kModeAverage) return (a + b) * 0.5f;
  if (mode == kModeMinimum) return std::min(a, b);
  if (mode == kModeMaximum) return std::max(a, b);
  if (mode == kModeMultiply) return a * b;
  return a;
}

// The collider record of an object's first collider, null when it has none.
ColliderRecord* first_collider(const btCollisionObject* object) {
  const btCollisionShape* shape = object ? object->getCollisionShape() : nullptr;
  if (!shape || !shape->isCompound()) return nullptr;
  const auto* compound = static_cast<const btCompoundShape*>(shape);
  if (compound->getNumChildShapes() < 1) return nullptr;
  return static_cast<ColliderRecord*>(compound->getChildShape(0)->getUserPointer());
}

// rule(P, Q): what P's rules say about Q's channel; 1 when none names it.
u32 rule(const ChannelRecord& p, const ChannelRecord& q) {
  // The rule list ends at the first entry whose channel is 0, or when the array is full. Entries
  // after such a gap are not seen.
  for (u32 i = 0; i < kChannelRules && p.rules[i].channel != 0; ++i)
    if (p.rules[i].channel == q.channel) return p.rules[i].response;
  return kResponseIgnore;
}

// The weaker answer of the two sides wins: if one says collide and the other overlap, the pair
// overlaps. This relies on the response values rising from ignore through overlap to collide.
u32 response(const ChannelRecord* a, const ChannelRecord* b) {
  if (!a || !b) return kResponseIgnore;
  return std::min(rule(*a, *b), rule(*b, *a));
}

// The user pointer of a collision object holds its channel record, while that of a child shape
// holds a collider record. The casts are unchecked, so the two must not be mixed.
const ChannelRecord* channel_of(const btCollisionObject* o) {
  return o ? static_cast<const ChannelRecord*>(o->getUserPointer()) : nullptr;
}

// Bullet may list the two bodies in either order, so a pair also matches its mirror, with entities
// and colliders swapped together. A different response makes a different pair, so a change from
// overlap to collide ends one and starts another.
bool same_pair(const ContactPair& p, const ContactPair& q) {
  if (p.response != q.response) return false;
  if (p.entity_a == q.entity_a && p.entity_b == q.entity_b && p.collider_a == q.collider_a &&
      p.collider_b == q.collider_b)
    return true;
  return p.entity_a == q.entity_b && p.entity_b == q.entity_a && p.collider_a == q.collider_b &&
         p.collider_b == q.collider_a;
}

bool holds(const vx::Array<ContactPair>& list, const ContactPair& p) {
  for (const ContactPair& q : list)
    if (same_pair(p, q)) return true;
  return false;
}

// The phase of a contact for `own`: stay when it already touches `other`
// with this response, else begin (and it now does).
OverlapType touch(Body3D& own, u32 other, u32 r) {
  // The entry is keyed by entity and response, not by collider.
  for (const TouchEntry& t : own.touching)
    if (t.other == other && t.response == r) return kOverlapStay;
  vx::array::push_back(own.touching, TouchEntry{other, r});
  return kOverlapBegin;
}

// The last entry fills the gap, so the order of the list isn't kept. Stopping at the first match
// is enough because touch adds no duplicates.
void untouch(Body3D& own, u32 other, u32 r) {
  for (u32 i = 0; i < own.touching.size; ++i) {
    if (own.touching.data[i].other != other || own.touching.data[i].response != r) continue;
    own.touching.data[i] = own.touching.data[own.touching.size - 1];
    --own.touching.size;
    return;
  }
}

// Queues a call of every listener of one kind on the body, with its own copy
// of the callable: the listeners run after the world tick.
void send(Body3D& b, u32 kind, const ContactEvent& e) {
  // The walk starts at slot 1, in line with body3D_on using handle 0 to mean that no listener was
  // added.
  for (u32 d = 1; d < b.listeners.size(); ++d) {
    const Listener3D* l = b.listeners._items[d];
    if (l->kind != kind || !l->callable) continue;
    // Because the queued call owns its copy, a listener removed after this point still hears the
    // event.
    ContactListenFn callable = l->callable;
    runtime::tick_queue([callable, e] { callable(e); });
  }
}

PhysVec3 vec(const btVector3& v) { return PhysVec3{v.x(), v.y(), v.z()}; }

// Whether the point's identifiers of one side name a child of a compound first collider.
bool valid_part(const btCollisionShape* child, int part, int index) {
  if (!child->isCompound()) return true;
  const int i = part == -1 ? index : part;
  return i >= 0 && i < static_cast<const btCompoundShape*>(child)->getNumChildShapes();
}

}  // namespace

// --- channels ----------------------------------------------------------------------

class ChannelDispatcher : public btCollisionDispatcher {
 public:
  using btCollisionDispatcher::btCollisionDispatcher;
  // Returning false keeps the contact out of the solver while its manifold stays with the
  // dispatcher, which is how overlapping bodies pass through each other and still give events. An
  // object without a channel gets no response.
  bool needsResponse(const btCollisionObject* a, const btCollisionObject* b) override {
    const ChannelRecord* ca = channel_of(a);
    const ChannelRecord* cb = channel_of(b);
    if (!ca || !cb) return false;
    return response(ca, cb) > kResponseOverlap;
  }
};

class ChannelOverlapFilter : public btOverlapFilterCallback {
 public:
  // Setting this callback replaces Bullet's own group and mask test, so that test is repeated
  // first. Ignored pairs stop here and never get a manifold, while overlapping ones must pass for
  // contact_pass to see them. If either object has no channel, groups and masks decide alone.
  bool needBroadphaseCollision(btBroadphaseProxy* p0, btBroadphaseProxy* p1) const override {
    const bool groups = (p0->m_collisionFilterGroup & p1->m_collisionFilterMask) != 0 &&
                        (p1->m_collisionFilterGroup & p0->m_collisionFilterMask) != 0;
    if (!groups) return false;
    const ChannelRecord* a = channel_of(static_cast<const btCollisionObject*>(p0->m_clientObject));
    const ChannelRecord* b = channel_of(static_cast<const btCollisionObject*>(p1->m_clientObject));
    if (!a || !b) return true;
    return response(a, b) != kResponseIgnore;
  }
};

// Bullet calls this for a new contact point on objects flagged for custom material callbacks. It
// writes the combined material values straight into the point, where the solver finds them.
bool contact_added_callback(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                            const btCollisionObjectWrapper* w1, int part1, int index1) {
  // The wrappers are passed in swapped order because the function expects the triangle mesh side
  // first. It corrects normals at edges inside a mesh using the edge map made with the collider,
  // and leaves the point alone when that side isn't a triangle.
  btAdjustInternalEdgeContacts(cp, w1, w0, part1, index1);
  const ColliderRecord* a = first_collider(w0->getCollisionObject());
  const ColliderRecord* b = first_collider(w1->getCollisionObject());
  // Without two collider records the values Bullet has already combined are left in place.
  if (!a || !b) return false;
  const ColliderSettings& sa = a->settings;
  const ColliderSettings& sb = b->settings;
  const f32 friction = combine(pick_mode(sa.friction_mode, sb.friction_mode), sa.friction, sb.friction);
  cp.m_combinedFriction = std::clamp(friction, -10.0f, 10.0f);
  // Rolling friction has no mode: each side's sliding friction is multiplied by the other's
  // rolling friction. With friction 0.5 and 0.8 and rolling 0.1 and 0.2 the result is 0.5 * 0.2 +
  // 0.1 * 0.8 = 0.18.
  const f32 rolling = sa.friction * sb.friction_rolling + sa.friction_rolling * sb.friction;
  cp.m_combinedRollingFriction = std::clamp(rolling, -10.0f, 10.0f);
  cp.m_combinedRestitution =
      combine(pick_mode(sa.bounciness_mode, sb.bounciness_mode), sa.bounciness, sb.bounciness);
  return false;
}

// --- the module ----------------------------------------------------------------------

void Physics3D::init(vx::Allocator& a, u32 w) {
  allocator = &a;
  world = w;
  bodies = vx::Hash<Body3D*>(a);
  pairs = vx::Array<ContactPair>(a);
  record = make_record<Physics3DWorld>(a, "init");
  Physics3DWorld& r = *record;
  // Each world keeps the flag it was made with.
  r.filters = settings::get_bool(kPhysicsFilters, false);
  const settings::Float3 gravity = settings::get_float3(kPhysics3DGravity, {0, -10, 0});
  // The Bullet world itself waits for the first body or query
  // (physics3D_dynamics).
  r.gravity = btVector3((f32)gravity.x, (f32)gravity.y, (f32)gravity.z);
  // Bullet has a single global slot for this callback, shared by all worlds. The function must
  // therefore get everything it needs from the two objects, not from a module.
  gContactAddedCallback = contact_added_callback;
  r.drawer = make_debug_drawer3D(w);
}

// Built on first need: a world without bodies has nothing to step, test or
// draw, and the collision configuration's pools cost more than all the rest
// of an empty world. It gets the gravity kept in the record, the channel
// filter of a world made with filters on, and the debug drawer.
btDiscreteDynamicsWorld* physics3D_dynamics(Physics3D& m) {
  // The record is used without a test, so init must have run and destroy must not have.
  Physics3DWorld& r = *m.record;
  if (r.bullet.dynamics) return r.bullet.dynamics;
  r.bullet.configuration = new btDefaultCollisionConfiguration();
  btCollisionDispatcher* dispatcher = r.filters ? new ChannelDispatcher(r.bullet.configuration)
                                                : new btCollisionDispatcher(r.bullet.configuration);
  // This adds the GImpact algorithm to the dispatcher's table, so it has to come after the
  // dispatcher is made.
  btGImpactCollisionAlgorithm::registerAlgorithm(dispatcher);
  bullet_world_create(r.bullet, dispatcher);
  r.bullet.dynamics->setGravity(r.gravity);
  if (r.filters) {
    r.filter = new ChannelOverlapFilter();
    // The pair cache belongs to the broadphase, which exists only once bullet_world_create has
    // run. The filter itself is deleted in destroy.
    r.bullet.broadphase->getOverlappingPairCache()->setOverlapFilterCallback(r.filter);
  }
  if (r.drawer) r.bullet.dynamics->setDebugDrawer(r.drawer);
  return r.bullet.dynamics;
}

void Physics3D::read_settings() {
  if (!record) return;
  record->timestep = settings::get_number(kPhysics3DTimestep, 1.0 / 60);
  record->velocity_iterations = settings::get_int(kPhysics3DVelocityIterations, 6);
  record->position_iterations = settings::get_int(kPhysics3DPositionIterations, 2);
}

namespace {

// Runs once after stepping: it fills `step` with the pairs touching now, marks both bodies as
// touching and queues events. end_pass then needs the complete list to tell which pairs have
// ended.
void contact_pass(Physics3D& m, vx::Array<ContactPair>& step) {
  btDispatcher* dispatcher = m.record->bullet.dispatcher;
  const int manifolds = dispatcher->getNumManifolds();
  // All points of a manifold share the same colliders and response, so each manifold adds at most
  // one pair and this capacity is enough.
  vx::array::reserve(step, (u32)manifolds);
  for (int i = 0; i < manifolds; ++i) {
    btPersistentManifold* manifold = dispatcher->getManifoldByIndexInternal(i);
    const btCollisionObject* o0 = manifold->getBody0();
    const btCollisionObject* o1 = manifold->getBody1();
    const btCollisionShape* s0 = o0->getCollisionShape();
    const btCollisionShape* s1 = o1->getCollisionShape();
    if (!s0->isCompound() || !s1->isCompound()) continue;
    const auto* compound0 = static_cast<const btCompoundShape*>(s0);
    const auto* compound1 = static_cast<const btCompoundShape*>(s1);
    if (compound0->getNumChildShapes() < 1 || compound1->getNumChildShapes() < 1) continue;
    // A contact is credited to the first child of each compound, whichever child was touched.
    const btCollisionShape* c0 = compound0->getChildShape(0);
    const btCollisionShape* c1 = compound1->getChildShape(0);
    for (int j = 0; j < manifold->getNumContacts(); ++j) {
      const btManifoldPoint& p = manifold->getContactPoint(j);
      if (!valid_part(c0, p.m_partId0, p.m_index0) || !valid_part(c1, p.m_partId1, p.m_index1)) continue;
      const auto* ca = static_cast<const ColliderRecord*>(c0->getUserPointer());
      const auto* cb = static_cast<const ColliderRecord*>(c1->getUserPointer());
      if (!ca || !cb) continue;
      // Bodies are looked up again by entity, so a collider record whose entity has no body in the
      // table is skipped.
      Body3D* a = vx::hash::get(m.bodies, ca->entity, nullptr);
      Body3D* b = vx::hash::get(m.bodies, cb->entity, nullptr);
      if (!a || !b) continue;
      const u32 r = response(channel_of(o0), channel_of(o1));
      const bool overlap_events = ca->overlap_events && cb->overlap_events;
      const bool contact_events = ca->contact_events && cb->contact_events;
      // Touching is recorded before the event flags are considered, so flags switched on during an
      // overlap lead to stay, not begin. It is also done for each point: the first point of a new
      // overlap is begin and the next one in the same pass is already stay.
      const OverlapType phase_a = touch(*a, b->entity, r);
      const OverlapType phase_b = touch(*b, a->entity, r);
      const ContactPair pair{a->entity, b->entity, ca->handle, cb->handle, r};
      if (!holds(step, pair)) vx::array::push_back(step, pair);
      ContactEvent e;
      e.point_a = vec(p.getPositionWorldOnA());
      e.point_b = vec(p.getPositionWorldOnB());
      e.normal_b = vec(p.m_normalWorldOnB);
      e.distance = p.getDistance();
      // Overlaps are sent for each point on each pass. A collision is sent only while the point's
      // lifetime is 1, so a point that persists isn't reported again, and its phase is always
      // begin.
      u32 kind = 0;
      if (r == kResponseOverlap && overlap_events) {
        kind = kListenOverlap;
      } else if (r == kResponseCollide && contact_events && p.getLifeTime() == 1) {
        kind = kListenContact;
      } else {
        continue;
      }
      const bool contact = kind == kListenContact;
      // Each body hears the event from its own side, with entity and collider swapped. The points
      // and the normal are not swapped: they keep the manifold's order, so for the second body
      // point_b is the one on itself.
      e.entity = a->entity, e.other = b->entity, e.collider = ca->handle, e.other_collider = cb->handle;
      e.phase = contact ? kOverlapBegin : phase_a;
      send(*a, kind, e);
      // Sending queues only, so b is still live here.
      e.entity = b->entity, e.other = a->entity, e.collider = cb->handle, e.other_collider = ca->handle;
      e.phase = contact ? kOverlapBegin : phase_b;
      send(*b, kind, e);
    }
  }
}

bool collider_live(Body3D& b, u32 collider) { return b.colliders.valid(collider); }

// Compares the pairs of the previous tick with those of this one; a pair missing from `step` has
// ended. Running it before contact_pass would end every pair.
void end_pass(Physics3D& m, const vx::Array<ContactPair>& step) {
  for (const ContactPair& p : m.pairs) {
    if (holds(step, p)) continue;
    Body3D* a = vx::hash::get(m.bodies, p.entity_a, nullptr);
    Body3D* b = vx::hash::get(m.bodies, p.entity_b, nullptr);
    if (!a || !b) {
      // The other body is gone: the survivor no longer touches it.
      if (a) untouch(*a, p.entity_b, p.response);
      if (b) untouch(*b, p.entity_a, p.response);
      continue;
    }
    if (p.response != kResponseOverlap && p.response != kResponseCollide) continue;
    const bool overlap = p.response == kResponseOverlap;
    // A collider may have been removed since the last tick, which leaves its handle invalid. The
    // event is then dropped, but the touching entries are still cleared below.
    if (collider_live(*a, p.collider_a) && collider_live(*b, p.collider_b)) {
      const ColliderRecord* ca = a->colliders.get(p.collider_a);
      const ColliderRecord* cb = b->colliders.get(p.collider_b);
      // The flags count as they are now, not as they were when the contact began, and both
      // colliders must have them on.
      const bool wanted = overlap ? (ca->overlap_events && cb->overlap_events)
                                  : (ca->contact_events && cb->contact_events);
      if (wanted) {
        const u32 kind = overlap ? kListenOverlap : kListenContact;
        ContactEvent e;
        e.phase = kOverlapEnd;
        e.entity = p.entity_a, e.other = p.entity_b, e.collider = p.collider_a, e.other_collider = p.collider_b;
        send(*a, kind, e);
        e.entity = p.entity_b, e.other = p.entity_a, e.collider = p.collider_b, e.other_collider = p.collider_a;
        send(*b, kind, e);
      }
    }
    // Clearing the entry on both sides lets the next contact of these bodies count as begin again.
    untouch(*a, p.entity_b, p.response);
    untouch(*b, p.entity_a, p.response);
  }
  vx::array::clear(m.pairs);
  // The pairs are copied because `step` lives in scratch memory and doesn't outlast the tick.
  vx::array::append(m.pairs, step.data, step.size);
}

}  // namespace

void Physics3D::tick(f64 delta) {
  if (!record) return;
  // Before the first body or query there is nothing to step, no contact and
  // an empty debug view.
  btDiscreteDynamicsWorld* dynamics = record->bullet.dynamics;
  // An edit world isn't stepped and sends no events, but its shapes can still be drawn below.
  if (dynamics && !world_has_tag(world, kWorldTagEdit)) {
    // Bullet advances in fixed steps of 1/60 s, at most 10 for each call, and carries the
    // remainder over. A delta of 0.035 s runs 2 steps; one of 0.5 s runs 10 and the rest of that
    // time is lost.
    dynamics->stepSimulation((btScalar)delta, 10, 1.0f / 60);
    if (record->filters) {
      // Contacts are examined once for the whole tick, after all of its fixed steps, and not
      // between them.
      vx::Array<ContactPair> step(vx::memory::default_scratch_allocator());
      contact_pass(*this, step);
      end_pass(*this, step);
    }
  }
  if (record->debug_draw && record->drawer) {
    if (dynamics) dynamics->debugDrawWorld();
    flush_debug_drawer(record->drawer);
  }
}

// Results are appended, so the caller must clear `out` if it wants only this world's bodies.
// Entries without a Bullet body and entities no longer valid are left out.
void Physics3D::collect_transforms(vx::Array<Body3DResult>& out) {
  for (u32 i = 0; i < bodies._entries.size; ++i) {
    const Body3D* b = bodies._entries.data[i].value;
    if (!b->body || !entity_valid(b->entity)) continue;
    btTransform t;
    // The pose comes from the motion state, where Bullet writes the position interpolated between
    // fixed steps, and not from the rigid body.
    b->motion->getWorldTransform(t);
    const btVector3& o = t.getOrigin();
    const btQuaternion q = t.getRotation();
    vx::array::push_back(out, Body3DResult{b->entity, o.x(), o.y(), o.z(), q.x(), q.y(), q.z(), q.w()});
  }
}

void Physics3D::destroy() {
  // The allocator is null until init has run. It isn't reset here, so a second call finds empty
  // tables and a null record and does nothing more.
  if (!allocator) return;
  // Bodies are freed while the Bullet world still exists, since they are part of it.
  for (u32 i = 0; i < bodies._entries.size; ++i) free_body3D(*this, bodies._entries.data[i].value);
  vx::hash::clear(bodies);
  bodies = vx::Hash<Body3D*>(*allocator);
  vx::array::set_capacity(pairs, 0);
  if (record) {
    if (record->bullet.dynamics) record->bullet.dynamics->setDebugDrawer(nullptr);
    // The Bullet world goes before the filter and the drawer because it holds pointers to both.
    // The record that names them all is freed last.
    bullet_world_destroy(record->bullet);
    delete record->filter;
    free_debug_drawer(record->drawer);
    free_record(*allocator, record);
    record = nullptr;
  }
}

// --- script-facing world operations ---------------------------------------------------

void physics3D_set_debug_draw(Physics3D& m, bool on) {
  if (!m.record) return;
  m.record->debug_draw = on ? 1 : 0;
  // Switching off uploads the pending lines (none), clearing the drawing.
  if (!on && m.record->drawer) flush_debug_drawer(m.record->drawer);
}

void physics3D_set_gravity(Physics3D& m, f32 x, f32 y, f32 z) {
  if (!m.record) return;
  // The value is stored even when there is no Bullet world yet, so that physics3D_dynamics can
  // apply it when it builds one.
  m.record->gravity = btVector3(x, y, z);
  if (m.record->bullet.dynamics) m.record->bullet.dynamics->setGravity(m.record->gravity);
}

// Gives 0 when there is no record or no drawer.
u32 physics3D_debug_geometry(Physics3D& m) { return m.record && m.record->drawer ? m.record->drawer->geometry : 0; }

// Returns the new listener's handle, or 0 when the entity has no body. The warning below doesn't
// stop the listener from being added.
u32 body3D_on(Physics3D& m, u32 entity, u32 kind, ContactListenFn callable) {
  Body3D* b = find_body3D(m, entity, __FILE__, __LINE__);
  if (!b) return 0;
  // Contacts are reported only in a world made with filters on: say so once
  // per world, when its first overlap or collision listener is added.
  if (m.record && !m.record->filters && (kind == 1 || kind == 2) && !m.record->told_no_contacts) {
    m.record->told_no_contacts = true;
    vexa::log::warn("vexa / physics / 3D / the contact listener on entity {} will hear nothing: contact events are "
                    "reported only when `engine.physics.filters` is on, and it was off when this world was made\n",
                    entity);
  }
  Listener3D* l = make_record<Listener3D>(*m.allocator, "body3D_on");
  l->kind = kind;
  l->callable = std::move(callable);
  // The handle is known only after the record is in the body's table, so it is written back into
  // it here.
  l->handle = b->listeners.add(l);
  return l->handle;
}

bool body3D_off(Physics3D& m, u32 entity, u32 listener) {
  Body3D* b = find_body3D(m, entity, __FILE__, __LINE__);
  if (!b) return false;
  if (!b->listeners.valid(listener)) {
    vexa::log::error("vexa / physics / 3D / no listener {} on entity {}\n", listener, entity);
    return false;
  }
  // The pointer must be fetched before the removal, because the handle no longer leads to it
  // afterwards. The table holds pointers only, so the record is freed separately.
  Listener3D* l = b->listeners.get(listener);
  b->listeners.remove(listener);
  free_record(*m.allocator, l);
  return true;
}

// An unknown entity or handle gives null and logs nothing here. The result points into the
// listener's record, so it must not be kept past body3D_off.
const ContactListenFn* body3D_listener(Physics3D& m, u32 entity, u32 listener) {
  Body3D* b = vx::hash::get(m.bodies, entity, nullptr);
  if (!b || !b->listeners.valid(listener)) return nullptr;
  return &b->listeners.get(listener)->callable;
}

}  // namespace vexa::world
