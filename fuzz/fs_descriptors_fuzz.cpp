// Files held open for the guest sharing a pool of four host descriptors, opened, read, written,
// sought, removed and moved (folders too) in a random order, beside a model of what the host's
// own descriptors would give: each open file reads the bytes, and stands at the position, that
// the model says, also after giving its descriptor back and taking it again; a file removed or
// replaced while open reads on; and the pool never holds more descriptors than its limit.
//
// The input is a run of 4-byte records: the operation, then three bytes of arguments. Every
// write is flushed, so the host files always hold what the model holds; an open file another
// file changed under it is neither compared nor written through again (the host's C streams
// buffer what they read).

#include "fuzz_support.h"
#include "vfs/physical_file_system.h"

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace ulmaro;

namespace {

// 4096 bytes make at most 1024 records.
constexpr std::size_t max_input = 1 << 12;
constexpr std::size_t pool_limit = 4;
// Three times the pool's limit, so open files have to give descriptors back and take them again.
constexpr std::size_t max_open = 12;

// Just one of the folders d and e exists at a time, so some of these names always point into a
// missing folder.
const char *const names[] = {"f0", "f1", "f2", "d/f3", "d/f4", "e/f3", "e/f4"};
constexpr std::uint32_t modes[] = {read_mode | bin_mode, read_mode | write_mode | bin_mode, write_mode | bin_mode,
    append_mode | bin_mode};

// What the model knows of one open file. `inode` keys the bytes in harness::data. `detached` means
// its name was removed or replaced while it was open, after which `path` is no longer consulted.
// `coherent` turns false once another open file changes the same bytes, and never turns true
// again.
struct model_file {
    int inode = 0;
    std::uint64_t position = 0;
    std::uint32_t mode = 0;
    std::string path;
    bool detached = false;
    bool coherent = true;
};

struct open_pair {
    std::unique_ptr<file> real;
    model_file model;
};

// Applies each operation to the real file system and to the model, and requires both to agree. As
// on a host, names map to inodes and inodes to bytes, so a file that lost its name can still be
// read through its inode.
struct harness {
    explicit harness(const std::filesystem::path &root)
        : root(root), pfs(epoc94, "", std::make_shared<host_descriptor_pool>(pool_limit)) {
        // Creates the root too, and must agree with the initial value of `folders`.
        std::filesystem::create_directories(root / "d");
        fuzz::require(pfs.mount_volume(drive_c, drive_media::physical, internal, root.string() + "/"), "C: mounts");
    }

    // Turns a model name into a guest path: "d/f3" becomes c:\d\f3.
    static common::guest_path guest(const std::string &name) {
        std::string text = "c:\\" + name;
        for (char &c : text) {
            c = c == '/' ? '\\' : c;
        }
        return common::guest_path(common::utf8_to_utf16(text));
    }
    // A name without a slash lies in the root, which always exists.
    bool folder_of(const std::string &name) const {
        const std::size_t slash = name.find('/');
        return slash == std::string::npos || folders.count(name.substr(0, slash));
    }
    // The open files still attached to this name. The pointers lead into `open`, so they hold only
    // until a file is opened or closed.
    std::vector<model_file *> members_at(const std::string &path) {
        std::vector<model_file *> out;
        for (open_pair &o : open) {
            if (!o.model.detached && o.model.path == path) {
                out.push_back(&o.model);
            }
        }
        return out;
    }
    // Each detached file counts, since its descriptor cannot be given back: no name is left to
    // open it by again.
    std::size_t held() const {
        std::size_t count = 0;
        for (const open_pair &o : open) {
            count += o.model.detached ? 1 : 0;
        }
        return count;
    }
    // Whether detaching these would pass the held share (the pool then refuses).
    bool refuses(const std::vector<model_file *> &members) const {
        // With a share of 2 and one file already held, removing a name with two open files would
        // make 3 and is refused. A name with no open files is never refused, even when the share
        // is full.
        return !members.empty() && held() + members.size() > pfs_held_limit();
    }
    std::size_t pfs_held_limit() const { return pool_limit / 2; }
    // Others reading the inode can no longer be compared.
    void changed(int inode, const model_file *by) {
        for (open_pair &o : open) {
            if (o.model.inode == inode && &o.model != by) {
                o.model.coherent = false;
            }
        }
    }

    void open_file(std::uint8_t name_pick, std::uint8_t mode_pick) {
        if (open.size() >= max_open) {
            return;
        }
        const std::string name = names[name_pick % std::size(names)];
        const std::uint32_t mode = modes[mode_pick % std::size(modes)];
        // The real file is opened first; the model then works out on its own whether that should
        // have succeeded.
        std::unique_ptr<file> real = pfs.open_file(guest(name), mode | pooled_descriptor_mode);
        const auto found = paths.find(name);
        std::optional<int> inode;
        // The modes with read_mode need an existing file and leave its contents alone, read and
        // write together included. The others create the file if its folder exists.
        if (mode & read_mode) {
            if (found != paths.end()) {
                inode = found->second;
            }
        } else if (folder_of(name)) {
            if (found == paths.end()) {
                inode = next_inode++;
                paths[name] = *inode;
                // Indexing alone creates the empty contents.
                data[*inode];
            } else {
                inode = found->second;
            }
            if (mode & write_mode) {
                data[*inode].clear();
                // Truncation affects every file already open on the inode, and the new one is not
                // in the list yet, so none is excepted.
                changed(*inode, nullptr);
            }
        }
        fuzz::require(static_cast<bool>(real) == inode.has_value(), "a file opens when the host's would");
        if (real) {
            open.push_back({std::move(real), model_file{*inode, 0, mode, name}});
        }
    }

    void remove(std::uint8_t name_pick) {
        const std::string name = names[name_pick % std::size(names)];
        const std::vector<model_file *> members = members_at(name);
        const bool expected = paths.count(name) && !refuses(members);
        bool in_use = false;
        fuzz::require(pfs.remove_entry(guest(name), in_use) == expected, "a removal succeeds when the model's does");
        fuzz::require(in_use == refuses(members), "a removal refused for its open files is told so");
        if (expected) {
            // The bytes stay in `data`, because the detached files go on reading them.
            for (model_file *m : members) {
                m->detached = true;
            }
            paths.erase(name);
        }
    }

    void move(std::uint8_t from_pick, std::uint8_t to_pick) {
        const std::string from = names[from_pick % std::size(names)];
        const std::string to = names[to_pick % std::size(names)];
        // Moves onto itself, from a missing name or into a missing folder are left out, which
        // leaves the held share as the one reason to expect a refusal.
        if (from == to || !paths.count(from) || !folder_of(to)) {
            return;
        }
        // Collected before any path changes; afterwards the moved files would carry the name `to`
        // as well and be detached with the replaced ones.
        const std::vector<model_file *> replaced = paths.count(to) ? members_at(to) : std::vector<model_file *>{};
        const bool expected = !refuses(replaced);
        fuzz::require(pfs.move(guest(from), guest(to)) == expected, "a move succeeds when the model's does");
        if (!expected) {
            return;
        }
        for (model_file *m : replaced) {
            m->detached = true;
        }
        for (model_file *m : members_at(from)) {
            m->path = to;
        }
        paths[to] = paths[from];
        paths.erase(from);
    }

    // Renames whichever folder exists to the other name, so d and e alternate. Open files inside
    // follow it and keep their inodes, positions and contents.
    void move_folder() {
        const std::string from = folders.count("d") ? "d" : "e";
        const std::string to = from == "d" ? "e" : "d";
        fuzz::require(pfs.move(guest(from), guest(to)), "a folder moves");
        folders = {to};
        std::map<std::string, int> renamed;
        for (const auto &[path, inode] : paths) {
            // rfind with position 0 is a prefix test: when d becomes e, "d/f3" turns into "e/f3"
            // while "f0" stays.
            renamed[path.rfind(from + "/", 0) == 0 ? to + path.substr(from.size()) : path] = inode;
        }
        paths = std::move(renamed);
        for (open_pair &o : open) {
            if (!o.model.detached && o.model.path.rfind(from + "/", 0) == 0) {
                o.model.path = to + o.model.path.substr(from.size());
            }
        }
    }

    void run(const std::uint8_t (&r)[4]) {
        // Null when nothing is open, which turns the operations on an open file into no-ops.
        open_pair *o = open.empty() ? nullptr : &open[r[1] % open.size()];
        switch (r[0] % 10) {
        case 0:
            open_file(r[1], r[2]);
            break;
        case 1:
            if (o) {
                open.erase(open.begin() + (o - open.data()));
            }
            break;
        case 2:
            if (o) {
                read(*o, r[2] % 64);
            }
            break;
        case 3:
            if (o) {
                write(*o, r[2] % 64, r[3]);
            }
            break;
        case 4:
            if (o) {
                // Targets reach 95 while one write adds at most 63 bytes, so a seek can land past
                // the end and a later write leaves a gap.
                const std::uint64_t to = r[2] % 96;
                fuzz::require(o->real->seek(static_cast<std::int64_t>(to), file_seek_mode::beg) ==
                                  static_cast<std::int64_t>(to),
                    "a seek lands where asked");
                o->model.position = to;
            }
            break;
        case 5:
            remove(r[1]);
            break;
        case 6:
            move(r[1], r[2]);
            break;
        case 7:
            move_folder();
            break;
        case 8:
            if (o && o->model.coherent) {
                fuzz::require(o->real->tell() == o->model.position, "a file stands where the model says");
            }
            break;
        default:
            if (o && o->model.coherent) {
                fuzz::require(o->real->size() == data[o->model.inode].size(), "a file's size is the model's");
            }
            break;
        }
        // Both limits are checked after every record, so a breach shows at the operation that
        // caused it.
        fuzz::require(pfs.descriptor_pool().open_count() <= pool_limit, "the pool stays within its limit");
        fuzz::require(pfs.descriptor_pool().held_count() <= pfs_held_limit(), "held descriptors stay within their share");
    }

    void read(open_pair &o, std::uint32_t count) {
        // A seek by nothing between writes and reads, as C streams need; it keeps the position.
        o.real->seek(0, file_seek_mode::cur);
        std::string got(count, '\0');
        got.resize(o.real->read(got.data(), 1, static_cast<std::int32_t>(count)));
        const std::string &bytes = data[o.model.inode];
        // substr throws when the position lies past the end, so that case gives an empty string,
        // as reading there does.
        const std::string expected =
            o.model.position < bytes.size() ? bytes.substr(o.model.position, count) : std::string();
        if (o.model.coherent) {
            fuzz::require(got == expected, "a file reads what the model holds");
        }
        o.model.position += expected.size();
    }

    // A file that may read stale bytes may stand elsewhere than the model says: it writes no more.
    void write(open_pair &o, std::uint32_t count, std::uint8_t byte) {
        if (!(o.model.mode & (write_mode | append_mode)) || !o.model.coherent || count == 0) {
            return;
        }
        o.real->seek(0, file_seek_mode::cur);
        const std::string bytes(count, static_cast<char>(byte));
        fuzz::require(o.real->write(bytes.data(), 1, static_cast<std::int32_t>(count)) == count, "a write is taken");
        fuzz::require(o.real->flush(), "a write is flushed");
        std::string &held_bytes = data[o.model.inode];
        // Append mode writes at the end wherever the file stood before.
        if (o.model.mode & append_mode) {
            o.model.position = held_bytes.size();
        }
        // A gap reads as zeros: 5 bytes written at 90 into a 10-byte file first grow it to 90,
        // then to 95.
        if (held_bytes.size() < o.model.position) {
            held_bytes.resize(o.model.position, '\0');
        }
        // Overwrites what overlaps and extends the rest: at position 8 of 10 bytes, writing 5
        // replaces 2 and leaves 13.
        held_bytes.replace(o.model.position, std::min<std::size_t>(count, held_bytes.size() - o.model.position), bytes);
        o.model.position += count;
        // The write is flushed, but other open files may have buffered the old bytes; the writer
        // itself stays comparable.
        changed(o.model.inode, &o.model);
    }

    std::filesystem::path root;
    physical_file_system pfs;
    std::vector<open_pair> open;
    std::map<std::string, int> paths;
    // Entries are never erased, so a detached file's bytes remain for the whole input.
    std::map<int, std::string> data;
    std::set<std::string> folders{"d"};
    int next_inode = 1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > max_input) {
        return 0;
    }
    // Gives each input of this process a folder of its own: pool0, pool1 and so on.
    static int round = 0;
    const std::filesystem::path root = fuzz::scratch_folder() / ("pool" + std::to_string(round++));
    {
        harness h(root);
        // One to three bytes left over at the end are ignored.
        for (std::size_t at = 0; at + 4 <= size; at += 4) {
            std::uint8_t r[4];
            std::memcpy(r, data + at, 4);
            h.run(r);
        }
        // Closes the files while the file system still exists, so that the pool can be seen to be
        // empty.
        h.open.clear();
        fuzz::require(h.pfs.descriptor_pool().member_count() == 0, "closed files leave the pool");
    }
    std::error_code ignored;
    // Runs after the harness is gone, so no file in the folder is still open; the error code keeps
    // a failed removal from throwing.
    std::filesystem::remove_all(root, ignored);
    return 0;
}
