/*
 * Turns the handles guests pass for mutexes, semaphores, condition variables and change notifiers
 * into kernel objects and forwards each request to the object's own method. The three named create
 * calls share one path: name_of reads the name and picks the access, the name is checked for
 * validity and then for a clash, and only after that is the object made and given a handle by
 * open_new. Later calls resolve their handle afresh, so no state is kept here between calls.
 * Handlers that return nothing drop a handle that does not resolve; the others answer it with an
 * error code.
 */
#include "kernel/svc/sync_calls.h"

#include "common/strings.h"
#include "kernel/condvar.h"
#include "kernel/kernel.h"
#include "kernel/legacy/sync_object.h"
#include "kernel/mutex.h"
#include "kernel/process.h"
#include "kernel/semaphore.h"
#include "kernel/error_codes.h"
#include "kernel/svc/svc_registry.h"
#include "kernel/undertaker.h"

namespace ulmaro::epoc {

namespace {

// The EKA1 and EKA2 forms of mutexes and semaphores share their kind's
// number and list: the handle's object must also be of the form asked for.
template <typename T>
T *object_of(kernel_system *kern, std::uint32_t handle) {
    kernel::kernel_obj *object = kern->resolve_handle(handle, kern->current_thread());
    // The type number is tested first, then dynamic_cast tells the two forms apart. A legacy mutex
    // handle given to mutex_wait has the right number but fails the cast, so the caller gets null
    // just as for an unknown handle. A static_cast here would hand out a pointer of the wrong
    // class.
    return object && object->get_object_type() == T::kind ? dynamic_cast<T *>(object) : nullptr;
}

// Zero alone selects the process; 1, -1 and every other value select the thread.
kernel::owner_type owner_of_flag(std::int32_t owner) {
    return owner == 0 ? kernel::owner_process : kernel::owner_thread;
}

// The name of a new object: a descriptor that can be read makes it global, even an empty one.
std::pair<std::string, kernel::access_type> name_of(kernel_system *kern, ptr<desc8> name) {
    // An unreadable descriptor is no error: it gives an empty name and local access, and local
    // access later skips the clash test in name_taken.
    const std::optional<std::string> text = read_desc<char>(kern->current_process(), name.address);
    return text ? std::make_pair(*text, kernel::global_access) : std::make_pair(std::string(), kernel::local_access);
}

// Handle and error code share one signed return value, so the invalid handle is turned into
// error_general before the guest sees it.
std::int32_t open_new(kernel_system *kern, kernel::kernel_obj *object, std::int32_t owner) {
    const std::uint32_t handle = kern->add_handle_current_thread(object, owner_of_flag(owner));
    return handle == kernel::invalid_handle ? error_general : static_cast<std::int32_t>(handle);
}

// A global object may not take a name another of its kind holds; unnamed ones may be many.
bool name_taken(kernel_system *kern, kernel::object_type kind, const std::string &text, kernel::access_type access) {
    // The kernel is searched only when the object is global and object_name_of leaves something of
    // the text. An empty but readable descriptor therefore makes a global object that never
    // clashes.
    return access == kernel::global_access && !kernel::object_name_of(text).empty() &&
           kern->name_in_use(kind, text, true);
}

}  // namespace

// Both name checks come before kern->create, so a refused name leaves no new object behind. A
// malformed name is reported ahead of a taken one.
std::int32_t mutex_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner) {
    const auto [text, access] = name_of(kern, name);
    if (!kernel::is_valid_object_name(text)) {
        return error_bad_name;
    }
    if (name_taken(kern, kernel::object_type::mutex, text, access)) {
        return error_already_exists;
    }
    auto *m = kern->create<kernel::mutex>(kern->get_ntimer(), kern->current_process(), text, false, access);
    return open_new(kern, m, owner);
}

// Follows the steps of mutex_create, but the clash test asks about semaphores, so a mutex that
// already holds the name does not block it.
std::int32_t semaphore_create(kernel_system *kern, ptr<desc8> name, std::int32_t initial_count, std::int32_t owner) {
    const auto [text, access] = name_of(kern, name);
    if (!kernel::is_valid_object_name(text)) {
        return error_bad_name;
    }
    if (name_taken(kern, kernel::object_type::semaphore, text, access)) {
        return error_already_exists;
    }
    auto *s = kern->create<kernel::semaphore>(kern->current_process(), text, initial_count, access);
    return open_new(kern, s, owner);
}

// Built with the kernel's timer, as the mutex is; both kinds have a wait with a timeout among
// these calls, mutex_wait_ver2 and condvar_wait.
std::int32_t condvar_create(kernel_system *kern, ptr<desc8> name, std::int32_t owner) {
    const auto [text, access] = name_of(kern, name);
    if (!kernel::is_valid_object_name(text)) {
        return error_bad_name;
    }
    if (name_taken(kern, kernel::object_type::condvar, text, access)) {
        return error_already_exists;
    }
    auto *cv = kern->create<kernel::condvar>(kern->get_ntimer(), kern->current_process(), text, access);
    return open_new(kern, cv, owner);
}

// The calling thread is the waiter. error_none tells that the handle was good and the wait was
// handed to the mutex.
std::int32_t mutex_wait(kernel_system *kern, std::uint32_t handle) {
    auto *m = object_of<kernel::mutex>(kern, handle);
    if (!m) {
        return error_bad_handle;
    }
    m->wait(kern->current_thread());
    return error_none;
}

// The handle is checked before the timeout, so a bad handle with a timeout of -2 gives
// error_bad_handle, while a good one with -2 gives error_argument.
std::int32_t mutex_wait_ver2(kernel_system *kern, std::uint32_t handle, std::int32_t timeout_us) {
    auto *m = object_of<kernel::mutex>(kern, handle);
    if (!m) {
        return error_bad_handle;
    }
    if (timeout_us < -1) {
        return error_argument;
    }
    // Here -1 means try once: when try_wait does not get the mutex the guest is told
    // error_timed_out at once. This is not the common convention of -1 for an endless wait.
    if (timeout_us == -1) {
        return m->try_wait(kern->current_thread()) ? error_none : error_timed_out;
    }
    // Zero is the wait without a limit, so it must not reach wait_for as a length of zero. What
    // remains for the other branch is 1 and up, which the cast to unsigned leaves unchanged.
    if (timeout_us == 0) {
        m->wait(kern->current_thread());
    } else {
        m->wait_for(static_cast<std::uint32_t>(timeout_us));
    }
    return error_none;
}

// Passes the calling thread along with the signal, unlike the EKA1 form. With no return value, a
// handle that is not an EKA2 mutex is ignored.
void mutex_signal(kernel_system *kern, std::uint32_t handle) {
    if (auto *m = object_of<kernel::mutex>(kern, handle)) {
        m->signal(kern->current_thread());
    }
}

std::int32_t semaphore_wait(kernel_system *kern, std::uint32_t handle, std::uint32_t timeout_us) {
    auto *s = object_of<kernel::semaphore>(kern, handle);
    if (!s) {
        return error_bad_handle;
    }
    // The cast keeps the bits, so a guest value of 0xFFFFFFFF reaches the semaphore as -1.
    s->wait(static_cast<std::int32_t>(timeout_us));
    return error_none;
}

// A single signal is a count of 1, which keeps the handle check in semaphore_signal_n.
void semaphore_signal(kernel_system *kern, std::uint32_t handle) {
    semaphore_signal_n(kern, handle, 1);
}

void semaphore_signal_n(kernel_system *kern, std::uint32_t handle, std::int32_t count) {
    // A negative count signals nothing.
    auto *s = object_of<kernel::semaphore>(kern, handle);
    // Zero is dropped as well, so signal is called with 1 or more.
    if (s && count > 0) {
        s->signal(count);
    }
}

std::int32_t condvar_wait(kernel_system *kern, std::uint32_t handle, std::uint32_t mutex_handle,
    std::int32_t timeout_us) {
    auto *cv = object_of<kernel::condvar>(kern, handle);
    auto *m = object_of<kernel::mutex>(kern, mutex_handle);
    // Both handles are resolved before the wait starts, so one bad handle fails the call without
    // touching the other object. The mutex has to be the EKA2 form; a legacy one counts as a bad
    // handle.
    if (!cv || !m) {
        return error_bad_handle;
    }
    return cv->wait(kern->current_thread(), m, timeout_us) ? error_none : error_general;
}

// The legacy mutex is asked to wait without being given a thread, where the EKA2 calls name the
// current one.
std::int32_t mutex_wait_eka1(kernel_system *kern, std::uint32_t handle) {
    auto *m = object_of<kernel::legacy::mutex>(kern, handle);
    if (!m) {
        return error_bad_handle;
    }
    m->wait();
    return error_none;
}

void mutex_signal_eka1(kernel_system *kern, std::uint32_t handle) {
    if (auto *m = object_of<kernel::legacy::mutex>(kern, handle)) {
        m->signal();
    }
}

// The count and the error share the return value. A bad handle is error_not_found here but
// error_bad_handle in semaphore_count_eka1, so the two cannot share one lookup helper without
// changing what guests see.
std::int32_t mutex_count_eka1(kernel_system *kern, std::uint32_t handle) {
    auto *m = object_of<kernel::legacy::mutex>(kern, handle);
    return m ? m->count() : error_not_found;
}

std::int32_t semaphore_wait_eka1(kernel_system *kern, std::uint32_t handle) {
    auto *s = object_of<kernel::legacy::semaphore>(kern, handle);
    if (!s) {
        return error_bad_handle;
    }
    s->wait();
    return error_none;
}

// The arguments change places on the way: the count of 1 goes first and the handle second.
void semaphore_signal_eka1(kernel_system *kern, std::uint32_t handle) {
    semaphore_signal_n_eka1(kern, 1, handle);
}

void semaphore_signal_n_eka1(kernel_system *kern, std::int32_t count, std::uint32_t handle) {
    auto *s = object_of<kernel::legacy::semaphore>(kern, handle);
    // As in the EKA2 form, a count of zero or less does nothing.
    if (s && count > 0) {
        s->signal_n(count);
    }
}

std::int32_t semaphore_count_eka1(kernel_system *kern, std::uint32_t handle) {
    auto *s = object_of<kernel::legacy::semaphore>(kern, handle);
    return s ? s->count() : error_bad_handle;
}

// The guest's number is used directly as the kernel's owner_type and does not pass through
// owner_of_flag, so its meaning follows that enumeration's values.
std::int32_t change_notifier_create(kernel_system *kern, std::int32_t owner) {
    auto *cn = kern->create<kernel::change_notifier>();
    return static_cast<std::int32_t>(kern->add_handle_current_thread(cn, static_cast<kernel::owner_type>(owner)));
}

// request_status is handed to the notifier as the plain number the guest gave; nothing is read
// from it here. A logon the notifier refuses becomes error_general.
std::int32_t change_notifier_logon(kernel_system *kern, std::uint32_t handle, std::uint32_t request_status) {
    auto *cn = kern->get<kernel::change_notifier>(handle);
    if (!cn) {
        return error_bad_handle;
    }
    return cn->logon(request_status) ? error_none : error_general;
}

// Only the order of the two arguments differs from change_notifier_logon.
std::int32_t change_notifier_logon_eka1(kernel_system *kern, std::uint32_t request_status, std::uint32_t handle) {
    return change_notifier_logon(kern, handle, request_status);
}

// A false answer from logon_cancel becomes error_general, which keeps it apart from a bad handle.
std::int32_t change_notifier_logoff(kernel_system *kern, std::uint32_t handle) {
    auto *cn = kern->get<kernel::change_notifier>(handle);
    if (!cn) {
        return error_bad_handle;
    }
    return cn->logon_cancel() ? error_none : error_general;
}

// The macro turns each function's identifier into the name the tables look up, so renaming a
// handler also changes its key. The registry keeps string_view keys, which stay valid because
// these names are string literals.
void register_sync_calls(hle::svc_registry &registry) {
    ULMARO_REGISTER_SVC(registry, mutex_create);
    ULMARO_REGISTER_SVC(registry, semaphore_create);
    ULMARO_REGISTER_SVC(registry, condvar_create);
    ULMARO_REGISTER_SVC(registry, mutex_wait);
    ULMARO_REGISTER_SVC(registry, mutex_wait_ver2);
    ULMARO_REGISTER_SVC(registry, mutex_signal);
    ULMARO_REGISTER_SVC(registry, semaphore_wait);
    ULMARO_REGISTER_SVC(registry, semaphore_signal);
    ULMARO_REGISTER_SVC(registry, semaphore_signal_n);
    ULMARO_REGISTER_SVC(registry, condvar_wait);
    ULMARO_REGISTER_SVC(registry, mutex_wait_eka1);
    ULMARO_REGISTER_SVC(registry, mutex_signal_eka1);
    ULMARO_REGISTER_SVC(registry, mutex_count_eka1);
    ULMARO_REGISTER_SVC(registry, semaphore_wait_eka1);
    ULMARO_REGISTER_SVC(registry, semaphore_signal_eka1);
    ULMARO_REGISTER_SVC(registry, semaphore_signal_n_eka1);
    ULMARO_REGISTER_SVC(registry, semaphore_count_eka1);
    ULMARO_REGISTER_SVC(registry, change_notifier_create);
    ULMARO_REGISTER_SVC(registry, change_notifier_logon);
    ULMARO_REGISTER_SVC(registry, change_notifier_logon_eka1);
    ULMARO_REGISTER_SVC(registry, change_notifier_logoff);
}

}  // namespace ulmaro::epoc
