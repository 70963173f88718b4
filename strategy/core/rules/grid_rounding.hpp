// Lifting an amount still to be won back onto the betting-unit grid.
#pragma once

#include <cmath>

#include "core/rules/money.hpp"

namespace brevanto::core {

// The next multiple of 0.4 above `number`, rounded to 2 decimals.  A cent
// value that already lies on the 0.40 grid is kept as it is: the shortfall it
// stands for is then covered exactly, and evaluating the general formula in
// doubles would move some such values up by 0.4 and leave others alone.
inline double round_to_next_multiple_of_0_4(double number) {
    if (money::round2(number) == number && std::fmod(money::hundredths(number), 40.0) == 0.0) {
        return number;
    }
    const double remainder = money::py_mod(number, 0.4);
    return money::round2((number + 0.4) - remainder);
}

// `number` rounded to 2 decimals and lifted to a multiple of 0.04; a value
// already on that grid is returned as it is.
inline double round_to_next_multiple_of_0_04(double number) {
    const double rounded_number = money::round2(number);
    double next_multiple = rounded_number;
    if (std::fmod(money::hundredths(rounded_number), 4.0) != 0.0) {
        const double remainder = money::py_mod(rounded_number, 0.04);
        next_multiple = rounded_number + (0.04 - remainder);
    }
    return money::round2(next_multiple);
}

}  // namespace brevanto::core
