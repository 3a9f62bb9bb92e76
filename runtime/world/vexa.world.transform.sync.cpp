// Transform block sync (a transform's values written back into its block) and
// the transform animation track (parse, apply, free).

#include <cmath>
#include <new>

#include "vexa.log.h"
#include "vexa.unique.h"
#include "world/vexa.world.h"
#include "world/vexa.world.transform.blocks.h"

namespace vexa::world {

namespace {

// Writes transform values back into an entity's block and lets animation tracks move entities. The
// sync takes position, scale and a cached Euler form of the rotation from the transform store and
// sets the matching block fields. A track is parsed from its payload (target UUID text, channel,
// mode), applied through the store's setters as a user change, and freed with the allocator that
// made it. Parsing and applying both decode the channel with channel_axis, so a new channel must
// enter its table before either accepts it.
constexpr u32 kTrackUuidText = 36;
constexpr ID32 kPositionX = hash32("position.x"), kPositionY = hash32("position.y"), kPositionZ = hash32("position.z");
constexpr ID32 kRotationX = hash32("rotation.x"), kRotationY = hash32("rotation.y"), kRotationZ = hash32("rotation.z");
constexpr ID32 kScaleX = hash32("scale.x"), kScaleY = hash32("scale.y"), kScaleZ = hash32("scale.z");
constexpr ID32 kAbsolute = hash32("absolute");
constexpr ID32 kAdditive = hash32("additive");

// The axis (0, 1, 2) and kind (0 position, 1 rotation, 2 scale) of a channel; false for another id.
bool channel_axis(ID32 channel, int* kind, int* axis) {
  // The order of this table carries the meaning: index / 3 is the kind and index % 3 the axis.
  // rotation.y sits at index 4, which gives kind 1 and axis 1, so a reordered entry would send
  // values to another component.
  static constexpr ID32 kChannels[9] = {kPositionX, kPositionY, kPositionZ, kRotationX, kRotationY,
                                        kRotationZ, kScaleX,    kScaleY,    kScaleZ};
  for (int i = 0; i < 9; ++i) {
    if (kChannels[i] != channel) continue;
    *kind = i / 3;
    *axis = i % 3;
    return true;
  }
  return false;
}

// A turn of `degrees` about one axis: the half angle's sine on that axis.
Quat axis_turn(int axis, f64 degrees) {
  // A quaternion holds half the angle: 90 degrees about axis 1 gives a half of 0.7854 and the
  // result {0, 0.7071, 0, 0.7071}. The indexed write below needs x, y and z to lie in a row in
  // Quat.
  const f32 half = (f32)(degrees * 0.017453292519943295) * 0.5f;
  Quat q{0, 0, 0, std::cos(half)};
  (&q.x)[axis] = std::sin(half);
  return q;
}

// The Hamilton product turns by b first and then by a, so a turn passed as b is made about a's own
// axes.
Quat quat_mul(const Quat& a, const Quat& b) {
  return Quat{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
              a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

}  // namespace

// --- block sync ------------------------------------------------------------------

void transform_sync_block(WorldData& data, u32 e, TransformSource s, u32 flags) {
  // Nothing is written for these two sources; a change that came from the block would just be sent
  // back to it.
  if (s == TransformSource::created || s == TransformSource::block) return;
  TransformData* t = data.transforms.get(e);
  if (!t) return;
  blocks::BlockStruct block = 0;
  const blocks::BlockInstance i = transform_block_instance(data, e, &block);
  if (!i) return;
  // With kSyncIfDifferent a field is written when at least one component differs from the stored
  // one, compared exactly. Without it the fields picked in flags are written regardless.
  const bool differ_only = (flags & kSyncIfDifferent) != 0;
  if (flags & kSyncPos) {
    const blocks::DVec3 stored = blocks::field_get_dvec3(block, i, kTransformFieldPos);
    const blocks::DVec3 now{t->pos.x, t->pos.y, t->pos.z};
    if (!differ_only || stored.x != now.x || stored.y != now.y || stored.z != now.z)
      blocks::field_set_bytes24(block, i, kTransformFieldPos, 0, &now);
  }
  if (flags & kSyncRotation) {
    // The block holds degrees while the cached Euler angles are in radians, so 1.5708 is stored as
    // 90. The comparison with the stored value is made in degrees too.
    const Vec3 euler = euler_cache_get(t->euler_cache, t->rotation);
    const f32 k = 57.29578f;
    const blocks::Vec3 now{euler.x * k, euler.y * k, euler.z * k};
    const blocks::Vec3 stored = blocks::field_get_vec3(block, i, kTransformFieldRotation);
    if (!differ_only || stored.x != now.x || stored.y != now.y || stored.z != now.z)
      blocks::field_set_bytes12(block, i, kTransformFieldRotation, 0, &now);
  }
  if (flags & kSyncScale) {
    const blocks::Vec3 now{t->scale.x, t->scale.y, t->scale.z};
    const blocks::Vec3 stored = blocks::field_get_vec3(block, i, kTransformFieldScale);
    if (!differ_only || stored.x != now.x || stored.y != now.y || stored.z != now.z)
      blocks::field_set_bytes12(block, i, kTransformFieldScale, 0, &now);
  }
}

void transform_sync_block(const Entity& e, u32 flags) {
  if (WorldData* data = world_lookup(e.world)) transform_sync_block(*data, e.id, TransformSource::user, flags);
}

// --- the animation track -----------------------------------------------------------

TransformTrack* anim_track_parse_transform(WorldData&, ByteReader& reader, vx::Allocator& allocator, u32 entity,
                                           vx::Array<AnimKey>&) {
  // Kept so that a refused payload leaves the reader where it started.
  const u64 start = reader.offset;
  char text[kTrackUuidText + 1] = {};
  u32 channel = 0, mode = 0;
  if (!reader.bytes(text, kTrackUuidText) || !reader.read(channel) || !reader.read(mode)) {
    reader.offset = start;
    vexa::log::error("vexa / world / transform / transform track payload is short; refused\n");
    return nullptr;
  }
  int kind = 0, axis = 0;
  // Checked before the allocation, so a refusal has nothing to free. The mode is not checked here;
  // the apply step passes over a track whose mode it does not know.
  if (!channel_axis(channel, &kind, &axis)) {
    reader.offset = start;
    vexa::log::error("vexa / world / transform / unknown anim channel in transform! refused\n");
    return nullptr;
  }
  const UUID target = unique::uuid_from_string(std::string_view(text, kTrackUuidText));
  void* mem = allocator.allocate(sizeof(TransformTrack), 4, __FILE__, "anim_track_parse_transform", __LINE__);
  TransformTrack* track = new (mem) TransformTrack{};
  // A UUID with a zero half means the entity the track was parsed for. The lookup happens once,
  // here, and the track keeps its result.
  track->target = target.first != 0 && target.second != 0 ? entity_get_by_uuid(target) : entity;
  track->channel = channel;
  track->mode = mode;
  return track;
}

void anim_track_apply_transform(WorldData& data, const TransformTrackUpdate* updates, u32 count) {
  if (world_has_tag(data.handle, kWorldTagEdit)) return;
  Transforms& store = data.transforms;
  for (u32 k = 0; k < count; ++k) {
    const TransformTrack* track = updates[k].track;
    if (!track || track->target == 0) continue;
    // Looked up again for each update, so a later update builds on an earlier one: an absolute x
    // followed by an absolute y on one entity ends with both set.
    TransformData* t = store.get(track->target);
    int kind = 0, axis = 0;
    if (!t || !channel_axis(track->channel, &kind, &axis)) continue;
    const bool absolute = track->mode == kAbsolute;
    if (!absolute && track->mode != kAdditive) continue;
    const f64 v = updates[k].value, dv = updates[k].delta;
    const u32 e = track->target;
    if (kind == 0 || kind == 2) {
      const Vec3 now = kind == 0 ? t->pos : t->scale;
      f64 c[3] = {now.x, now.y, now.z};
      // Additive adds the delta for scale as well as for position: a scale of 2 with a delta of
      // 0.5 becomes 2.5. The other two components are written back unchanged.
      c[axis] = absolute ? v : c[axis] + dv;
      if (kind == 0)
        store.set_pos(e, c[0], c[1], c[2], TransformSource::user);
      else
        store.set_scale(e, c[0], c[1], c[2], TransformSource::user);
      continue;
    }
    // Absolute replaces the whole rotation by the turn about one axis;
    // additive turns about the entity's own axis.
    const Quat q = absolute ? axis_turn(axis, v) : quat_mul(t->rotation, axis_turn(axis, dv));
    store.set_rotation(e, q.x, q.y, q.z, q.w);
  }
}

void anim_track_free_transform(vx::Allocator& allocator, TransformTrack* track) {
  if (!track) {
    report(__FILE__, __LINE__, "data", "no transform track to free");
    return;
  }
  // The track was built with placement new, so its destructor is run by hand before the memory
  // goes back.
  track->~TransformTrack();
  allocator.deallocate(track);
}

}  // namespace vexa::world
