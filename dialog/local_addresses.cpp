#include "dialog/local_addresses.h"

namespace kelpa {

std::vector<std::string> address_entries(std::span<const AddressRow> rows) {
    std::vector<std::string> entries;
    for (const AddressRow row : rows) {
        // Compared as text: other loopback addresses such as 127.0.0.2 stay in the list.
        std::string text = dotted_decimal(row);
        if (text != "127.0.0.1" && text != "0.0.0.0") {
            entries.push_back(std::move(text));
        }
    }
    return entries;
}

} // namespace kelpa
