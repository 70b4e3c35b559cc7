// Choosing the narrow character set that the code under test converts to.
#pragma once

#include <string>

namespace kelpa::test {

// Makes `name` ("C", or a code page such as "CP1251") the narrow character set until the
// object goes. why_not() is empty, or tells why the platform cannot use that set here.
class NarrowSet {
public:
    explicit NarrowSet(const std::string& name);
    NarrowSet(const NarrowSet&) = delete;
    NarrowSet& operator=(const NarrowSet&) = delete;
    ~NarrowSet();
    const std::string& why_not() const { return why_not_; }

private:
    std::string why_not_;
};

} // namespace kelpa::test
