/*
 * Turns a variant list and the firmware images it names into an installed device. install_firmware
 * reads the list through parse_vpl, lets the caller pick a variant, undoes what an interrupted run
 * left, then passes the files one by one to dump_fpsx_file, which parses them and hands them to
 * dump_fpsx. The dump functions share no state in memory: they meet through fixed file names in
 * the ROM root and through the temporary Z and C folders, which fill up file by file. Only when
 * all files have been extracted and a ROM image exists does install_dump run, with a callback that
 * places the ROM and user data.
 */
#include "system/installation/firmware.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>

#include <pugixml.hpp>

#include "common/checked_join.h"
#include "common/file_transaction.h"
#include "common/host_fs.h"
#include "common/log.h"
#include "common/stream.h"
#include "common/strings.h"
#include "loader/fpsx.h"
#include "loader/rofs.h"
#include "loader/rom_extract.h"
#include "system/device_manager.h"
#include "system/installation/fat_image_reader.h"
#include "system/journals.h"

namespace ulmaro {

namespace {

using loader::firmware::block;
using loader::firmware::block_group;
using loader::firmware::fpsx_header;

constexpr std::uint8_t rofs_hash_header = 0x27;
// The CORE image's first bytes precede the ROM image proper.
constexpr std::uint64_t core_image_skip = 3072;

// The FileSubType values parse_vpl accepts, compared without regard to case; files of another
// sub-type are left out of the variant.
constexpr const char *sub_types[] = {"Mcu", "Ppm", "Content", "MemoryCardContent"};

// Closes the file on early returns, where the result of fclose is dropped. The writers below
// therefore release the pointer and call fclose themselves on success, since a failed flush of
// buffered data shows up only there.
struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

bool equals_ignore_case(const std::string &a, const char *b) {
    return common::lowercase_string(a) == common::lowercase_string(b);
}

// An empty callback is allowed, and calling an empty std::function would throw, hence the test.
void report(const loader::extract_progress &progress, std::uint64_t done, std::uint64_t total) {
    if (progress) {
        progress(done, total);
    }
}

// The description of a group's image: its first ']' block when that is a ROFS hash block.
std::optional<std::string> image_name(const block_group &group) {
    if (group.bracket_blocks.empty() || group.bracket_blocks.front().header_type != rofs_hash_header) {
        return std::nullopt;
    }
    // The type number alone does not prove which class the parser stored, so the cast checks it,
    // and a mismatch counts as a group without a description.
    const auto *header =
        dynamic_cast<const loader::firmware::block_header_rofs_hash *>(group.bracket_blocks.front().header.get());
    if (!header) {
        return std::nullopt;
    }
    return header->description_text();
}

// Reads a block's data into the buffer, which grows to the largest block.
bool read_block(common::ro_stream &stream, const block &b, std::vector<std::uint8_t> &buffer) {
    // The buffer is reused between blocks and does not shrink, so bytes past content_length may
    // belong to an earlier block. Callers must take the length from the block header, not from
    // buffer.size().
    const std::uint32_t length = b.header->content_length;
    if (buffer.size() < length) {
        buffer.resize(length);
    }
    // The seek is absolute, so blocks can be read in whatever order the groups list them and
    // nothing depends on where the last read stopped.
    stream.seek(static_cast<std::int64_t>(b.content_offset), common::seek_where::beg);
    return common::read_exact(stream, buffer.data(), length);
}

// With an element size of 1, fwrite returns the number of bytes written, so a partial write
// compares unequal. A length of 0 succeeds.
bool write_all(std::FILE *file, const std::uint8_t *data, std::size_t length) {
    return std::fwrite(data, 1, length, file) == length;
}

// Cancelling is kept apart from failing because dump_core answers them with different errors:
// general_failure for the first, rom_dump_failed for the second.
enum class copy_outcome {
    done,
    cancelled,
    failed,
};

// Writes the CORE groups' code blocks, leaving out the bytes before the ROM image.
copy_outcome write_core_image(const fpsx_header &fpsx, common::ro_stream &stream, std::FILE *out,
    const loader::extract_cancel &cancel) {
    std::vector<std::uint8_t> buffer;
    // Declared outside the group loop, so the leading bytes are left out once for the whole image,
    // not once per CORE group.
    bool skip_pending = true;
    for (const block_group &group : fpsx.groups) {
        const auto name = image_name(group);
        // The match is case-sensitive and accepts CORE anywhere in the description. When no group
        // matches, nothing is written and the outcome is still done.
        if (!name || name->find("CORE") == std::string::npos) {
            continue;
        }
        for (const block &b : group.t_blocks) {
            if (cancel && cancel()) {
                // This leaves just the block loop. The check after the loop asks again and returns
                // cancelled, so the callback has to keep answering true once it has done so.
                break;
            }
            if (!read_block(stream, b, buffer)) {
                LOG_ERROR(system, "The CORE image's data runs past the end of its file");
                return copy_outcome::failed;
            }
            const std::uint64_t length = b.header->content_length;
            std::uint64_t from = 0;
            if (skip_pending) {
                // A block no longer than the skip is dropped whole and the skip stays pending.
                if (length <= core_image_skip) {
                    continue;
                }
                // A first block of 4096 bytes gives its last 1024. If a block of 2000 bytes comes
                // first, it is dropped and the next one still loses the full 3072, because dropped
                // bytes are not counted towards the skip.
                from = core_image_skip;
                skip_pending = false;
            }
            if (!write_all(out, buffer.data() + from, static_cast<std::size_t>(length - from))) {
                LOG_ERROR(system, "Unable to write the ROM image");
                return copy_outcome::failed;
            }
        }
        if (cancel && cancel()) {
            return copy_outcome::cancelled;
        }
    }
    return copy_outcome::done;
}

// Writes the group's code blocks as one image, without the zero bytes it starts with.
bool write_group_image(const block_group &group, common::ro_stream &stream, const common::host_path &path) {
    // Mode "wb" empties an existing file, so an image left by the previous FPSX file does not show
    // through a shorter one.
    file_ptr out(common::open_c_file(path, "wb"));
    if (!out) {
        LOG_ERROR(system, "Unable to create {}", path.string());
        return false;
    }
    std::vector<std::uint8_t> buffer;
    bool first = true;
    for (const block &b : group.t_blocks) {
        if (!read_block(stream, b, buffer)) {
            LOG_ERROR(system, "The image's data runs past the end of its file");
            return false;
        }
        const std::size_t length = b.header->content_length;
        std::size_t from = 0;
        if (first) {
            // Blocks of 00 00 and 00 EB 00 give the image EB 00: the first block is dropped whole,
            // trimming goes on into the second, and zeros after the first other byte are kept. A
            // group holding nothing but zeros gives an empty file and still succeeds.
            while (from < length && buffer[from] == 0) {
                from++;
            }
            if (from == length) {
                continue;
            }
            first = false;
        }
        if (!write_all(out.get(), buffer.data() + from, length - from)) {
            LOG_ERROR(system, "Unable to write {}", path.string());
            return false;
        }
    }
    // release() hands the file over before it is closed, so the deleter does not close it a second
    // time. The result of fclose decides success, because buffered bytes may fail to reach the
    // disk here.
    return std::fclose(out.release()) == 0;
}

// The group holding a file's second image: the only one of a FAT file, else the first ROFS,
// ROFX or MCUSW image.
const block_group *second_image(const fpsx_header &fpsx) {
    if (fpsx.kind == loader::firmware::fpsx_single_group) {
        return fpsx.groups.empty() ? nullptr : &fpsx.groups.front();
    }
    // The order of the names decides, not the order of the groups: a ROFS group wins over a ROFX
    // group that stands before it in the file.
    for (const char *name : {"ROFS", "ROFX", "MCUSW"}) {
        if (const block_group *group = fpsx.find_group_by_description(name)) {
            return group;
        }
    }
    return nullptr;
}

// Builds the ROM image in two steps, SYM_TEMP.ROM with the raw CORE data and SYM.ROM with the
// unpacked form, then extracts the files of SYM.ROM into the Z folder. Early returns may leave
// either file behind; install_firmware clears both through remove_working_files.
device_installation_error dump_core(const fpsx_header &fpsx, common::ro_stream &stream,
    const common::host_path &z_folder, const common::host_path &rom_root, const loader::extract_progress &progress,
    const loader::extract_cancel &cancel) {
    const common::host_path temp_rom = rom_root / "SYM_TEMP.ROM";
    const common::host_path rom = rom_root / "SYM.ROM";
    common::create_directories(rom_root);
    {
        file_ptr out(common::open_c_file(temp_rom, "wb"));
        if (!out) {
            LOG_ERROR(system, "Unable to create {}", temp_rom.string());
            return device_installation_error::rom_dump_failed;
        }
        const copy_outcome copied = write_core_image(fpsx, stream, out.get(), cancel);
        if (copied == copy_outcome::cancelled) {
            // The file is still owned by out here, so returning closes it.
            return device_installation_error::general_failure;
        }
        // The order of the two tests matters: after a failed copy fclose is not reached and out
        // closes the file, while after a good copy release() passes it on, so it is closed once
        // either way.
        if (copied == copy_outcome::failed || std::fclose(out.release()) != 0) {
            return device_installation_error::rom_dump_failed;
        }
    }
    // Negative is an error, zero means the raw image is to be used as it is, and a positive value
    // means that SYM.ROM holds the result. The block below ends the life of both streams before
    // either file is moved or removed.
    std::int32_t defragmented = 0;
    {
        common::ro_std_file_stream in(temp_rom);
        common::wo_std_file_stream out(rom);
        defragmented = loader::decompress_rom(in, out);
    }
    if (defragmented < 0) {
        LOG_ERROR(system, "Rom defrag failed with error: {}", defragmented);
        return device_installation_error::rom_dump_failed;
    }
    if (defragmented == 0) {
        // The stream above was opened on this path, so what it left there is cleared before the
        // raw image takes the name.
        common::remove(rom);
        if (!common::move_file(temp_rom, rom)) {
            LOG_ERROR(system, "Unable to move {} to {}", temp_rom.string(), rom.string());
            return device_installation_error::rom_dump_failed;
        }
    } else {
        common::remove(temp_rom);
    }
    common::ro_std_file_stream in(rom);
    if (!loader::extract_rom_files(in, z_folder.string(), progress, cancel)) {
        // install_firmware takes the presence of SYM.ROM as proof that a CORE image was dumped, so
        // one whose files could not be extracted does not stay.
        common::remove(rom);
        return device_installation_error::rom_dump_failed;
    }
    return device_installation_error::none;
}

// Parses and extracts one FPSX file. Whatever escapes a reader on a damaged file is logged and
// fails this file, so that a firmware folder cannot take the host program down.
device_installation_error dump_fpsx_file(const common::host_path &path, const common::host_path &c_temp,
    const common::host_path &z_temp, const common::host_path &rom_root, const loader::extract_progress &progress,
    const loader::extract_cancel &cancel) {
    // The try block spans the extraction as well as the parsing, so an exception thrown while
    // files are being written is also reported as fpsx_corrupted. Error codes that dump_fpsx
    // returns pass through unchanged.
    try {
        common::ro_std_file_stream stream(path, common::regular_only);
        const fpsx_header fpsx = loader::firmware::parse_fpsx(stream);
        if (!fpsx.valid) {
            LOG_ERROR(system, "FPSX file is corrupted!");
            return device_installation_error::fpsx_corrupted;
        }
        return dump_fpsx(fpsx, stream, c_temp, z_temp, rom_root, progress, cancel);
    } catch (const std::exception &e) {
        LOG_ERROR(system, "The firmware image {} cannot be read ({}); it is not installed", path.string(), e.what());
        return device_installation_error::fpsx_corrupted;
    }
}

// The folders and files an installation builds the device in, before they get its name.
void remove_working_files(const common::host_path &z_temp, const common::host_path &c_temp,
    const common::host_path &rom_root) {
    common::delete_folder(z_temp);
    common::delete_folder(c_temp);
    // These names must match the ones dump_core and dump_fpsx create in the ROM root; a working
    // file added there has to be added here too, or it outlives the installation.
    for (const char *file : {"SYM.ROM", "SYM_TEMP.ROM", "TEMP.IMG"}) {
        common::remove(rom_root / file);
    }
}

} // namespace

// A missing identification, description or file list in one variant rejects the whole list. The
// variants read before it then remain in the output, so callers should use it only when the result
// is none.
device_installation_error parse_vpl(const std::string &bytes, std::vector<vpl_variant> &variants) {
    variants.clear();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(bytes.data(), bytes.size());
    if (!parsed) {
        LOG_ERROR(system, "VPL file parse failed, description: {}", parsed.description());
        return device_installation_error::vpl_unusable;
    }
    const pugi::xml_node list = doc.child("VariantPackingList");
    if (!list) {
        LOG_ERROR(system, "VPL file does not have variant tracking list");
        return device_installation_error::vpl_unusable;
    }
    for (const pugi::xml_node variant : list.children("Variant")) {
        const pugi::xml_node identification = variant.child("VariantIdentification");
        if (!identification) {
            LOG_ERROR(system, "VPL variant does not contain identification!");
            return device_installation_error::vpl_unusable;
        }
        const pugi::xml_node description = identification.child("Description");
        if (!description) {
            LOG_ERROR(system, "VPL variant does not contain product description");
            return device_installation_error::vpl_unusable;
        }
        const pugi::xml_node file_list = variant.child("FileList");
        if (!file_list) {
            LOG_ERROR(system, "VPL variant unable to load FileList node!");
            return device_installation_error::vpl_unusable;
        }
        vpl_variant result;
        result.name = description.text().get();
        // The product code is optional: a description "Phone" with code "123" gives "Phone (123)",
        // and without a code the name is just "Phone".
        if (const pugi::xml_node code = identification.child("ProductCode")) {
            result.name += std::string(" (") + code.text().get() + ")";
        }
        for (const pugi::xml_node file : file_list.children("File")) {
            // pugixml gives a null node for a missing child and an empty string for its text, so a
            // File without one of these elements needs no check of its own: it fails the filter
            // below.
            const std::string type = file.child("FileType").text().get();
            const std::string sub_type = file.child("FileSubType").text().get();
            const std::string name = file.child("Name").text().get();
            const bool known_sub_type = std::any_of(std::begin(sub_types), std::end(sub_types),
                [&](const char *wanted) { return equals_ignore_case(sub_type, wanted); });
            if (!equals_ignore_case(type, "Binary") || !known_sub_type || name.empty()) {
                continue;
            }
            // Both vectors grow together, past the filter, because install_firmware uses one index
            // for both.
            result.files.push_back(name);
            result.weights.push_back(equals_ignore_case(sub_type, "Mcu") ? 2 : 1);
        }
        // A variant whose files were all filtered out is still listed; picking it ends in
        // install_firmware's check for nothing to install.
        variants.push_back(std::move(result));
    }
    return device_installation_error::none;
}

// Chooses the extraction by the kind of file. A CORE file goes through dump_core first and may
// then give a ROFS-type image for the same Z folder; a single-group file gives a FAT image for the
// C folder. Both images pass through TEMP.IMG, because the readers need one continuous file while
// the blocks lie scattered in the FPSX file.
device_installation_error dump_fpsx(const fpsx_header &fpsx, common::ro_stream &stream,
    const common::host_path &c_folder, const common::host_path &z_folder, const common::host_path &rom_root,
    const loader::extract_progress &progress, const loader::extract_cancel &cancel) {
    // A file of unknown kind is passed over as a success, so it does not stop the rest of the
    // variant from being installed.
    if (fpsx.kind == loader::firmware::fpsx_unknown) {
        report(progress, 1, 1);
        return device_installation_error::none;
    }
    if (cancel && cancel()) {
        return device_installation_error::general_failure;
    }
    if (fpsx.kind == loader::firmware::fpsx_core_cert) {
        const auto dumped = dump_core(fpsx, stream, z_folder, rom_root, progress, cancel);
        if (dumped != device_installation_error::none) {
            return dumped;
        }
    }
    const block_group *group = second_image(fpsx);
    if (!group) {
        // A CORE file without a second image has nothing more to give.
        return device_installation_error::none;
    }
    const common::host_path image = rom_root / "TEMP.IMG";
    common::create_directories(rom_root);
    if (!write_group_image(*group, stream, image)) {
        return fpsx.kind == loader::firmware::fpsx_single_group ? device_installation_error::general_failure
                                                                 : device_installation_error::rofs_dump_failed;
    }
    if (fpsx.kind == loader::firmware::fpsx_single_group) {
        common::ro_std_file_stream in(image);
        fat_image_reader reader = make_fat_image_reader(in);
        if (!reader.valid()) {
            // An unreadable FAT image is logged but does not fail the installation: the reader
            // lists nothing, so the copy below finds no entries.
            LOG_ERROR(system, "The FAT image of this firmware cannot be read; its drive stays empty");
        }
        // A default iterator has first cluster 0, which stands for the root directory, so the
        // whole volume is copied.
        dump_fat_dir(reader, fat_dir_iterator{}, c_folder.string());
        // The FAT copy takes no progress callback, so its share is reported in one go at the end.
        report(progress, 1, 1);
    } else {
        common::ro_std_file_stream in(image);
        if (!loader::extract_rofs(in, z_folder.string(), progress, cancel)) {
            LOG_ERROR(system, "Error while dumping ROFS!");
            return device_installation_error::rofs_dump_failed;
        }
    }
    // The streams over the image belong to the branches above and are closed by now. Failed
    // returns skip this line and leave the image to remove_working_files.
    common::remove(image);
    return device_installation_error::none;
}

// Nothing is written or removed until the list has been read, a variant picked and at least one of
// its files found, so a wrong list or a declined choice leaves the disk as it was.
device_installation_error install_firmware(device_manager &devices, const common::host_path &vpl,
    const common::host_path &data_folder, const common::host_path &rom_root, bool isolated_drives,
    const variant_chooser &choose, const loader::extract_progress &progress, const loader::extract_cancel &cancel) {
    common::host_path current;
    if (!common::get_current_directory(current)) {
        LOG_ERROR(system, "Can't get current directory!");
        return device_installation_error::general_failure;
    }
    // Made absolute first, so that a bare file name still has a folder, against which the
    // variant's file names are resolved.
    const common::host_path vpl_path = vpl.absolute(current);
    const common::host_path vpl_folder = vpl_path.file_directory();
    common::file_refusal refusal = common::file_refusal::none;
    const auto text = common::read_whole_file(vpl_path, max_vpl_bytes, &refusal);
    // Tested before the missing text, which is the general case, so that an oversized list gets
    // its own error code.
    if (refusal == common::file_refusal::too_large) {
        LOG_ERROR(system, "The VPL file {} is refused: it is larger than the {} KiB a variant list takes",
            vpl_path.string(), max_vpl_bytes >> 10);
        return device_installation_error::vpl_too_large;
    }
    if (!text) {
        LOG_ERROR(system, "Unable to read the VPL file {}{}", vpl_path.string(),
            refusal == common::file_refusal::not_regular ? ": it is not a regular file" : "");
        return device_installation_error::vpl_unusable;
    }
    std::vector<vpl_variant> variants;
    const auto parsed = parse_vpl(*text, variants);
    if (parsed != device_installation_error::none) {
        return parsed;
    }
    std::vector<std::string> names;
    for (const vpl_variant &v : variants) {
        names.push_back(v.name);
    }
    // Without a chooser the first variant is taken. The range check below also covers an empty
    // list, where 0 is already out of range, and a negative answer from the chooser.
    const std::int32_t index = choose ? choose(names) : 0;
    if (index < 0 || static_cast<std::size_t>(index) >= variants.size()) {
        LOG_ERROR(system, "Invalid variant index!");
        return device_installation_error::general_failure;
    }
    const vpl_variant &variant = variants[index];
    std::vector<common::host_path> paths;
    std::int32_t weight_sum = 0;
    for (std::size_t i = 0; i < variant.files.size(); i++) {
        // The names come from the file: they must stay in the VPL's folder.
        const auto path = common::checked_join(vpl_folder, variant.files[i]);
        // Names that do not resolve to a regular file are passed over without an error, so a
        // package lacking some of its files can still be installed if a CORE image is among the
        // rest.
        if (path && common::get_file_type(*path) == common::file_type::regular) {
            paths.push_back(*path);
            weight_sum += variant.weights[i];
        }
    }
    // Weights are 1 or 2, so the sum is 0 exactly when no file was found. This check also protects
    // the division that computes step.
    if (weight_sum == 0) {
        LOG_ERROR(system, "Why is there nothing to install!");
        return device_installation_error::vpl_unusable;
    }

    const common::host_path z_root = data_folder / "drives/z";
    const common::host_path z_temp = extraction_folder(z_root);
    const common::host_path c_temp = data_folder / "drives/temp_c/";
    const common::host_path rom = rom_root / "SYM.ROM";
    // Nothing an interrupted installation left may become part of this device, and what it put
    // in place without registering its device goes again.
    const common::host_path journal = common::journal_path(data_folder, firmware_journal);
    const common::file_transaction::recovery recovered = common::file_transaction::recover(journal, {data_folder});
    if (recovered == common::file_transaction::recovery::blocked) {
        LOG_ERROR(system, "A firmware installation cannot be made: {}",
            common::file_transaction::in_the_way(journal).value_or(journal.string() + " cannot be removed"));
        return device_installation_error::general_failure;
    }
    if (recovered == common::file_transaction::recovery::undone) {
        LOG_WARN(system, "A firmware installation was cut short: what it put in place is removed again");
    }
    if (recovered == common::file_transaction::recovery::kept) {
        // Its files stay as the journal names them, working files among them, until it is undone.
        LOG_ERROR(system, "A firmware installation that was cut short cannot be undone yet; try again later");
        return device_installation_error::general_failure;
    }
    // Must come after the recovery: a journal that could not be undone may still name these files.
    // It must also come before the first dump, as the dumps add to whatever the folders hold.
    remove_working_files(z_temp, c_temp, rom_root);

    const std::uint64_t step = 100 / static_cast<std::uint64_t>(weight_sum);
    for (std::size_t k = 0; k < paths.size(); k++) {
        loader::extract_progress file_progress;
        if (progress) {
            // Maps one file's progress onto the whole. With a weight sum of 4, step is 25, and the
            // second file (k = 1) at 1 of 2 reports 25 + 12 = 37 of 100. A total of 0 counts as no
            // progress instead of dividing by it. Capturing progress by reference is fine because
            // the callback is used within this loop pass.
            file_progress = [&progress, step, k](std::uint64_t done, std::uint64_t total) {
                progress(step * k + (total == 0 ? 0 : done * step / total), 100);
            };
        }
        const auto dumped = dump_fpsx_file(paths[k], c_temp, z_temp, rom_root, file_progress, cancel);
        if (dumped != device_installation_error::none) {
            // One failed file gives up the whole variant, including what earlier files extracted,
            // so no partly filled device is registered.
            remove_working_files(z_temp, c_temp, rom_root);
            return dumped;
        }
    }

    // A device cannot boot without its ROM image.
    if (!common::exists(rom)) {
        LOG_ERROR(system, "The variant holds no CORE image, so the device would have no ROM; revert all changes");
        remove_working_files(z_temp, c_temp, rom_root);
        return device_installation_error::rom_dump_failed;
    }
    // The ROM image and the user data go in together before the device is registered: a device
    // is registered only with both, and a host process that ends before it is leaves a device
    // that the next start does not list, installed again whole.
    const auto place = [&](const detected_product &product) {
        device_files files;
        files.rom = rom;
        files.move_rom = true;
        files.rom_root = rom_root;
        files.user_data = c_temp;
        files.user_drive = data_folder / *get_device_drive_folder(product.firmware_code, isolated_drives, 2);
        // The same journal the recovery above reads, which is how a later run finds and undoes a
        // placement that was cut short.
        files.journal = journal;
        return place_device_files(product.firmware_code, files);
    };
    detected_product product;
    const auto installed = install_dump(devices, z_root, std::nullopt, isolated_drives, product, place);
    // Runs whether or not the installation succeeded, and only after install_dump, since place
    // takes the ROM image and the C: content from these working paths.
    remove_working_files(z_temp, c_temp, rom_root);
    if (installed != device_installation_error::none) {
        return installed;
    }
    // Division rounds step down, so the shares of the files may add up to less than 100; this
    // brings a successful installation to the full mark.
    report(progress, 1, 1);
    return device_installation_error::none;
}

} // namespace ulmaro
