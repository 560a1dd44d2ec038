#include "common/ini.h"

#include "common/strings.h"
#include "common/log.h"
#include "common/text_file_reader.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ulmaro::common {

namespace {

std::string up_to_nul(const std::string &text) {
    return text.substr(0, text.find('\0'));
}

std::uint32_t to_number(const std::string &text) {
    const char *s = text.c_str();
    if (text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        return static_cast<std::uint32_t>(std::strtoll(s + 2, nullptr, 16));
    }
    return static_cast<std::uint32_t>(std::strtoll(s, nullptr, 10));
}

} // namespace

// Pairs

std::size_t ini_pair::get_strings(std::vector<std::string> &out) const {
    for (std::size_t i = 0; i < out.size() && i < values.size(); i++) {
        out[i] = values[i]->text();
    }
    return values.size();
}

// The default stands for an entry whose conversion fails with an error; the
// C library conversion used here cannot, so no entry ever receives it.
int ini_pair::get_numbers(std::uint32_t *out, int count, std::uint32_t /*default_value*/) const {
    int read = 0;
    for (int i = 0; i < count && static_cast<std::size_t>(i) < values.size(); i++) {
        if (values[i]->get_kind() == ini_node_kind::value) {
            out[i] = to_number(values[i]->text());
            read++;
        }
    }
    return read;
}

int ini_pair::get_bools(bool *out, int count) const {
    int read = 0;
    for (int i = 0; i < count && static_cast<std::size_t>(i) < values.size(); i++) {
        if (values[i]->get_kind() != ini_node_kind::value) {
            continue;
        }
        if (values[i]->text() == "true") {
            out[i] = true;
            read++;
        } else if (values[i]->text() == "false") {
            out[i] = false;
            read++;
        }
    }
    return read;
}

int ini_pair::set_strings(const std::vector<std::string> &texts) {
    values.clear();
    for (const auto &t : texts) {
        add_value(t);
    }
    return 1;
}

int ini_pair::set_numbers(const std::uint32_t *numbers, int count) {
    if (count < 1) {
        return 0;
    }
    values.clear();
    for (int i = 0; i < count; i++) {
        add_value(std::to_string(numbers[i]));
    }
    return 1;
}

int ini_pair::set_bools(const bool *flags, int count) {
    if (count < 1) {
        return 0;
    }
    values.clear();
    for (int i = 0; i < count; i++) {
        add_value(flags[i] ? "1" : "0");
    }
    return 1;
}

std::shared_ptr<ini_value> ini_pair::add_value(std::string text) {
    auto v = std::make_shared<ini_value>(std::move(text));
    values.push_back(v);
    return v;
}

std::shared_ptr<ini_pair> ini_pair::add_pair(std::string key) {
    auto p = std::make_shared<ini_pair>(std::move(key));
    values.push_back(p);
    return p;
}

// Sections

ini_node_ptr ini_section::find(const char *name) const {
    for (const auto &n : nodes) {
        if (std::strcmp(n->name(), name) == 0) {
            return n;
        }
    }
    return nullptr;
}

ini_node_ptr ini_section::find_ignore_case(const char *name) const {
    for (const auto &n : nodes) {
        if (compare_ignore_case(n->name(), name) == 0) {
            return n;
        }
    }
    return nullptr;
}

std::shared_ptr<ini_section> ini_section::add_section(const std::string &name) {
    if (exists(name.c_str())) {
        return nullptr;
    }
    auto s = std::make_shared<ini_section>(name);
    nodes.push_back(s);
    return s;
}

std::shared_ptr<ini_value> ini_section::add_value(const std::string &text) {
    if (exists(text.c_str())) {
        return nullptr;
    }
    auto v = std::make_shared<ini_value>(text);
    nodes.push_back(v);
    return v;
}

std::shared_ptr<ini_pair> ini_section::add_pair(const std::string &key) {
    auto p = std::make_shared<ini_pair>(key);
    nodes.push_back(p);
    return p;
}

std::shared_ptr<ini_pair> ini_section::find_pair(const char *key, int *error) const {
    const auto node = find(key);
    if (error) {
        *error = node ? 0 : -1;
    }
    // Only a pair has entries; any other node reads as none.
    if (!node || node->get_kind() != ini_node_kind::pair) {
        return nullptr;
    }
    return std::static_pointer_cast<ini_pair>(node);
}

std::size_t ini_section::get_strings(const char *key, std::vector<std::string> &out, int *error) const {
    const auto p = find_pair(key, error);
    return p ? p->get_strings(out) : 0;
}

int ini_section::get_numbers(const char *key, std::uint32_t *out, int count, std::uint32_t default_value,
    int *error) const {
    const auto p = find_pair(key, error);
    return p ? p->get_numbers(out, count, default_value) : 0;
}

int ini_section::get_bools(const char *key, bool *out, int count, int *error) const {
    const auto p = find_pair(key, error);
    return p ? p->get_bools(out, count) : 0;
}

// Tokenizer

ini_token ini_tokenizer::next() {
    if (!pending_.empty()) {
        ini_token t = std::move(pending_.front());
        pending_.pop_front();
        return t;
    }
    for (;;) {
        if (whitespace_separates_) {
            while (position_ < line_.size() && (line_[position_] == ' ' || line_[position_] == '\t')) {
                position_++;
            }
        }
        if (position_ >= line_.size()) {
            return {};
        }
        const char first = line_[position_];
        if (first == ',') {
            position_++;
            return {",", false};
        }
        if (first == '"') {
            const std::size_t close = line_.find('"', position_ + 1);
            ini_token t;
            t.quoted = true;
            if (close == std::string::npos) {
                t.text = line_.substr(position_ + 1);
                position_ = line_.size();
            } else {
                t.text = line_.substr(position_ + 1, close - position_ - 1);
                position_ = close + 1;
            }
            return t;
        }
        const bool bracket = first == '[';
        const char terminator = bracket ? ']' : (whitespace_separates_ ? ' ' : '\0');
        std::size_t end = position_;
        while (end < line_.size()) {
            const char c = line_[end];
            if ((terminator && c == terminator) || c == ',' || c == '\t' || c == '\0') {
                break;
            }
            end++;
        }
        if (end == position_) {
            // A tab or NUL that stops a token before it starts is passed over,
            // so that every line ends.
            position_++;
            continue;
        }
        std::string text;
        if (bracket && end < line_.size()) {
            text = line_.substr(position_, end + 1 - position_);
        } else {
            text = line_.substr(position_, end - position_);
        }
        position_ = end;
        const std::size_t eq = text.find('=');
        if (eq == std::string::npos || text == "=") {
            return {text, false};
        }
        if (eq == 0) {
            pending_.push_back({text.substr(1), false});
            return {"=", false};
        }
        std::string rest = text.substr(eq + 1);
        pending_.push_back({"=", false});
        if (!rest.empty()) {
            pending_.push_back({std::move(rest), false});
        }
        return {text.substr(0, eq), false};
    }
}

std::optional<std::string> ini_tokenizer::peek() {
    ini_token t = next();
    if (t.text.empty() && !t.quoted) {
        return std::nullopt;
    }
    std::string text = t.text;
    pending_.push_front(std::move(t));
    return text;
}

// Loader

namespace {

template <typename next_line_fn>
int load_lines(ini_file &root, bool whitespace_separates, next_line_fn &&next_line) {
    ini_section *current = &root;
    std::shared_ptr<ini_section> current_holder;
    std::string line;
    while (next_line(line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        ini_tokenizer tok(line, whitespace_separates);
        const ini_token first_token = tok.next();
        const std::string &first = first_token.text;
        if (first.empty() || first[0] == ';' || first.rfind("//", 0) == 0) {
            continue;
        }
        if (first[0] == '[') {
            const std::string name = first.size() > 1 ? first.substr(1, first.size() - 2) : std::string();
            if (name.empty()) {
                return -2;
            }
            current_holder = root.add_section(name);
            if (!current_holder) {
                // A repeated header continues the section of that name.
                const auto existing = root.find(name.c_str());
                current_holder = existing && existing->get_kind() == ini_node_kind::section
                                     ? std::static_pointer_cast<ini_section>(existing)
                                     : nullptr;
            }
            current = current_holder ? current_holder.get() : nullptr;
            continue;
        }
        if (!current) {
            continue;
        }
        std::string key = up_to_nul(first);
        if (key.empty() || key[0] == '#') {
            continue;
        }
        if (!tok.more()) {
            current->add_value(key);
            continue;
        }
        std::shared_ptr<ini_pair> pair;
        std::shared_ptr<ini_pair> parent;
        bool line_done = false;
        while (!line_done && tok.more()) {
            if (!pair) {
                pair = parent ? parent->add_pair(key) : current->add_pair(key);
            }
            const auto p = tok.peek();
            if (p && *p == "=") {
                tok.next();
                pair->add_value(tok.next().text);
                for (;;) {
                    if (!tok.more()) {
                        line_done = true;
                        break;
                    }
                    const auto q = tok.peek();
                    if (q && *q == ",") {
                        tok.next();
                        pair->add_value(tok.next().text);
                        continue;
                    }
                    if (tok.more()) {
                        key = tok.next().text;
                        pair = parent;
                        parent = nullptr;
                    } else {
                        line_done = true;
                    }
                    break;
                }
                continue;
            }
            for (;;) {
                const std::string text = tok.next().text;
                if (tok.more()) {
                    const auto q = tok.peek();
                    if (q && *q == "=") {
                        key = text;
                        parent = pair;
                        pair = nullptr;
                        break;
                    }
                }
                pair->add_value(up_to_nul(text));
                if (!tok.more()) {
                    line_done = true;
                    break;
                }
            }
        }
    }
    return 0;
}

} // namespace

int ini_file::load(const std::string &path, bool whitespace_separates) {
    text_file_reader reader(path);
    if (reader.failed()) {
        return -1;
    }
    try {
        return load_lines(*this, whitespace_separates, [&reader](std::string &line) { return reader.get_line(line); });
    } catch (const std::range_error &) {
        // A UTF-16 line holding a lone surrogate has no UTF-8 form.
        LOG_ERROR(common, "Can't read {}: a line of it is not valid UTF-16", path);
        return -3;
    }
}

int ini_file::load_text(const std::string &text, bool whitespace_separates) {
    std::istringstream in(text);
    return load_lines(*this, whitespace_separates,
        [&in](std::string &line) { return static_cast<bool>(std::getline(in, line)); });
}

} // namespace ulmaro::common
