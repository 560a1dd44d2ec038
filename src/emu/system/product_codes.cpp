/*
 * Looks up what is known of a phone by its product code: the machine UID from a table, and whether
 * the code is on a short separate list. Both lookups ignore case, each in its own way: the table
 * has lower-case keys and the code is lowered first, while the list is compared without regard to
 * case. Neither changes any state.
 */
#include "system/product_codes.h"

#include "common/strings.h"

#include <cstring>

namespace ulmaro {

// Grouped by machine UID; several product codes of one model share its UID.
const std::map<std::string, std::uint32_t> product_code_to_machine_uid = {
    {"nhl-12", 0x101F3EE3},
    {"nem-4", 0x101F8C19},
    {"p900", 0x101FB2AE},
    {"rh-29", 0x101FB2B1},
    {"rm-325", 0x101FB3DD},
    {"rh-67", 0x101FB3F3}, {"rh-51", 0x101FB3F3},
    {"rm-25", 0x101FB3F4},
    {"rm-1", 0x101FBB55},
    {"rm-51", 0x10200F97},
    {"rm-42", 0x10200F98},
    {"rm-36", 0x10200F99},
    {"rm-84", 0x10200F9A}, {"rm-99", 0x10200F9A}, {"rm-180", 0x10200F9A},
    {"rm-58", 0x10200F9B},
    {"rm-57", 0x10200F9C},
    {"rm-38", 0x200005F8},
    {"rm-92", 0x200005F9},
    {"rm-100", 0x200005FA},
    {"rm-158", 0x200005FC},
    {"rm-128", 0x200005FE},
    {"rm-55", 0x20000600},
    {"rm-194", 0x20000601},
    {"rm-86", 0x20000602},
    {"rm-208", 0x20000604},
    {"rm-156", 0x20000605}, {"rm-157", 0x20000605},
    {"rm-176", 0x20000606},
    {"rm-135", 0x2000060A}, {"rm-149", 0x2000060A},
    {"rm-159", 0x2000060B}, {"rm-160", 0x2000060B}, {"rm-245", 0x2000060B}, {"rm-321", 0x2000060B},
    {"rm-49", 0x20001856},
    {"rm-24", 0x20001857}, {"rm-67", 0x20001857}, {"rm-132", 0x20001857}, {"rm-133", 0x20001857},
    {"rm-89", 0x20001858},
    {"rm-88", 0x20001859},
    {"rm-170", 0x20002495}, {"rm-171", 0x20002495},
    {"ra-6", 0x20002496},
    {"rm-426", 0x20002498},
    {"rm-407", 0x2000249B}, {"rm-493", 0x2000249B},
    {"rm-122", 0x20002D7B},
    {"rm-230", 0x20002D7C},
    {"rm-243", 0x20002D7E},
    {"rm-227", 0x20002D7F},
    {"rm-235", 0x20002D81}, {"rm-236", 0x20002D81}, {"rm-342", 0x20002D81},
    {"rm-297", 0x20002D82}, {"rm-472", 0x20002D82}, {"rm-247", 0x20002D82},
    {"rm-256", 0x20002D83}, {"rm-179", 0x20002D83}, {"rm-223", 0x20002D83},
    {"rm-320", 0x20002D84},
    {"rm-313", 0x20002D85}, {"rm-314", 0x20002D85},
    {"rm-333", 0x20002D86}, {"rm-334", 0x20002D86}, {"rm-335", 0x20002D86},
    {"rm-328", 0x2000DA52},
    {"rm-367", 0x2000DA54},
    {"rm-356", 0x2000DA56}, {"rm-428", 0x2000DA56},
    {"rm-324", 0x2000DA57}, {"rm-400", 0x2000DA57},
    {"rm-409", 0x2000DA5A},
    {"rm-431", 0x2000DA61},
    {"rm-346", 0x2000DA64}, {"rm-348", 0x2000DA64}, {"rm-349", 0x2000DA64}, {"rm-350", 0x2000DA64},
    {"rm-465", 0x20014DD3},
    {"rm-505", 0x20014DDD}, {"rm-507", 0x20014DDD},
    {"rm-506", 0x20014DDE},
    {"rm-559", 0x200227DD},
    {"rm-551", 0x200227DE},
    {"rm-552", 0x200227DF},
    {"rm-588", 0x20023763},
    {"rm-594", 0x20023764},
    {"rm-553", 0x20023766}, {"rm-555", 0x20023766},
    {"rm-609", 0x20023767},
    {"rm-718", 0x2002376A},
    {"rm-632", 0x20024100}, {"rm-634", 0x20024100},
    {"rm-625", 0x20024104},
    {"rm-629", 0x20024105},
    {"rm-707", 0x20029A6F},
    {"rm-596", 0x20029A73},
    {"rm-627", 0x20029A76},
    {"rm-612", 0x2002BF91},
    {"rm-675", 0x2002BF92}, {"rm-691", 0x2002BF92},
    {"rm-774", 0x2002BF94},
    {"rm-626", 0x2002BF96},
    {"rm-670", 0x2002C12C},
    {"rm-720", 0x2002C130},
    {"rm-749", 0x20035560},
    {"rm-779", 0x20035565},
    {"rm-750", 0x20035566},
    {"rm-807", 0x2003AB64},
};

// None of these three has an entry in the table above, so machine_uid_of_product_code answers 0
// for them. Their upper case has no effect on matching.
const std::array<const char *, 3> listed_product_codes = {"RAE-6", "RA-2", "RA-8"};

std::uint32_t machine_uid_of_product_code(const std::string &code) {
    // A key with a capital letter in the table could never be found, as the code is lowered before
    // the search: RM-36 becomes rm-36 and gives 0x10200F99. The table is filled during static
    // initialisation, so a static object of another source file must not call this from its
    // constructor.
    const auto found = product_code_to_machine_uid.find(common::lowercase_string(code));
    // 0 stands for an unknown code; no entry of the table has that value, so callers can tell the
    // two apart.
    return found == product_code_to_machine_uid.end() ? 0 : found->second;
}

bool is_listed_product_code(const std::string &code) {
    // A code has to match whole: ra-2 is found as RA-2, while ra-25 has five characters against
    // four and is passed over. An empty code matches nothing.
    for (const char *listed : listed_product_codes) {
        // The length check keeps a code with a NUL inside from matching its first part.
        if (code.size() == std::strlen(listed) && common::compare_ignore_case(code.c_str(), listed) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace ulmaro
