#include "output/leftovers.h"

namespace kelpa {

bool is_leftover_name(std::string_view file_name) {
    if (!file_name.starts_with(temporary_prefix)) {
        return false;
    }
    file_name.remove_prefix(temporary_prefix.size());
    if (file_name.ends_with(".tmp")) {
        file_name.remove_suffix(4);
    }
    if (file_name.size() < 6 || file_name.size() > 16) {
        return false;
    }
    for (const char c : file_name) {
        const bool alphanumeric =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

} // namespace kelpa
