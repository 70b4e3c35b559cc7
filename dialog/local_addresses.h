// The machine's own IPv4 addresses, as offered in the address field.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelpa {

// One row of the system's interface-address table: an IPv4 address in network byte order.
using AddressRow = std::uint32_t;

// The table's rows in the system's order; nullopt when the system refused the request.
std::optional<std::vector<AddressRow>> query_address_table();

// The address in dotted-decimal form, as the system's own formatter writes it.
std::string dotted_decimal(AddressRow address);

// The list entries: every row's dotted-decimal text in table order, duplicates kept, except
// the texts "127.0.0.1" and "0.0.0.0".
std::vector<std::string> address_entries(std::span<const AddressRow> rows);

using AddressTableQuery = std::function<std::optional<std::vector<AddressRow>>()>;

} // namespace kelpa
