#pragma once

// The system's INI dialect, read into a small tree of named nodes: sections
// holding pairs and values, pairs holding values and nested pairs.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ulmaro::common {

enum class ini_node_kind : std::int32_t {
    value = 1,
    pair = 3,
    section = 4,
};

class ini_node {
public:
    ini_node(ini_node_kind kind, std::string name)
        : kind_(kind)
        , name_(std::move(name)) {}
    virtual ~ini_node() = default;

    virtual const char *name() const { return name_.c_str(); }
    ini_node_kind get_kind() const { return kind_; }
    const std::string &text() const { return name_; }

protected:
    ini_node_kind kind_;
    std::string name_;
};

using ini_node_ptr = std::shared_ptr<ini_node>;

class ini_value : public ini_node {
public:
    explicit ini_value(std::string text)
        : ini_node(ini_node_kind::value, std::move(text)) {}
};

class ini_pair : public ini_node {
public:
    explicit ini_pair(std::string key)
        : ini_node(ini_node_kind::pair, std::move(key)) {}

    // Entry i of out gets the name of child i, for i below both sizes; the result is the child count.
    std::size_t get_strings(std::vector<std::string> &out) const;
    int get_numbers(std::uint32_t *out, int count, std::uint32_t default_value) const;
    int get_bools(bool *out, int count) const;
    int set_strings(const std::vector<std::string> &texts);
    int set_numbers(const std::uint32_t *numbers, int count);
    int set_bools(const bool *flags, int count);

    std::shared_ptr<ini_value> add_value(std::string text);
    std::shared_ptr<ini_pair> add_pair(std::string key);

    std::vector<ini_node_ptr> values;
};

class ini_section : public ini_node {
public:
    explicit ini_section(std::string name)
        : ini_node(ini_node_kind::section, std::move(name)) {}

    ini_node_ptr find(const char *name) const;
    ini_node_ptr operator[](const char *name) const { return find(name); }
    ini_node_ptr find_ignore_case(const char *name) const;
    bool exists(const char *name) const { return find(name) != nullptr; }

    std::shared_ptr<ini_section> add_section(const std::string &name);
    std::shared_ptr<ini_value> add_value(const std::string &text);
    std::shared_ptr<ini_pair> add_pair(const std::string &key);

    // Pair reads by key; error (when given) is 0 when the key was found, else -1.
    std::size_t get_strings(const char *key, std::vector<std::string> &out, int *error = nullptr) const;
    int get_numbers(const char *key, std::uint32_t *out, int count, std::uint32_t default_value, int *error = nullptr) const;
    int get_bools(const char *key, bool *out, int count, int *error = nullptr) const;

    std::vector<ini_node_ptr> nodes;

private:
    std::shared_ptr<ini_pair> find_pair(const char *key, int *error) const;
};

class ini_file : public ini_section {
public:
    ini_file()
        : ini_section("") {}

    // 0 on success, -1 when the file cannot be opened, -2 at a section header with an empty name,
    // -3 (with a log line) at a line whose text cannot be converted; what was read before stays.
    int load(const std::string &path, bool whitespace_separates = true);
    // The same over text already in memory.
    int load_text(const std::string &text, bool whitespace_separates = true);
};

struct ini_token {
    std::string text;
    bool quoted = false;
};

class ini_tokenizer {
public:
    ini_tokenizer(std::string line, bool whitespace_separates)
        : line_(std::move(line))
        , whitespace_separates_(whitespace_separates) {}

    ini_token next();
    bool more() const { return position_ < line_.size() || !pending_.empty(); }
    // The next token's text without taking it; nothing for an empty unquoted token, which is dropped.
    std::optional<std::string> peek();

private:
    std::string line_;
    std::size_t position_ = 0;
    bool whitespace_separates_;
    std::deque<ini_token> pending_;
};

} // namespace ulmaro::common
