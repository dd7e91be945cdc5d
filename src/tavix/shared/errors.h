#pragma once
// Error kinds of the library. what() is the message exactly as the system states it.
#include <stdexcept>
#include <string>

namespace tavix {

// A name or path that a table does not hold.
class KeyError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// A value of a kind the operation cannot use.
class TypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

} // namespace tavix
