#pragma once
// Error kinds of the library. what() is the message exactly as the system states it.
#include <exception>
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

// The what() of a caught error, for the line that reports it; "unknown error" for one that is
// no std::exception.
inline std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace tavix
