#include "common/geometry.hpp"

#include <gtest/gtest.h>

namespace orbitdesk {
namespace {

TEST(FitWithin, ShrinksOnlyTheDimensionsThatExceedTheLimit) {
    struct Case {
        PhysicalSize size;
        PhysicalSize limit;
        PhysicalSize fitted;
    };
    for (const Case& c : std::initializer_list<Case>{
             {{2000000000, 2000000000}, {2560, 1600}, {2560, 1600}},
             {{4294967295, 700}, {1280, 1024}, {1280, 700}},
             {{900, 5000}, {1280, 1024}, {900, 1024}},
             {{1280, 1024}, {1280, 1024}, {1280, 1024}},
             {{800, 600}, {1280, 1024}, {800, 600}},
             {{3000, 3000}, {0, 0}, {3000, 3000}},  // no known monitor
         }) {
        const PhysicalSize fitted = fit_within(c.size, c.limit);
        EXPECT_EQ(fitted.width, c.fitted.width) << c.size.width << "x" << c.size.height;
        EXPECT_EQ(fitted.height, c.fitted.height) << c.size.width << "x" << c.size.height;
    }
}

}  // namespace
}  // namespace orbitdesk
