/*
 * Saves the host and driver state of a controller's contexts, surfaces and GL objects, and writes
 * it back into the same live objects. Saving serializes fields into archives and queues duplicates
 * of driver objects in one copy list that runs at the end. Restoring queues copies the other way,
 * runs them, and only then does the work that depends on the resulting handles. The copy list
 * remembers addresses of handle fields between queueing and running, so the records and objects
 * holding them must not move in between. A failed step turns the answer false without stopping the
 * later ones.
 */
#include "dispatch/libraries/egl/egl_snapshot.h"

#include <any>
#include <mutex>

#include "common/log.h"
#include "dispatch/libraries/egl/egl_controller.h"
#include "dispatch/libraries/egl/egl_surface.h"
#include "dispatch/libraries/gles_shared/gles_context.h"
#include "dispatch/libraries/gles2/gles2_objects.h"
#include "dispatch/libraries/gles_shared/gles_objects.h"
#include "drivers/graphics/command_builder.h"
#include "drivers/graphics/graphics_driver.h"
#include "services/window/tree/canvas.h"
#include "services/window/screen/screen.h"
#include "services/window/tree/window_surface.h"

namespace ulmaro::dispatch {

namespace {

// Divides context slots from surface slots, so that lists of different shape can't compare equal:
// contexts {5} with surfaces {0, 7} would otherwise give the same numbers as contexts {5, 0} with
// surface {7}.
constexpr std::uint64_t identity_separator = ~0ull;

// The driver copy kind of a GL object type; none for shaders, programs and framebuffers.
bool copy_kind_of(std::uint32_t type, std::uint32_t &kind) {
    // The kind is written only when the answer is true, so callers test the result before using
    // it.
    switch (type) {
    case gles_object_texture:
        kind = copy_kind_texture;
        return true;
    case gles_object_buffer:
        kind = copy_kind_buffer;
        return true;
    case gles_object_renderbuffer:
        kind = copy_kind_renderbuffer;
        return true;
    default:
        return false;
    }
}

// Reads the archive from its start through `read`; whether the read took exactly what the
// archive holds. A short or long archive, or one holding a value of another type than the field
// reads (which throws), was not written by the same serialization: the read fails, and the
// restore goes on with its other steps.
template <typename Read>
bool read_back(const kernel::state_archive &record, Read &&read) {
    // The read cursor and direction flag live in the archive itself, so even a const snapshot has
    // them changed here. Rewinding both cursors on each call lets one snapshot be restored
    // repeatedly, but two restores of it can't overlap.
    auto &archive = const_cast<kernel::state_archive &>(record);
    archive.loading = true;
    archive.byte_position = 0;
    archive.value_index = 0;
    try {
        read(archive);
    } catch (const std::bad_any_cast &) {
        // Fields read before the throw keep their new values; nothing is rolled back here, and the
        // false answer is all the caller learns.
        LOG_ERROR(hle_dispatcher, "A graphics snapshot holds values of another kind than its objects read back");
        return false;
    }
    // Raw bytes and typed values advance separate cursors, and both must end exactly at the end:
    // reading 24 bytes of an archive of 28 fails even if every value was consumed.
    return archive.byte_position == archive.bytes.size() && archive.value_index == archive.values.size();
}

// The surface's fields: configuration, size (as an object), a reserved word, the pending flag,
// scale, bound context and texture format.
void serialize_surface(egl_surface &surface, kernel::state_archive &archive) {
    // The same calls save and load, with the archive's loading flag choosing the direction, so the
    // order of these lines is the layout of the record.
    archive.raw(surface.config);
    archive.value(surface.size);
    // On load the word is read into this local and dropped, which keeps the cursor in step with
    // the bytes that were saved.
    std::uint64_t reserved = 0;
    archive.raw(reserved);
    archive.raw(surface.pending_destroy);
    archive.raw(surface.scale);
    archive.raw(surface.current_context);
    archive.raw(surface.texture_format);
}

// The kind a fragment shader has.
constexpr std::uint32_t fragment_kind = 1;

// The type test comes first because the cast is valid only for a shader object.
bool is_fragment_shader(const gles_driver_object &object) {
    return object.object_type() == gles_object_shader &&
           static_cast<const gles_shader_object &>(object).kind == fragment_kind;
}

// Fills one record from a live object. The handle copy stays 0 until the list is executed, and the
// list keeps the address of that field, so the record has to be at its final place before this
// call.
void capture_object(gles_driver_object &object, egl_snapshot::object_record &record, object_copy_list &copies) {
    record.type = object.object_type();
    record.fragment_shader = is_fragment_shader(object) ? 1 : 0;
    record.name = object.name;
    record.own_state = {};
    record.references = {};
    record.handle_copy = 0;
    object.do_state(record.own_state);
    // References get an archive of their own, so that a restore can read every object's own state
    // first and link the objects afterwards.
    object.serialize_references(record.references);
    std::uint32_t kind = 0;
    // An object without a driver handle queues nothing, and its handle copy of 0 tells the restore
    // that there is nothing to copy back.
    if (object.driver_handle && copy_kind_of(record.type, kind)) {
        copies.add(kind, object.driver_handle, &record.handle_copy);
    }
}

// Whether the live object can take the record's state in place.
bool keeps(const gles_driver_object *live, const egl_snapshot::object_record &record) {
    // A shader has to match in kind as well as type, since make_object passes the kind to the
    // constructor.
    if (!live || live->object_type() != record.type || is_fragment_shader(*live) != (record.fragment_shader != 0)) {
        return false;
    }
    const bool has_copy_kind = record.type == gles_object_texture || record.type == gles_object_buffer ||
                               record.type == gles_object_renderbuffer;
    // A record without a copy was taken while the object had no driver handle. If the live one has
    // gained a handle since, no copy would overwrite its contents, so it is replaced instead: a
    // texture saved before its first upload and uploaded afterwards must not keep the later image.
    return !(has_copy_kind && record.handle_copy == 0 && live->driver_handle != 0);
}

// An empty object of the record's type (a shader of the record's kind), for a name whose object
// went after the snapshot; its state and references are read into it next.
std::unique_ptr<gles_driver_object> make_object(gles_object_namespace &objects,
    const egl_snapshot::object_record &record) {
    // Type 0 marks a record that was never filled, for a slot or name without an object; it ends
    // in the default case and gives null.
    switch (record.type) {
    case gles_object_texture:
        return std::make_unique<gles_driver_texture>(&objects);
    case gles_object_buffer:
        return std::make_unique<gles_driver_buffer>(&objects);
    case gles_object_shader:
        return std::make_unique<gles_shader_object>(&objects, record.fragment_shader ? fragment_kind : 0);
    case gles_object_program:
        return std::make_unique<gles_program_object>(&objects);
    case gles_object_renderbuffer:
        return std::make_unique<gles_renderbuffer_object>(&objects);
    case gles_object_framebuffer:
        return std::make_unique<gles_framebuffer_object>(&objects);
    default:
        return nullptr;
    }
}

// The record's own state into the object, and its copy queued; false when the state did not
// read back whole.
bool read_object(gles_driver_object &object, const egl_snapshot::object_record &record, object_copy_list &copies) {
    // A state that does not read back whole still has its copy queued below; only the answer
    // changes.
    const bool whole = read_back(record.own_state, [&](kernel::state_archive &state) { object.do_state(state); });
    std::uint32_t kind = 0;
    if (record.handle_copy && copy_kind_of(record.type, kind)) {
        copies.add(kind, record.handle_copy, &object.driver_handle);
    }
    return whole;
}

}  // namespace

void object_copy_list::add(std::uint32_t kind, std::uint64_t source, std::uint64_t *destination) {
    // The destination's value is taken now rather than at execution, so the field must already
    // hold the handle to be overwritten, or 0 for a new object.
    items.push_back({kind, 0, source, *destination});
    // Both vectors run in parallel, index for index, and the address is written through in
    // execute, so it has to stay valid until then.
    destinations.push_back(destination);
}

bool object_copy_list::execute(drivers::graphics_driver *driver) {
    if (items.empty()) {
        return true;
    }
    // The driver gets the items by reference and leaves the resulting handles in their destination
    // fields.
    const bool copied = drivers::copy_objects(driver, items);
    // This runs after a failed copy too, so that handles the driver did create are known to their
    // owner; a failed make_snapshot relies on it to have its destructor free them.
    for (std::size_t i = 0; i < items.size(); i++) {
        *destinations[i] = items[i].destination;
    }
    return copied;
}

egl_snapshot::~egl_snapshot() {
    if (!driver) {
        return;
    }
    // Gathers the destruction of all duplicates in one list. A copy of 0 means none was made and
    // is skipped.
    drivers::graphics_command_builder builder;
    for (const surface_record &s : surfaces) {
        for (std::uint64_t copy : {s.bitmap_copy, s.window_bitmap_copy}) {
            if (copy) {
                // Bitmap copies need their own destroy command; the texture, buffer and
                // renderbuffer copies below use destroy_object.
                builder.destroy_bitmap(copy);
            }
        }
    }
    for (const context_record &c : contexts) {
        for (std::uint64_t copy : c.texture_copies) {
            if (copy) {
                builder.destroy_object(copy);
            }
        }
    }
    for (const auto &[objects, record] : namespaces) {
        for (const object_record &o : record.table) {
            if (o.handle_copy) {
                builder.destroy_object(o.handle_copy);
            }
        }
        for (const auto &[name, o] : record.buffers) {
            if (o.handle_copy) {
                builder.destroy_object(o.handle_copy);
            }
        }
        for (const object_record &o : record.unnamed) {
            if (o.handle_copy) {
                builder.destroy_object(o.handle_copy);
            }
        }
    }
    // A snapshot that holds no duplicates sends nothing to the driver.
    if (builder.size()) {
        drivers::graphics_command_list list = builder.retrieve_command_list();
        driver->submit_command_list(list);
    }
}

void capture_objects(gles_object_namespace &objects, egl_snapshot::namespace_record &record, object_copy_list &copies) {
    const auto &table = objects.objects();
    // Sized before the loop, because the copy list keeps pointers into these records and a later
    // reallocation would leave them dangling.
    record.table.resize(table.size());
    for (std::size_t i = 0; i < table.size(); i++) {
        // An empty slot keeps its default record of type 0, which the restore turns back into an
        // empty slot.
        if (table[i]) {
            capture_object(*table[i], record.table[i], copies);
        }
    }
    for (const auto &[name, buffer] : objects.buffers()) {
        // Map nodes stay in place as entries are added, so the pointers queued for earlier buffers
        // remain valid. A name without a buffer still gets an entry, of type 0, so that the name
        // itself survives the restore.
        egl_snapshot::object_record &r = record.buffers[name];
        if (buffer) {
            capture_object(*buffer, r, copies);
        }
    }
    // Sized up front for the same reason as the table.
    record.unnamed.resize(objects.unnamed().size());
    for (std::size_t i = 0; i < objects.unnamed().size(); i++) {
        capture_object(*objects.unnamed()[i], record.unnamed[i], copies);
    }
}

// The order matters: links between live objects are cut, then named objects, buffers and unnamed
// objects are rebuilt with their own state, and the recorded links are read last, when their
// targets exist. The copies are only queued; the caller runs them.
bool restore_objects(gles_object_namespace &objects, const egl_snapshot::namespace_record &record,
    object_copy_list &copies) {
    bool whole = true;
    for (const auto &object : objects.objects()) {
        if (object) {
            object->drop_references();
        }
    }
    // Held while their references go: an unnamed framebuffer may be the last hold of an unnamed
    // attachment further on in the list.
    {
        std::vector<gles_object_ref<gles_driver_object>> held;
        held.reserve(objects.unnamed().size());
        for (gles_driver_object *object : objects.unnamed()) {
            held.emplace_back(object);
        }
        // Walks the held references rather than the namespace's own list, which may change as
        // objects are let go.
        for (const gles_object_ref<gles_driver_object> &object : held) {
            object->drop_references();
        }
    }
    // The table takes the saved length first, so every recorded slot can be addressed below and
    // names past the saved end don't outlive the restore.
    objects.resize_table(record.table.size());
    for (std::size_t i = 0; i < record.table.size(); i++) {
        // Slot i belongs to name i + 1, as in the first slot for name 1; name 0 has no slot.
        const auto name = static_cast<std::uint32_t>(i + 1);
        const egl_snapshot::object_record &r = record.table[i];
        gles_driver_object *live = objects.get_object(name);
        if (!keeps(live, r)) {
            // Type 0, or a type past the known ones, leaves the slot empty and the record unread.
            std::unique_ptr<gles_driver_object> made = make_object(objects, r);
            // The raw pointer is taken before the move below empties the owner.
            live = made.get();
            objects.replace_object(name, std::move(made));
        }
        if (live) {
            // The call stands left of the && so that it still runs after an earlier object failed.
            whole = read_object(*live, r, copies) && whole;
        }
    }
    // Names to remove are collected first, since erasing while walking the map could invalidate
    // the iteration.
    std::vector<std::uint32_t> gone;
    for (const auto &[name, buffer] : objects.buffers()) {
        if (!record.buffers.contains(name)) {
            gone.push_back(name);
        }
    }
    for (const std::uint32_t name : gone) {
        objects.erase_buffer(name);
    }
    for (const auto &[name, r] : record.buffers) {
        const auto found = objects.buffers().find(name);
        gles_driver_buffer *live = found == objects.buffers().end() ? nullptr : found->second.get();
        // The name was in use without a buffer, so it is kept with none. This has to come before
        // the keeps test, whose false answer would create a buffer for it.
        if (r.type == 0) {
            objects.replace_buffer(name, nullptr);
            continue;
        }
        if (!keeps(live, r)) {
            auto made = std::make_unique<gles_driver_buffer>(&objects);
            live = made.get();
            objects.replace_buffer(name, std::move(made));
        }
        whole = read_object(*live, r, copies) && whole;
    }
    // The unnamed are made anew: the live ones held by bindings let go once the contexts read
    // theirs back.
    std::vector<std::unique_ptr<gles_driver_object>> unnamed;
    for (const egl_snapshot::object_record &r : record.unnamed) {
        // The vector may reallocate as it grows, but queued copies point into the objects on the
        // heap, which don't move.
        unnamed.push_back(make_object(objects, r));
        if (unnamed.back()) {
            // No table slot stands for these objects, so the recorded name is set by hand.
            unnamed.back()->name = r.name;
            whole = read_object(*unnamed.back(), r, copies) && whole;
        }
    }
    objects.restore_unnamed(std::move(unnamed));
    // References only once every object exists.
    for (std::size_t i = 0; i < record.table.size(); i++) {
        if (gles_driver_object *live = objects.get_object(static_cast<std::uint32_t>(i + 1))) {
            whole = read_back(record.table[i].references,
                        [&](kernel::state_archive &refs) { live->serialize_references(refs); }) &&
                    whole;
        }
    }
    // Records and objects are paired by position, so restore_unnamed has to leave the new objects
    // in the record's order. The second bound guards against a shorter live list.
    for (std::size_t i = 0; i < record.unnamed.size() && i < objects.unnamed().size(); i++) {
        gles_driver_object *live = objects.unnamed()[i];
        whole = read_back(record.unnamed[i].references,
                    [&](kernel::state_archive &refs) { live->serialize_references(refs); }) &&
                whole;
    }
    return whole;
}

void finish_restore(gles_object_namespace &objects) {
    objects.finish_restore();
}

bool after_restore(gles_object_namespace &objects, drivers::graphics_driver *driver) {
    bool ok = true;
    // Starts from a copy of the unnamed list and adds the table's objects, so the loop below is
    // not disturbed if the namespace's own lists change.
    std::vector<gles_driver_object *> all = objects.unnamed();
    for (const auto &object : objects.objects()) {
        if (object) {
            all.push_back(object.get());
        }
    }
    for (gles_driver_object *object : all) {
        if (object->object_type() == gles_object_texture) {
            auto &texture = static_cast<gles_driver_texture &>(*object);
            // The texture may still be queued from before the load; it leaves that list first so
            // that marking it dirty queues it afresh.
            if (texture.dirty_link.linked()) {
                texture.dirty_link.unlink();
            }
            texture.dirty = 0;
            // The copy carries the image, while filters and wrap modes are sent separately, so all
            // four are flagged. A texture without a handle has nothing to receive them and stays
            // unflagged.
            if (texture.driver_handle) {
                texture.dirty = gles_driver_texture::dirty_min_filter | gles_driver_texture::dirty_mag_filter |
                                gles_driver_texture::dirty_wrap_s | gles_driver_texture::dirty_wrap_t;
                objects.mark_dirty(texture);
            }
        } else {
            // Called before the && so that every other object gets its restore even after one has
            // failed.
            ok = object->restore(driver) && ok;
        }
    }
    return ok;
}

}  // namespace ulmaro::dispatch

namespace ulmaro {

using snapshot_type = dispatch::egl_snapshot;

// Lists the ids by slot, with 0 for a free one: contexts 3 and a free slot with surface 8 give 3,
// 0, the separator, 8. Position counts, so the same contexts in other slots don't match.
std::vector<std::uint64_t> egl_controller::snapshot_identity() const {
    std::vector<std::uint64_t> out;
    out.reserve(contexts.size() + surfaces.size() + 1);
    // Slots are numbered from 1, so the loop includes the size itself.
    for (std::size_t i = 1; i <= contexts.size(); i++) {
        const dispatch::egl_context *c = contexts.get(static_cast<std::uint32_t>(i));
        out.push_back(c ? c->id : 0);
    }
    out.push_back(dispatch::identity_separator);
    for (std::size_t i = 1; i <= surfaces.size(); i++) {
        const dispatch::egl_surface *s = surfaces.get(static_cast<std::uint32_t>(i));
        out.push_back(s ? s->id : 0);
    }
    return out;
}

std::shared_ptr<snapshot_type> egl_controller::make_snapshot() {
    auto snapshot = std::make_shared<snapshot_type>();
    // Set before any copy is made, so that when the copying fails and null is returned, the
    // destructor can still destroy the duplicates that were created.
    snapshot->driver = driver;
    snapshot->identity = snapshot_identity();
    snapshot->current_contexts = current_contexts;
    snapshot->api_errors = api_errors;
    snapshot->egl_errors = egl_errors;
    dispatch::object_copy_list copies;
    snapshot->contexts.reserve(contexts.size());
    for (std::size_t i = 1; i <= contexts.size(); i++) {
        dispatch::egl_context *c = contexts.get(static_cast<std::uint32_t>(i));
        if (!c) {
            continue;
        }
        // What the context has recorded so far goes to the driver ahead of the copies, so that the
        // duplicates include it.
        if (c->draw_surface && c->read_surface && !c->pending_destroy) {
            c->flush(this, driver, false);
        }
        snapshot_type::context_record &record = snapshot->contexts.emplace_back();
        record.context = c;
        c->serialize(record.archive);
        const std::vector<std::uint64_t *> handles = c->get_driver_objects();
        // Handles and copies are paired by index on restore, so a handle of 0 keeps its place with
        // a copy of 0. The vector gets its full size before addresses into it are queued.
        record.texture_copies.assign(handles.size(), 0);
        for (std::size_t h = 0; h < handles.size(); h++) {
            if (*handles[h]) {
                copies.add(dispatch::copy_kind_texture, *handles[h], &record.texture_copies[h]);
            }
        }
    }
    // A second pass, so that a namespace shared by several contexts is captured only after the
    // flushes of all of them.
    for (snapshot_type::context_record &record : snapshot->contexts) {
        if (record.context->context_type() == dispatch::egl_context_type_vg) {
            continue;
        }
        auto *es = dynamic_cast<dispatch::egl_context_es_shared *>(record.context);
        // Contexts that share a namespace would capture it repeatedly; the first one does it and
        // the others find it in the map.
        if (!es || !es->objects || snapshot->namespaces.contains(es->objects.get())) {
            continue;
        }
        dispatch::capture_objects(*es->objects, snapshot->namespaces[es->objects.get()], copies);
    }
    // The queued copies point straight into these records, so the vector must not reallocate while
    // it fills; the slot count is an upper bound on the records added.
    snapshot->surfaces.reserve(surfaces.size());
    for (std::size_t i = 1; i <= surfaces.size(); i++) {
        dispatch::egl_surface *s = surfaces.get(static_cast<std::uint32_t>(i));
        if (!s) {
            continue;
        }
        snapshot_type::surface_record &record = snapshot->surfaces.emplace_back();
        record.surface = s;
        dispatch::serialize_surface(*s, record.archive);
        if (s->bitmap) {
            copies.add(dispatch::copy_kind_bitmap, s->bitmap, &record.bitmap_copy);
        }
        if (s->window_surface && s->window_surface->texture_is_bitmap && s->window_surface->texture) {
            const vec2 size = s->window_surface->texture_size;
            // A 360 by 640 texture packs as 0x0000028000000168. Going through unsigned 32 bits
            // keeps the sign of a negative width out of the height's half.
            record.window_content_size =
                static_cast<std::uint32_t>(size.x) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(size.y)) << 32);
            copies.add(dispatch::copy_kind_bitmap, s->window_surface->texture, &record.window_bitmap_copy);
        }
    }
    if (!copies.execute(driver)) {
        LOG_ERROR(hle_dispatcher, "Some graphics objects can't be copied!");
        return nullptr;
    }
    return snapshot;
}

bool egl_controller::snapshot_matches(const snapshot_type &snapshot) const {
    return snapshot.driver == driver && snapshot.identity == snapshot_identity();
}

bool egl_controller::restore_snapshot(const snapshot_type &snapshot) {
    // The match is tested first because applying follows the raw context, surface and namespace
    // pointers in the records, which are valid only while the same objects live here.
    return snapshot_matches(snapshot) && apply_snapshot(snapshot);
}

bool egl_controller::apply_snapshot(const snapshot_type &snapshot) {
    // Every step runs whatever an earlier one met; the caller goes back to its state before the
    // load when the answer is false.
    bool result = true;
    dispatch::object_copy_list copies;
    std::map<dispatch::gles_object_namespace *, dispatch::egl_context_es_shared *> owners;
    for (const snapshot_type::context_record &record : snapshot.contexts) {
        dispatch::egl_context *c = record.context;
        if (c->context_type() == dispatch::egl_context_type_vg) {
            // OpenVG contexts are read back before their copies are queued, so the handle
            // locations and values taken below are those after the read. The GL contexts wait
            // until their objects have been rebuilt.
            result = dispatch::read_back(record.archive, [&](kernel::state_archive &archive) { c->serialize(archive); }) &&
                     result;
            // Copied into the live texture where it still has one, else into a new one, whose
            // handle lands where the context keeps it.
            const std::vector<std::uint64_t *> handles = c->get_driver_objects();
            // Bounded by both lengths, as the context may report another number of handles now
            // than when it was saved.
            for (std::size_t i = 0; i < handles.size() && i < record.texture_copies.size(); i++) {
                if (record.texture_copies[i]) {
                    copies.add(dispatch::copy_kind_texture, record.texture_copies[i], handles[i]);
                }
            }
            continue;
        }
        auto *es = dynamic_cast<dispatch::egl_context_es_shared *>(c);
        if (!es || !es->objects) {
            continue;
        }
        auto [slot, inserted] = owners.emplace(es->objects.get(), es);
        // One context stands for each shared namespace: the first found, unless a later OpenGL ES
        // 2.0 one replaces it. An ES 1.1 context followed by an ES 2.0 one leaves the latter as
        // owner, and in the reverse order the ES 2.0 one stays.
        if (!inserted && c->context_type() == dispatch::egl_context_type_es2) {
            slot->second = es;
        }
    }
    // Stands in for a namespace the snapshot has no record of, which is thereby restored to an
    // empty table, no buffers and no unnamed objects.
    static const snapshot_type::namespace_record empty;
    for (auto &[objects, owner] : owners) {
        objects->current_context = owner;
        const auto found = snapshot.namespaces.find(objects);
        result =
            dispatch::restore_objects(*objects, found == snapshot.namespaces.end() ? empty : found->second, copies) &&
            result;
    }
    for (const snapshot_type::surface_record &record : snapshot.surfaces) {
        dispatch::egl_surface *s = record.surface;
        result = dispatch::read_back(record.archive,
                     [&](kernel::state_archive &archive) { dispatch::serialize_surface(*s, archive); }) &&
                 result;
        if (record.bitmap_copy) {
            copies.add(dispatch::copy_kind_bitmap, record.bitmap_copy, &s->bitmap);
        }
        // The window surface may have gone since the save; its copy is then left unused.
        if (record.window_bitmap_copy && s->window_surface) {
            copies.add(dispatch::copy_kind_bitmap, record.window_bitmap_copy, &s->window_surface->texture);
        }
    }
    // Runs once everything is queued, and stands left of the && so that an earlier failure doesn't
    // skip it. New handles reach their objects here, which after_restore depends on when it tests
    // for a driver handle.
    result = copies.execute(driver) && result;
    for (auto &[objects, owner] : owners) {
        result = dispatch::after_restore(*objects, driver) && result;
    }
    for (const snapshot_type::surface_record &record : snapshot.surfaces) {
        dispatch::egl_surface *s = record.surface;
        if (!record.window_bitmap_copy || !s->window_surface || !s->canvas) {
            continue;
        }
        // Stays empty when the surface has no screen; otherwise the lock is held to the end of
        // this iteration, over the changes to both the window surface and the canvas.
        std::unique_lock<std::mutex> guard;
        if (s->screen) {
            guard = std::unique_lock(s->screen->screen_mutex);
        }
        s->window_surface->texture_is_bitmap = true;
        // Undoes the packing from make_snapshot: 0x0000028000000168 gives 360 from the low half
        // and 640 from the high one.
        s->window_surface->set_texture_size(vec2(static_cast<std::int32_t>(record.window_content_size & 0xFFFFFFFFu),
            static_cast<std::int32_t>(record.window_content_size >> 32)));
        s->canvas->flags |= epoc::window_flag_new_content;
    }
    // The maps are replaced whole, so entries added since the snapshot disappear.
    current_contexts = snapshot.current_contexts;
    api_errors = snapshot.api_errors;
    egl_errors = snapshot.egl_errors;
    for (const snapshot_type::context_record &record : snapshot.contexts) {
        dispatch::egl_context *c = record.context;
        // The GL contexts come this late because their archives hold bindings, which need the
        // rebuilt objects to be in place.
        if (c->context_type() != dispatch::egl_context_type_vg) {
            result =
                dispatch::read_back(record.archive, [&](kernel::state_archive &archive) { c->serialize(archive); }) &&
                result;
        }
    }
    for (auto &[objects, owner] : owners) {
        // Any earlier, unnamed objects that a context was about to bind again would look unheld
        // and be dropped.
        dispatch::finish_restore(*objects);
    }
    for (const snapshot_type::context_record &record : snapshot.contexts) {
        dispatch::egl_context *c = record.context;
        // The same test as for the flush in make_snapshot, made on the fields as they stand after
        // the read-back, and last so that the contexts find objects, surfaces and bindings
        // restored.
        if (c->draw_surface && c->read_surface && !c->pending_destroy) {
            c->on_snapshot_restored(this, driver);
        }
    }
    return result;
}

}  // namespace ulmaro
