// The condition evaluators of both installers, case by case: the SISX operators (bitwise AND and
// OR, string order, the values that cannot be computed) and the older format's (unsigned
// comparisons, EXISTS, the unsupported kinds).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loader/sis_fields.h"
#include "loader/sis_old.h"
#include "package/sis_script_interpreter.h"
#include "package/sis_v1_installer.h"
#include "support/captured_log.h"
#include "support/package_drives.h"

using namespace ulmaro;

namespace {

using node = std::shared_ptr<loader::sis_expression>;

// Numbers and attribute ids travel in value, strings and paths in text, operands as children. The
// field type matters as much as the operator, since the evaluator answers -1 for a node of another
// type.
node expr(std::uint32_t op, std::int32_t value = 0, std::u16string text = u"", node left = nullptr, node right = nullptr) {
    auto e = std::make_shared<loader::sis_expression>();
    e->type = loader::sis_field_type::expression;
    e->op = op;
    e->int_val = value;
    e->val.str = std::move(text);
    e->left_expr = std::move(left);
    e->right_expr = std::move(right);
    return e;
}
node number(std::int32_t value) {
    return expr(16, value);
}
// Operator 15 reads a device attribute through the hook, except for 0x1000, which gives the
// controller's chosen language.
node variable(std::int32_t attribute) {
    return expr(15, attribute);
}
node string(std::u16string text) {
    return expr(13, 0, std::move(text));
}
// Operators 1 to 6 compare (equal, differ, greater, less, greater or equal, less or equal); 7 and
// 8 are AND and OR.
node binary(std::uint32_t op, node left, node right) {
    return expr(op, 0, u"", std::move(left), std::move(right));
}

} // namespace

TEST(sisx_conditions, operators_attributes_and_what_cannot_be_computed) {
    test::captured_log log;
    test::package_drives d("sisx_conditions");
    d.put("c/sys/bin/x.exe", "x");
    d.put("e/x.txt", "x");
    loader::sis_controller controller;
    controller.chosen_lang = 2;
    loader::sis_data data;
    manager::sis_script_interpreter interpreter(nullptr, &d.io, &d.packages, &controller, &data, drive_e);
    // The hook knows attribute 5 alone; others read as 0, which is why comparing attribute 7 with
    // 0 holds.
    interpreter.resolve_variable = [](std::int32_t attribute) { return attribute == 5 ? 0x12345678 : 0; };

    node untyped = number(1);
    // The operator stays 16, a number, so it is the field type that makes this node refused.
    untyped->type = loader::sis_field_type::string;
    struct condition_case {
        const char *name;
        node condition;
        std::int32_t value;
        const char *logged = nullptr;
    };
    // A result need not be 0 or 1: -1 AND 5 is 5, while 2 AND 1 is 0 although both operands are
    // nonzero. A condition that cannot be computed gives -1. "!" is not replaced by the
    // installation drive in a condition's path, so x.txt is found under e: but not under "!:". The
    // last path is given the length 9, its 8 characters and the NUL, since the literal alone would
    // end at the NUL.
    const std::vector<condition_case> cases = {
        {"absent", nullptr, -1},
        {"not an expression field", untyped, -1},
        {"chosen language", binary(1, variable(0x1000), number(2)), 1},
        {"another language", binary(1, variable(0x1000), number(1)), 0},
        {"device attribute", binary(1, variable(5), number(0x12345678)), 1},
        {"attribute the device does not know", binary(1, variable(7), number(0)), 1},
        {"signed order", binary(4, number(-1), number(1)), 1},
        {"greater or equal", binary(5, number(3), number(3)), 1},
        {"2 AND 1", binary(7, number(2), number(1)), 0},
        {"-1 AND 1", binary(7, number(-1), number(1)), 1},
        {"-1 AND 5", binary(7, number(-1), number(5)), 5},
        {"2 OR 1", binary(8, number(2), number(1)), 3},
        {"NOT 0", expr(9, 0, u"", number(0)), 1},
        {"NOT 7", expr(9, 0, u"", number(7)), 0},
        {"absent operands", expr(1), 1},
        {"abc before abd", binary(4, string(u"abc"), string(u"abd")), 1},
        {"a prefix first", binary(4, string(u"ab"), string(u"abc")), 1},
        {"case counts", binary(1, string(u"ABC"), string(u"abc")), 0},
        {"after", binary(3, string(u"abd"), string(u"abc")), 1},
        {"units as unsigned", binary(3, string(u"\xFF01"), string(u"a")), 1},
        {"not after", binary(6, string(u"a"), string(u"a")), 1},
        {"differ", binary(2, string(u"a"), string(u"b")), 1},
        {"strings with AND", binary(7, string(u"a"), string(u"b")), -1, "Unhandled string op type: 7"},
        {"string and number", binary(1, string(u"a"), number(1)), -1,
            "String expression can only be compared with string expression"},
        {"a string alone", string(u"a"), -1, "Unimplemented operation 13 for expression"},
        {"an option", expr(14, 1), -1, "Unimplemented operation 14 for expression"},
        {"an application property", expr(11, 0, u"", number(1), number(2)), -1, "Unimplemented operation 11"},
        {"a device property", expr(12, 0, u"", number(1)), -1, "Unimplemented operation 12"},
        {"operator 17", expr(17), -1, "Unimplemented operation 17"},
        {"an existing file", expr(10, 0, u"c:\\sys\\bin\\x.exe"), 1},
        {"a missing file", expr(10, 0, u"c:\\sys\\bin\\y.exe"), 0},
        {"no drive for !", expr(10, 0, u"!:\\x.txt"), 0},
        {"the same file on its drive", expr(10, 0, u"e:\\x.txt"), 1},
        {"a NUL names nothing", expr(10, 0, std::u16string(u"e:\\x.txt\0", 9)), 0},
    };
    for (const condition_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log is shared by the cases, so a case is judged by the one line it adds.
        const int before = c.logged ? log.count(c.logged) : 0;
        EXPECT_EQ(interpreter.evaluate_expression(c.condition.get()), c.value);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), before + 1);
        }
    }
    // Dropping the hook changes the answer for attribute 5 from 0x12345678 to 0, while the
    // language still comes from the controller.
    interpreter.resolve_variable = nullptr;
    EXPECT_EQ(interpreter.primitive_value(*variable(5)), 0) << "without a hook every attribute is 0";
    EXPECT_EQ(interpreter.primitive_value(*variable(0x1000)), 2) << "the language needs no hook";
}

namespace {

using old_node = std::unique_ptr<loader::sis_old_expression>;

// In this format a node's class follows its kind, and a parent owns its operands alone, so a tree
// is built by moving nodes into it.
old_node old_number(std::uint32_t value) {
    auto e = std::make_unique<loader::sis_old_number_expression>(loader::sis_old_number);
    e->value = value;
    return e;
}
old_node old_attribute(std::uint32_t attribute) {
    auto e = std::make_unique<loader::sis_old_attribute_expression>(loader::sis_old_attribute);
    e->attribute = attribute;
    return e;
}
old_node old_string(std::u16string text) {
    auto e = std::make_unique<loader::sis_old_string_expression>(loader::sis_old_string);
    e->text = std::move(text);
    return e;
}
// Serves the comparisons, AND, OR and APPCAP, which share the two-operand class; a null operand of
// a comparison counts as 0.
old_node old_binary(std::uint32_t type, old_node left, old_node right) {
    auto e = std::make_unique<loader::sis_old_binary_expression>(type);
    e->left = std::move(left);
    e->right = std::move(right);
    return e;
}
// Serves EXISTS, NOT and DEVCAP; with a null operand the first two log a message and give 0.
old_node old_unary(std::uint32_t type, old_node operand) {
    auto e = std::make_unique<loader::sis_old_unary_expression>(type);
    e->operand = std::move(operand);
    return e;
}

} // namespace

TEST(sis_old_conditions, operators_attributes_and_unsupported_kinds) {
    test::captured_log log;
    test::package_drives d("sis_old_conditions");
    d.put("c/system/flag.txt", "x");
    // The evaluator is static, so the drives, this hook and the language are passed with the call
    // instead of being held by an object.
    const manager::sis_v1_installer::variable_hook device = [](std::int32_t attribute) {
        return attribute == 0x100 ? 0x101F6F88 : 0;
    };
    struct condition_case {
        const char *name;
        old_node condition;
        // Unsigned here, and a condition that cannot be computed gives 0, where the SISX evaluator
        // gives -1.
        std::uint32_t value;
        const char *logged = nullptr;
    };
    // Filled with push_back because the nodes are held by unique_ptr, and an initializer list
    // would have to copy them.
    std::vector<condition_case> cases;
    cases.push_back({"equal", old_binary(loader::sis_old_equal, old_number(3), old_number(3)), 1});
    // As signed numbers this would ask whether -1 is greater than 1 and give 0.
    cases.push_back({"unsigned order", old_binary(loader::sis_old_greater, old_number(0xFFFFFFFF), old_number(1)), 1});
    cases.push_back({"less or equal", old_binary(loader::sis_old_less_equal, old_number(2), old_number(1)), 0});
    // In binary 6 is 110 and 3 is 011: the one shared bit gives 2 here, and OR gives 111, or 7, in
    // the next case.
    cases.push_back({"AND", old_binary(loader::sis_old_and, old_number(6), old_number(3)), 2});
    cases.push_back({"OR", old_binary(loader::sis_old_or, old_number(6), old_number(3)), 7});
    // Attribute 0x1000 is the language, the 3 passed to the evaluator below; the hook would have
    // given 0.
    cases.push_back({"language", old_binary(loader::sis_old_equal, old_attribute(0x1000), old_number(3)), 1});
    cases.push_back({"device", old_binary(loader::sis_old_equal, old_attribute(0x100), old_number(0x101F6F88)), 1});
    cases.push_back({"a missing operand is 0", old_binary(loader::sis_old_equal, nullptr, old_number(0)), 1});
    cases.push_back({"existing file", old_unary(loader::sis_old_exists, old_string(u"c:\\system\\flag.txt")), 1});
    cases.push_back({"missing file", old_unary(loader::sis_old_exists, old_string(u"c:\\system\\none.txt")), 0});
    cases.push_back({"EXISTS of a number", old_unary(loader::sis_old_exists, old_number(4)), 0,
        "Invalid argument to function FILEEXIST(path). Expect path to be string, but expression type is 14"});
    cases.push_back({"EXISTS of nothing", old_unary(loader::sis_old_exists, nullptr), 0, "but expression type is not even exist"});
    cases.push_back({"DEVCAP", old_unary(loader::sis_old_devcap, old_number(4)), 0,
        "DEVCAP and APPCAP expression are not supported yet!"});
    cases.push_back({"APPCAP", old_binary(loader::sis_old_appcap, old_number(1), old_string(u"x")), 0,
        "DEVCAP and APPCAP expression are not supported yet!"});
    cases.push_back({"NOT 0", old_unary(loader::sis_old_not, old_number(0)), 1});
    cases.push_back({"NOT 5", old_unary(loader::sis_old_not, old_number(5)), 0});
    // The result is 0, not the 1 that would follow if the missing operand counted as 0.
    cases.push_back({"NOT of nothing", old_unary(loader::sis_old_not, nullptr), 0, "No expression passed to logic operator NOT!"});
    cases.push_back({"a string alone", old_string(u"x"), 0, "Unknown SIS expression type 12!"});
    // The node is of the unary class, but the evaluator goes by the type number, and 15 is none it
    // knows.
    cases.push_back({"type 15", std::make_unique<loader::sis_old_unary_expression>(15), 0, "Unknown SIS expression type 15!"});
    for (const condition_case &c : cases) {
        SCOPED_TRACE(c.name);
        // DEVCAP and APPCAP log the same line, so a fixed count of 1 would fail at the second of
        // them.
        const int before = c.logged ? log.count(c.logged) : 0;
        EXPECT_EQ(manager::sis_v1_installer::evaluate_expression(c.condition.get(), &d.io, device, 3), c.value);
        if (c.logged) {
            EXPECT_EQ(log.count(c.logged), before + 1);
        }
    }
    // An absent condition holds, so what it guards is not held back, whereas evaluating a null
    // SISX condition gives -1.
    EXPECT_TRUE(manager::sis_v1_installer::condition_holds(nullptr, &d.io, device, 3));
    EXPECT_EQ(manager::sis_v1_installer::resolve_attribute(0x100, nullptr, 3), 0u) << "no hook, no value";
}
