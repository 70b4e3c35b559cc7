// The address table on Linux: the IPv4 interface addresses in the order the kernel reports them.
#include "dialog/local_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>

namespace kelpa {

namespace {

// Frees the whole getifaddrs list through its head, even if push_back throws.
struct FreeIfaddrs {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

} // namespace

std::optional<std::vector<AddressRow>> query_address_table() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);
    std::vector<AddressRow> rows;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
        // An interface can lack an address, and the list mixes families; the cast below holds only
        // for AF_INET.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            rows.push_back(address->sin_addr.s_addr);
        }
    }
    // Empty when no IPv4 address was found, which differs from nullopt, the failed query.
    return rows;
}

std::string dotted_decimal(AddressRow address) {
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &value, text, sizeof text) == nullptr) {
        return {};
    }
    return text;
}

} // namespace kelpa
