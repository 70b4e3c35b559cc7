// The setup window shown at the display's scale, and what it must look like at a scale:
// what the scale tests of both builds share.
#pragma once

#include "ui/controls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace kelpa::scale_test {

// The display's pixels per inch, as the run has set it up (KELPA_TEST_DPI); 96 without.
inline int display_dpi() {
    const char* set = std::getenv("KELPA_TEST_DPI");
    return set != nullptr && *set != '\0' ? std::atoi(set) : 96;
}

class WindowAtScale : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { form_.reset(); }

    // Size, places, the bold heading and the labels' text, for the window at `dpi`.
    void check_at(int dpi);

    std::unique_ptr<ui::Form> form_;

private:
    void check_bold_heading(int dpi);
    void check_labels_fit(int dpi);
};

} // namespace kelpa::scale_test
