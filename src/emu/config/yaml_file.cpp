#include "config/yaml_file.h"

#include "common/host_fs.h"

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace ulmaro::config {

bool write_whole_file(const common::host_path &path, const std::string &text, bool owner_only) {
    // Opened without truncation so that the old content survives when the mode cannot be
    // restricted; appends then start at the emptied file's beginning.
    std::FILE *file = common::open_c_file(path, "ab");
    if (!file) {
        return false;
    }
    if (owner_only && fchmod(fileno(file), S_IRUSR | S_IWUSR) != 0) {
        std::fclose(file);
        return false;
    }
    bool written = ftruncate(fileno(file), 0) == 0;
    written = written && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    return written;
}

} // namespace ulmaro::config
