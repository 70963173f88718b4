// Reads lines "x y" of hexadecimal doubles and writes "round2(x) py_mod(x, y)"
// back, so the tests can hold the money header against Python itself.
#include <cstdio>

#include "money.hpp"

int main() {
    double x = 0.0;
    double y = 0.0;
    while (std::scanf("%la %la", &x, &y) == 2) {
        std::printf("%a %a\n", brevanto::money::round2(x), brevanto::money::py_mod(x, y));
    }
    return 0;
}
