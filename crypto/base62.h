#pragma once

namespace kv {

// Base-62 digits in the order 0-9, A-Z, a-z.

// The value 0..61 of a digit; 0 for any other character.
int Base62Value(char digit);
// The digit of a value 0..61; throws an InvalidArgument failure for any other value.
char Base62Digit(int value);
// The digit places further on (back for a negative number), wrapping round after 'z'.
char Base62Shift(char digit, int places);

} // namespace kv
