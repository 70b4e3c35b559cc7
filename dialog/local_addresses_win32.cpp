// The address table on Windows: IP Helper's interface-address table, unsorted.
#include "dialog/local_addresses.h"

#include <iphlpapi.h>
#include <windows.h>
#include <winsock2.h>

#include <algorithm>
#include <cstddef>

namespace kelpa {

std::optional<std::vector<AddressRow>> query_address_table() {
    // Kept in DWORDs so that the table's alignment holds; starts as a one-row table (28 bytes)
    // with a declared size of 0, which makes the first call report the size it needs.
    std::vector<DWORD> buffer(sizeof(MIB_IPADDRTABLE) / sizeof(DWORD));
    ULONG size = 0;
    const auto table = [&buffer] { return reinterpret_cast<PMIB_IPADDRTABLE>(buffer.data()); };
    if (GetIpAddrTable(table(), &size, FALSE) == ERROR_INSUFFICIENT_BUFFER) {
        buffer.assign((size + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    }
    if (GetIpAddrTable(table(), &size, FALSE) != NO_ERROR) {
        return std::nullopt;
    }

    // Never read past the buffer, whatever the count says.
    const std::size_t bytes = buffer.size() * sizeof(DWORD);
    const std::size_t header = offsetof(MIB_IPADDRTABLE, table);
    if (bytes < header) {
        return std::nullopt;
    }
    const std::size_t room = (bytes - header) / sizeof(MIB_IPADDRROW);
    const std::size_t count = std::min<std::size_t>(table()->dwNumEntries, room);
    const MIB_IPADDRROW* rows = table()->table;
    std::vector<AddressRow> addresses;
    addresses.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        addresses.push_back(rows[i].dwAddr);
    }
    return addresses;
}

std::string dotted_decimal(AddressRow address) {
    in_addr value{};
    value.s_addr = address;
    const char* text = inet_ntoa(value);
    return text != nullptr ? text : "";
}

} // namespace kelpa
